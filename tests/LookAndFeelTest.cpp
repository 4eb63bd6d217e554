/*
 * Draws buttons, progress bars and text editors with the app's look and compares single pixels
 * with the palette. Buttons and bars are painted straight into transparent images, without a
 * window; the text editor needs a real window, since its outline depends on keyboard focus. Sample
 * points lie on straight edges or centre lines, and the tolerances absorb rounding and
 * anti-aliasing. The moving bar is drawn between two clock readings, which bound where its segment
 * can be.
 */
#include "TestSupport.h"
#include "ui/AppLnF.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

using namespace quiapp;

namespace
{
::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    // The channels are 8-bit but are subtracted as int, so a difference can be negative and abs()
    // works as expected.
    if (std::abs (actual.getRed() - expected.getRed()) <= tolerance
        && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance
        && std::abs (actual.getAlpha() - expected.getAlpha()) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// The image starts out fully transparent, so an untouched pixel shows up as alpha 0. Green is
// passed as the button's colour but occurs in none of the expected results, so the look must
// choose its own.
juce::Image drawButton (AppLnF& lnf, juce::TextButton& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    lnf.drawButtonBackground (g, button, juce::Colours::green, highlighted, down);
    return image;
}

// The value is passed to the look directly and the bar component supplies only the size. Any text
// drawn would cross the centre row that the tests read.
juce::Image drawBar (AppLnF& lnf, juce::ProgressBar& bar, double value)
{
    juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
    juce::Graphics g (image);
    lnf.drawProgressBar (g, bar, bar.getWidth(), bar.getHeight(), value, "50%");
    return image;
}
} // namespace

TEST (AppLookAndFeel, ButtonFillAndOutlineFollowStyleAndState)
{
    AppLnF lnf;
    const auto none = juce::Colours::transparentBlack;

    struct Case
    {
        const char* name;
        juce::var primary; // void: no property at all
        bool enabled, highlighted, down;
        juce::Colour fill, outline;
    };

    // Disabled wins over all other states, for primary buttons too. On ordinary buttons, down
    // decides the fill while the highlight still brightens the outline. A primary property set to
    // false must look the same as a missing one.
    const Case cases[] = {
        { "ordinary", {}, true, false, false, col::panelHi, col::outline.brighter (0.1f) },
        { "primary false", false, true, false, false, col::panelHi, col::outline.brighter (0.1f) },
        { "ordinary highlighted", {}, true, true, false, col::panelHi.brighter (0.12f), col::outline.brighter (0.4f) },
        { "ordinary down", {}, true, false, true, juce::Colour (20, 20, 24), col::outline.brighter (0.1f) },
        { "ordinary highlighted and down", {}, true, true, true, juce::Colour (20, 20, 24), col::outline.brighter (0.4f) },
        { "ordinary disabled", {}, false, true, true, col::panel, col::outline },
        { "primary", true, true, false, false, col::accent, none },
        { "primary highlighted", true, true, true, false, col::accent.brighter (0.12f), none },
        { "primary down", true, true, false, true, juce::Colour (204, 72, 24), none },
        { "primary highlighted and down", true, true, true, true, juce::Colour (204, 72, 24), none },
        { "primary disabled", true, false, false, false, col::panel, col::outline },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TextButton button;
        button.setSize (100, 36);
        button.setEnabled (c.enabled);

        // A void entry leaves the property unset, which is a different case from setting it to
        // false.
        if (! c.primary.isVoid())
            button.getProperties().set ("primary", c.primary);

        const auto image = drawButton (lnf, button, c.highlighted, c.down);

        EXPECT_TRUE (sameColour (image.getPixelAt (50, 18), c.fill));

        // The 1-pixel stroke sits on the edge pixels of the straight sides.
        for (auto [x, y] : { std::pair { 0, 18 }, { 99, 18 }, { 50, 0 }, { 50, 35 } })
        {
            const auto edge = image.getPixelAt (x, y);

            // The fill ends half a pixel inside the edge. Where no outline is drawn, the edge
            // pixel is therefore half covered: about 128 of 255 in alpha, in the fill's own
            // colour.
            const auto expected = c.outline.isTransparent() ? c.fill.withAlpha ((juce::uint8) 128) : c.outline;
            EXPECT_TRUE (sameColour (edge, expected, 3)) << x << ", " << y;
        }

        // Rounded corners (radius 6) leave the very corner pixel empty.
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 40);
    }
}

TEST (AppLookAndFeel, ButtonFontIsBoldAndScalesWithHeightUpTo15)
{
    // The fonts have to be installed before the look is asked for one, as the test compares
    // against the installed bold typeface.
    quifont::install();
    AppLnF lnf;

    // The size is 0.45 of the height, with 15 as the limit: 33 gives 14.85, while 34 would give
    // 15.3 and is cut to 15.
    const std::pair<int, float> cases[] = { { 20, 9.0f }, { 30, 13.5f }, { 33, 14.85f }, { 34, 15.0f }, { 36, 15.0f }, { 200, 15.0f } };

    for (auto [height, expected] : cases)
    {
        SCOPED_TRACE (height);
        juce::TextButton button ("Install");
        const auto font = lnf.getTextButtonFont (button, height);

        EXPECT_FLOAT_EQ (font.getHeight(), expected);
        EXPECT_TRUE (font.isBold());
        // Compares pointers, so it must be the very same typeface object and not just one with the
        // same name.
        EXPECT_EQ (font.getTypefacePtr().get(), quifont::typeface (true).get());
    }
}

