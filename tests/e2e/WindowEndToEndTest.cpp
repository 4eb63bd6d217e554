// The main window as the window manager sees it: where it reopens, and its call for attention.

#include "EndToEndFixture.h"
#include "ui/XftScale.h"

#include <gtest/gtest.h>

namespace
{
using namespace e2e;

class WindowEndToEnd : public EndToEnd
{
protected:
    /** The window's client area on the screen, as "WxH+X+Y". */
    juce::String placeOf (const juce::String& id)
    {
        const auto info = run ({ "xwininfo", "-id", id });
        const auto number = [&info] (const char* key) { return info.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\n", false, false).trim(); };
        return number ("Width:") + "x" + number ("Height:") + "+" + number ("Absolute upper-left X:") + "+" + number ("Absolute upper-left Y:");
    }

    /** The place once the window manager has stopped moving the window; empty when it never settled. */
    juce::String settledPlaceOf (const juce::String& id)
    {
        juce::String last;
        const bool settled = waitFor ([&] {
            const auto now = placeOf (id);
            const bool same = now == last;
            last = now;
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            return same;
        },
                                      10000);
        return settled ? last : juce::String();
    }

    /** As the window manager's close button does (_NET_CLOSE_WINDOW). */
    void closeThroughWindowManager()
    {
        const auto id = "0x" + juce::String::toHexString (window.getLargeIntValue());
        ASSERT_TRUE (run ({ "sh", "-c", "wmctrl -i -c " + id + " && echo asked" }).contains ("asked")) << "wmctrl failed";
        ASSERT_TRUE (app->waitForExit (10000)) << "the program did not end after the close request";
    }

    bool demandsAttention() { return run ({ "xprop", "-id", window, "_NET_WM_STATE" }).contains ("_NET_WM_STATE_DEMANDS_ATTENTION"); }
};

TEST_F (WindowEndToEnd, ReopensAtTheSizeAndPlaceItWasClosedAt)
{
    ASSERT_TRUE (launch());
    const auto windowFile = dataFolder().getChildFile ("window.txt");
    EXPECT_FALSE (windowFile.exists()) << "written before the window closed";

    // Moved and resized by the user, through the window manager.
    run ({ "xdotool", "windowsize", "--sync", window, "880", "600" });
    run ({ "xdotool", "windowmove", "--sync", window, "90", "70" });
    const auto left = settledPlaceOf (window);
    ASSERT_TRUE (left.startsWith ("880x600+")) << left;
    shot ("moved");

    closeThroughWindowManager();
    EXPECT_EQ (windowFile.loadFileAsString().trim(), left.fromFirstOccurrenceOf ("+", false, false).replace ("+", " ") + " 880 600");

    // Later starts: the same place, whatever the window manager would have chosen, and however late
    // it answers (on a busy desktop at login, say).
    for (const bool slowWindowManager : { false, true })
    {
        SCOPED_TRACE (slowWindowManager ? "a window manager that answers after half a second" : "a window manager that answers at once");
        const auto log = output.getChildFile (slowWindowManager ? "app-slow-wm.log" : "app-second.log");

        if (slowWindowManager)
        {
            ASSERT_EQ (kill (windowManager->id(), SIGSTOP), 0);
        }

        app = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, log);

        // The window manager wakes half a second after the program has made its window and asked
        // for it to be shown.
        if (slowWindowManager)
        {
            const bool made = waitFor ([] { return run ({ "xdotool", "search", "--name", "^Quillane Audio$" }).isNotEmpty(); }, 60000);
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            ASSERT_EQ (kill (windowManager->id(), SIGCONT), 0);
            ASSERT_TRUE (made) << "the program made no window";
        }

        juce::String reopened;
        ASSERT_TRUE (waitFor ([&] {
            reopened = run ({ "xdotool", "search", "--onlyvisible", "--name", "^Quillane Audio$" }).trim();
            return reopened.isNotEmpty();
        },
                              60000))
            << "the start opened no window";
        EXPECT_EQ (settledPlaceOf (reopened), left);

        window = reopened;
        closeThroughWindowManager();
        EXPECT_EQ (windowFile.loadFileAsString().trim(), left.fromFirstOccurrenceOf ("+", false, false).replace ("+", " ") + " 880 600");
    }

