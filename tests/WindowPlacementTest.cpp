/*
 * Checks where the main window opens, how its frame is kept on the screen and how its place is
 * stored between runs. Most tests are tables of plain rectangles passed to the placement
 * functions, so they need no window. The expected values follow one path: a stored place is used
 * if it can be reached, otherwise a centred first-start size is worked out, and the frame is then
 * fitted into the work area. The last test opens a real window on the test display.
 */
#include "app/WindowPlacement.h"
#include "TestSupport.h"
#include "ui/X11Window.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;
namespace placement = quiapp::placement;

// Sizes held as points: x is the width, y the height.
constexpr juce::Point<int> wanted { 1000, 680 }, minimum { 720, 520 };

TEST (WindowPlacement, FirstStartFitsNinetyPercentOfTheWorkAreaCentred)
{
    struct Case
    {
        const char* name;
        Rect workArea, expected;
    };

    // Each side is the smaller of the wanted size and 90 % of the work area, rounded down. For
    // 1366 x 728 that gives 1000 and 655; centring adds 183 to the area's left edge at 1920 and 36
    // to its top, hence (2103, 36).
    const Case cases[] = {
        { "roomy screen: the usual size, centred", { 0, 0, 1920, 1080 }, { 460, 200, 1000, 680 } },
        { "work area below a top panel", { 0, 32, 1280, 992 }, { 140, 188, 1000, 680 } },
        // 1600 x 1000 at 200 %: 800 x 500 logical; the window used to open at (-198, -140).
        { "200 % on 1600 x 1000", { 0, 0, 800, 500 }, { 40, 25, 720, 450 } },
        { "just too narrow", { 0, 0, 1100, 900 }, { 55, 110, 990, 680 } },
        { "second screen to the right, low", { 1920, 0, 1366, 728 }, { 2103, 36, 1000, 655 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The empty rectangle stands for "no stored place", which leads to the first-start size.
        const auto bounds = placement::initialBounds ({}, c.workArea, { c.workArea }, wanted, minimum);
        EXPECT_EQ (bounds, c.expected);
        EXPECT_TRUE (c.workArea.contains (bounds));
        EXPECT_LE (bounds.getWidth(), c.workArea.getWidth() * 9 / 10);
        EXPECT_LE (bounds.getHeight(), c.workArea.getHeight() * 9 / 10);
    }
}

TEST (WindowPlacement, TheMinimumSizeHoldsOnlyWhereItFits)
{
    // Width and height are limited separately: at 800 x 500 the width of 720 just fits 90 %, while
    // the height drops from 520 to 450.
    EXPECT_EQ (placement::minimumSizeFor ({ 0, 0, 1920, 1080 }, 720, 520), juce::Point<int> (720, 520));
    EXPECT_EQ (placement::minimumSizeFor ({ 0, 0, 800, 500 }, 720, 520), juce::Point<int> (720, 450));
    EXPECT_EQ (placement::minimumSizeFor ({ 0, 0, 640, 480 }, 720, 520), juce::Point<int> (576, 432));
}

TEST (WindowPlacement, AStoredPlaceIsUsedOnlyWhereItsTitleBarCanBeReached)
{
    // The second screen starts 200 px lower than the first, which leaves a strip above it that
    // belongs to neither.
    const juce::Array<Rect> screens { Rect { 0, 0, 1920, 1080 }, Rect { 1920, 200, 1280, 1024 } };
    const Rect firstStart { 460, 200, 1000, 680 };

    struct Case
    {
        const char* name;
        Rect stored, expected;
    };

    // What decides is how much of the window's top edge lies on a screen. At x 1800 the first
    // screen still shows 120 px of it, at x 1870 only 50, and that place is given up. A place that
    // is kept may still have its size changed, down to the screen or up to the minimum.
    const Case cases[] = {
        { "inside the first screen", { 100, 50, 900, 600 }, { 100, 50, 900, 600 } },
        { "on the second screen", { 2000, 300, 1000, 700 }, { 2000, 300, 1000, 700 } },
        { "120 px of its top on the first screen", { 1800, 100, 1000, 680 }, { 1800, 100, 1000, 680 } },
        { "only 50 px of the top on a screen", { 1870, 100, 1000, 680 }, firstStart },
        { "title bar just above the top", { 100, -10, 1000, 680 }, firstStart },
        { "a screen unplugged since", { 3400, 100, 1000, 680 }, firstStart },
        { "far to the left", { -5000, 100, 1000, 680 }, firstStart },
        { "beside the second screen's top, off both", { 2000, 100, 1000, 680 }, firstStart },
        { "larger than the screen it is on", { 0, 0, 3000, 2000 }, { 0, 0, 1920, 1080 } },
        { "smaller than the minimum", { 10, 10, 100, 80 }, { 10, 10, 720, 520 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (placement::initialBounds (c.stored, screens[0], screens, wanted, minimum), c.expected);
    }
}

TEST (WindowPlacement, TheFrameIsKeptOnTheWorkAreaAsWell)
{
    const juce::BorderSize<int> frame (23, 1, 4, 1); // top, left, bottom, right

    struct Case
    {
        const char* name;
        Rect content, workArea, expected;
    };

    // The frame takes 2 px of width and 27 of height. In a 640 x 360 area the content can
    // therefore be at most 638 x 333 and starts no further up or left than (1, 23). Content that
    // already fits must not move.
    const Case cases[] = {
        { "fits with its frame: stays", { 460, 200, 1000, 680 }, { 0, 0, 1920, 1080 }, { 460, 200, 1000, 680 } },
        // 90 % of 640 x 360, centred by its content: the title bar would start at y -5.
        { "title bar above a small screen", { 32, 18, 576, 324 }, { 0, 0, 640, 360 }, { 32, 23, 576, 324 } },
        { "below a top panel", { 32, 40, 576, 324 }, { 0, 32, 640, 360 }, { 32, 55, 576, 324 } },
        { "off to the left", { -10, 100, 576, 324 }, { 0, 0, 640, 480 }, { 1, 100, 576, 324 } },
        { "taller than the area with its frame", { 0, 0, 600, 360 }, { 0, 0, 640, 360 }, { 1, 23, 600, 333 } },
        { "wider than the area with its frame", { 0, 30, 640, 300 }, { 0, 0, 640, 360 }, { 1, 30, 638, 300 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto placed = placement::keepFrameInside (c.content, frame, c.workArea);
        EXPECT_EQ (placed, c.expected);
        // Adding the borders back gives the whole window, which must lie inside the area, not just
        // its content.
        EXPECT_TRUE (c.workArea.contains (frame.addedTo (placed)));
    }
}

TEST (WindowPlacement, TheWindowFileReadsBackWhatWasWrittenAndNothingElse)
{
    // Negative positions must survive the round trip, since a screen can lie to the left of or
    // above the main one.
    for (const auto& bounds : { Rect { 12, 34, 1000, 680 }, Rect { -1900, -20, 720, 520 } })
        EXPECT_EQ (placement::parseWindowFile (placement::windowFileText (bounds)), std::optional<Rect> (bounds));

    // Only four whole numbers with nothing after them are accepted. Positions may be negative, but
    // a width or height must be above zero and below some limit that 300000 exceeds.
    const char* malformed[] = {
        "",
        "\n",
        "12 34 1000",
        "12 34 1000 680 5",
        "12 34 1000 0",
        "12 34 -1000 680",
        "12 34 1000 680x",
        "a b c d",
        "12 34 1e3 680",
        "12.5 34 1000 680",
        "12 34 99999999999 680",
        "12 34 4294968296 680", // 2^32 + 1000: must not wrap round to 1000
        "- 34 1000 680",
        "12 34 1000 300000",
    };

    for (auto text : malformed)
    {
        SCOPED_TRACE (juce::String ("\"") + text + "\"");
        EXPECT_FALSE (placement::parseWindowFile (juce::String::fromUTF8 (text)).has_value());
    }

    testsupport::TempHome home;
    EXPECT_EQ (quiapp::windowFile(), home.dataFolder().getChildFile ("window.txt"));
}
TEST (WindowPlacement, WithoutAWindowManagerTheWindowStandsWhereItWasPutAndNothingIsAwaited)
{
    // The test display has no window manager: nobody will ever tell a frame's size, so a window
    // that waits for one to place its content again would wait in vain.
    juce::Component window;
    window.setBounds (100, 100, 300, 200);
    window.setVisible (true);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    ASSERT_NE (window.getPeer(), nullptr);
    testsupport::pump (100);

    // On X11 the native handle is the window's ID carried in a pointer, so it is cast back through
    // an integer of pointer size. The call asks for (300, 300), yet the window must still be at
    // (100, 100) afterwards.
    EXPECT_EQ (quiapp::placeContentAt ((unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(), 300, 300),
               quiapp::ContentPlace::unknowable);
    EXPECT_EQ (window.getScreenPosition(), juce::Point<int> (100, 100));
}

} // namespace