TEST (AppLookAndFeel, ProgressBarShowsTrackAndDeterminateFill)
{
    AppLnF lnf;
    double value = 0.0;
    // The bar keeps a reference to value, which therefore has to outlive it.
    juce::ProgressBar bar (value);
    bar.setSize (200, 10);

    struct Case
    {
        double progress;
        int lastAccentColumn; // columns 0..this are filled on the centre line, the rest is track
    };

    // 0 % still shows a dot as wide as the bar is high.
    const Case cases[] = { { 0.0, 9 }, { 0.02, 9 }, { 0.5, 99 }, { 1.0, 199 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        const auto image = drawBar (lnf, bar, c.progress);

        // The outermost columns are left out because the rounded ends are anti-aliased there. For
        // 1.0 the edge lies beyond the loop, so each column checked must be filled.
        for (int x = 1; x < 199; ++x)
        {
            if (x == c.lastAccentColumn || x == c.lastAccentColumn + 1)
                continue; // anti-aliased edge

            const auto expected = x < c.lastAccentColumn ? col::accent : col::panelHi;
            ASSERT_TRUE (sameColour (image.getPixelAt (x, 5), expected, 2)) << "column " << x;
        }
    }
}

TEST (AppLookAndFeel, ProgressOutsideZeroToOneSweepsASegmentWithTheClock)
{
    AppLnF lnf;
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setSize (200, 10);
    // The segment is the accent colour at 80 % over the track, mixed here as the drawing would mix
    // it.
    const auto segmentColour = col::panelHi.overlaidWith (col::accent.withAlpha (0.8f));

    // NaN fails every comparison, so a test for "below 0 or above 1" would let it through as a
    // normal value.
    for (auto progress : { -1.0, 1.5, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (progress);

        for (int attempt = 0; attempt < 20; ++attempt)
        {
            // The drawing reads the clock itself at some moment between these two readings, so the
            // true position lies between the two starts computed below.
            const auto before = juce::Time::getMillisecondCounterHiRes();
            const auto image = drawBar (lnf, bar, progress);
            const auto after = juce::Time::getMillisecondCounterHiRes();

            // One sweep takes 1200 ms, and the phase is how much of it has passed, from 0 to just
            // under 1.
            const auto phase0 = std::fmod (before / 1200.0, 1.0);
            const auto phase1 = std::fmod (after / 1200.0, 1.0);

            if (phase1 < phase0)
                continue; // wrapped round while drawing: try again

            // The segment is 60 wide with rounded ends and starts at phase x 260 - 60; allow for the clock moving.
            const auto start0 = phase0 * 260.0 - 60.0, start1 = phase1 * 260.0 - 60.0;

            for (int x = 0; x < 200; ++x)
            {
                const auto pixel = image.getPixelAt (x, 5);

                // Only columns that are covered at both readings count as inside, and only those
                // clear of the segment at both as outside. With starts of 70 and 72, columns 75 to
                // 126 must be segment, those below 68 or above 134 track, and the ones between are
                // not judged.
                if (x > start1 + 2 && x < start0 + 57 && x > 1 && x < 198)
                {
                    EXPECT_TRUE (sameColour (pixel, segmentColour, 3)) << "inside, column " << x;
                }
                else if ((x < start0 - 2 || x > start1 + 62) && x > 0 && x < 199)
                {
                    EXPECT_TRUE (sameColour (pixel, col::panelHi, 2)) << "outside, column " << x;
                }
            }

            // One drawing without a wrap is enough; the other attempts exist only for the case
            // above.
            break;
        }
    }
}

TEST (AppLookAndFeel, TextEditorOutlineTurnsAccentWithFocus)
{
    quifont::install();
    AppLnF lnf;

    juce::Component window;
    // The editors have no look of their own and take this one from their parent.
    window.setLookAndFeel (&lnf);
    juce::TextEditor editor, other;
    window.addAndMakeVisible (editor);
    window.addAndMakeVisible (other);
    editor.setBounds (10, 10, 200, 30);
    other.setBounds (10, 50, 200, 30);
    window.setBounds (100, 100, 300, 100);
    // Keyboard focus needs a window on the desktop.
    window.addToDesktop (0);
    window.setVisible (true);

    // The picture is of editor every time; only the component that holds the focus changes.
    auto drawnWithFocusOn = [&] (juce::Component& target) { return testsupport::renderWithFocusOn (editor, target); };

    auto image = drawnWithFocusOn (other);
    // The first point lies on the top edge, away from the corners, and the second in the middle,
    // where only the background should show.
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 0), col::outline, 2));
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 15), col::bg));

    image = drawnWithFocusOn (editor);
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 0), col::accent, 2));

    // A disabled editor still draws its outline.
    editor.setEnabled (false);
    // The focus goes to the other editor, as a disabled one cannot hold it, so the plain outline
    // is expected.
    image = drawnWithFocusOn (other);
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 0), col::outline, 2));

    window.removeFromDesktop();
    // No component may still refer to the look when it is destroyed, so it is taken off before the
    // locals go.
    window.setLookAndFeel (nullptr);
}