    // A place that no screen shows any more is not used: the window opens fitted and centred again.
    windowFile.replaceWithText ("5000 4000 880 600\n");
    app = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, output.getChildFile ("app-third.log"));
    ASSERT_TRUE (launch()) << "no centred 1000 x 680 window after an off-screen place";
    const auto screen = run ({ "xwininfo", "-root" });
    const auto screenNumber = [&screen] (const char* key) { return screen.fromFirstOccurrenceOf (key, false, false).trim().getIntValue(); };
    EXPECT_EQ (settledPlaceOf (window), "1000x680+" + juce::String ((screenNumber ("Width:") - 1000) / 2) + "+" + juce::String ((screenNumber ("Height:") - 680) / 2));
}

TEST_F (WindowEndToEnd, OnASmallScreenTheFrameStaysOnItWhenTheWindowManagerAnswersLate)
{
    // A window manager that tells the frame's size only after the window is shown (a busy desktop
    // at login): the title bar still ends up on the screen, not above it.
    ASSERT_TRUE (restartDisplay ("640x360"));

    // A window manager stopped while it still starts up may drop the requests that came meanwhile:
    // it shows one window first, which it does only once it has started. The next start must not
    // find the place that window was closed at.
    const auto shown = [] { return run ({ "xdotool", "search", "--onlyvisible", "--name", "^Quillane Audio$" }).trim(); };
    app = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, output.getChildFile ("app-first.log"));
    ASSERT_TRUE (waitFor ([&] { return shown().isNotEmpty(); }, 60000)) << "the first start showed no window";
    app->stop();
    ASSERT_TRUE (dataFolder().getChildFile ("window.txt").deleteFile());

    ASSERT_EQ (kill (windowManager->id(), SIGSTOP), 0);
    app = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, output.getChildFile ("app.log"));
    const bool made = waitFor ([] { return run ({ "xdotool", "search", "--name", "^Quillane Audio$" }).isNotEmpty(); }, 60000);
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    ASSERT_EQ (kill (windowManager->id(), SIGCONT), 0);
    ASSERT_TRUE (made) << "the program made no window";

    juce::String id;
    ASSERT_TRUE (waitFor ([&] { return (id = shown()).isNotEmpty(); }, 60000)) << "the window was never shown";

    // The frame's sizes, as the window manager gives them: left, right, top, bottom.
    const auto extents = juce::StringArray::fromTokens (run ({ "xprop", "-id", id, "_NET_FRAME_EXTENTS" }).fromFirstOccurrenceOf ("=", false, false), ",", "");
    ASSERT_EQ (extents.size(), 4) << "no frame extents";
    const auto place = settledPlaceOf (id);
    const auto numbers = juce::StringArray::fromTokens (place, "x+", "");
    ASSERT_EQ (numbers.size(), 4) << place;

    const juce::Rectangle<int> framed { numbers[2].getIntValue() - extents[0].getIntValue(), numbers[3].getIntValue() - extents[2].getIntValue(),
                                        numbers[0].getIntValue() + extents[0].getIntValue() + extents[1].getIntValue(),
                                        numbers[1].getIntValue() + extents[2].getIntValue() + extents[3].getIntValue() };
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 640, 360).contains (framed)) << "the framed window " << framed.toString() << " on a 640 x 360 screen";
}

TEST_F (WindowEndToEnd, AJobEndingBehindOtherWindowsAsksForAttentionUntilActivated)
{
    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));

    // Ending while the window is active: nothing to flash.
    const auto installed = dataFolder().getChildFile ("Installed");
    clickUntil (geometry.installButton (2), "ember-drive", [&] (const juce::Image&) { return installed.getChildFile ("ember-drive.txt").existsAsFile(); });
    ASSERT_TRUE (waitFor ([&] { return installed.getChildFile ("ember-drive.txt").existsAsFile(); }, 30000)) << "ember-drive did not install";
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    EXPECT_FALSE (demandsAttention()) << "asked for attention while active";

    // Ending while minimised: the taskbar is asked to flash, until the window is activated.
    clickUntil (geometry.installButton (0), "aurora-started", [this] (const juce::Image& i) { return countPixels (i, geometry.busyLine (0), isAmber) > 10; });
    run ({ "xdotool", "windowminimize", "--sync", window });
    ASSERT_FALSE (installed.getChildFile ("aurora-synth.txt").exists()) << "the install ended before the window was minimised";
    EXPECT_FALSE (demandsAttention()) << "asked for attention before the job ended";

    ASSERT_TRUE (waitFor ([&] { return installed.getChildFile ("aurora-synth.txt").existsAsFile(); }, 30000)) << "aurora-synth did not install";
    EXPECT_TRUE (waitFor ([&] { return demandsAttention(); }, 5000)) << "no call for attention after the job ended";

    run ({ "xdotool", "windowactivate", "--sync", window });
    EXPECT_TRUE (waitFor ([&] { return ! demandsAttention(); }, 5000)) << "the call for attention stayed after activation";
}
} // namespace

namespace
{
TEST_F (WindowEndToEnd, WithoutAWindowScalingFactorItScalesFromXftDpi)
{
    // The window's width on the screen: 1000 at 1x; at 1.5x, 90 % of the screen's 853 logical
    // pixels, drawn 1.5 times as large.
    const auto widthOfNewWindow = [this] (const juce::String& step) {
        app = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, output.getChildFile ("app-" + step + ".log"));
        juce::String id;
        waitFor ([&] {
            id = run ({ "xdotool", "search", "--onlyvisible", "--name", "^Quillane Audio$" }).trim();
            return id.isNotEmpty();
        },
                 60000);
        const auto width = id.isEmpty() ? 0 : settledPlaceOf (id).upToFirstOccurrenceOf ("x", false, false).getIntValue();
        app->stop();
        app->waitForExit (10000);
        return width;
    };

    EXPECT_EQ (widthOfNewWindow ("plain"), 1000);

    // The X resources, as xrdb sets them.
    ASSERT_TRUE (run ({ "sh", "-c", "xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t144\n' && echo set" }).contains ("set"));
    ASSERT_EQ (quiapp::xftScale(), 1.5);
    EXPECT_GT (widthOfNewWindow ("resources"), 1100) << "Xft.dpi in the X resources did not scale the window";

    // Past the bounds (1 to 4), the value is no scale at all: the window opens at 1x.
    for (const auto* value : { "2000", "nan", "inf" })
    {
        SCOPED_TRACE (value);
        ASSERT_TRUE (run ({ "sh", "-c", juce::String ("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t") + value + "\n' && echo set" }).contains ("set"));
        EXPECT_EQ (quiapp::xftScale(), 0.0);
    }

    EXPECT_EQ (widthOfNewWindow ("resources-inf"), 1000);
    run ({ "xprop", "-root", "-remove", "RESOURCE_MANAGER" });

    // XSETTINGS, as a settings daemon sets it.
    const auto settings = output.getChildFile ("xsettingsd.conf");
    settings.replaceWithText ("Xft/DPI 147456\n");
    Process daemon ({ "xsettingsd", "-c", settings.getFullPathName() }, output.getChildFile ("xsettingsd.log"));
    ASSERT_TRUE (waitFor ([] { return quiapp::xftScale() == 1.5; }, 10000)) << "the settings daemon did not start";
    EXPECT_GT (widthOfNewWindow ("xsettings"), 1100) << "Xft/DPI in XSETTINGS did not scale the window";

    // The largest value the setting holds is no scale; the X resources' valid one then counts.
    settings.replaceWithText ("Xft/DPI 2147483647\n");
    kill (daemon.id(), SIGHUP);
    ASSERT_TRUE (waitFor ([] { return quiapp::xftScale() == 0.0; }, 10000)) << "a settings value of 2^31-1 was taken";
    ASSERT_TRUE (run ({ "sh", "-c", "xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t144\n' && echo set" }).contains ("set"));
    EXPECT_EQ (quiapp::xftScale(), 1.5);
    run ({ "xprop", "-root", "-remove", "RESOURCE_MANAGER" });

    // A window-scaling factor wins: the framework follows it, and Xft/DPI adds nothing.
    settings.replaceWithText ("Xft/DPI 147456\nGdk/WindowScalingFactor 1\n");
    kill (daemon.id(), SIGHUP);
    ASSERT_TRUE (waitFor ([] { return quiapp::xftScale() == 0.0; }, 10000)) << "the settings daemon did not reload";
    EXPECT_EQ (widthOfNewWindow ("factor"), 1000);
}
} // namespace
