/*
 * Feeds made-up product states to a real card and checks what a user would meet: labels, hints,
 * enabled buttons, layout, tooltips and drawn pixels. The states come from one helper that builds
 * catalogue JSON and sets the installed version and job fields beside it. Where no getter tells a
 * colour or the end of a text, the card is rendered to an image and its pixels are classified by
 * colour. The expected coordinates follow from the card sizes set here, so a change to the card's
 * margins or row heights has to be carried over to these numbers.
 */
#include "ui/ProductCard.h"
#include "TestSupport.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
const juce::String upToDateHint = "Up to date. Reinstall from the ... menu.";
const juce::String noDownloadHint = "No download for this system yet.";
const juce::String cancelHint = "Stop the download and keep nothing of it.";

using Stage = quiapp::ProductState::InstallStage;

// Builds the state in two pieces of JSON: the first leaves the object open and the second closes
// it with the downloads. Both variants keep a mac entry, so a product without a download here
// still has a downloads object, just no linux key in it.
quiapp::ProductState record (const juce::String& installed, bool download, const juce::String& busy = {},
                             const juce::String& offered = "1.2.0", Stage stage = Stage::none)
{
    auto json = juce::String (R"({"id": "p", "name": "Glass Verb", "version": "VERSION", "description": "Wide.")").replace ("VERSION", offered);
    json << (download ? R"(, "downloads": {"linux": "http://x/p.zip", "mac": "m"}})" : R"(, "downloads": {"mac": "m"}})");

    quiapp::ProductState state;
    state.item = juce::JSON::parse (json);
    state.installedVersion = installed;
    state.busyText = busy;
    state.installStage = stage;
    return state;
}

using testsupport::colourDistance;

/** How the drawn (ink) pixels of an area split between two candidate text colours. Antialiased
    glyph pixels are the colour blended over the card face, so each is matched to the candidate
    whose blend line from the face passes nearest to it; whichever typeface draws the text. */
struct Ink
{
    int expected = 0, other = 0;
};

Ink inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected, juce::Colour other)
{
    const auto face = quiapp::col::panel;

    // Distance from a pixel to the line between the face and a candidate colour. Both are taken
    // relative to the face, the pixel is projected onto the candidate, and the share a is held to
    // 0..1 so that nothing beyond either end counts as a blend. With v = (100, 0, 0) and d = (50,
    // 10, 0), a is 0.5 and the distance is 10. The candidate must differ from the face, or the
    // division is by zero.
    auto offBlendLine = [&] (juce::Colour p, juce::Colour c) {
        const float d[] = { (float) p.getRed() - face.getRed(), (float) p.getGreen() - face.getGreen(), (float) p.getBlue() - face.getBlue() };
        const float v[] = { (float) c.getRed() - face.getRed(), (float) c.getGreen() - face.getGreen(), (float) c.getBlue() - face.getBlue() };
        const auto a = juce::jlimit (0.0f, 1.0f, (d[0] * v[0] + d[1] * v[1] + d[2] * v[2]) / (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        return std::hypot (d[0] - a * v[0], d[1] - a * v[1], d[2] - a * v[2]);
    };

    Ink ink;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);

            // Near the face the two blend lines meet, so such faint pixels could not be told apart
            // and are left out of both counts.
            if (colourDistance (p, face) < 60)
                continue;

            if (offBlendLine (p, expected) < offBlendLine (p, other))
                ++ink.expected;
            else
                ++ink.other;
        }
    }

    return ink;
}

// Spans x 20 to 380 and y 48 to 66 of a card 400 wide, so it only fits tests that use that size.
const juce::Rectangle<int> versionLine { 20, 48, 360, 18 };

TEST (ProductCard, StateTable)
{
    struct Case
    {
        const char* name;
        quiapp::ProductState state;
        juce::String text;
        bool primary, enabled;
        juce::String hint;
        // Amber when the installed version is older than the offered one, dim otherwise. Running
        // jobs do not change it.
        juce::Colour versionColour;
    };

    const auto amber = quiapp::col::amber, dim = quiapp::col::textDim;
    // A busy text without a stage keeps the usual label and only disables the button; it also
    // displaces the missing download hint, but not the up to date one. With a stage set, the label
    // comes from the job instead, whatever version is installed.
    const Case cases[] = {
        { "new, download", record ({}, true), "Install", true, true, {}, dim },
        { "new, no download", record ({}, false), "Install", true, false, noDownloadHint, dim },
        { "update, download", record ("1.0.0", true), "Update to 1.2.0", true, true, {}, amber },
        { "update, no download", record ("1.0.0", false), "Update to 1.2.0", true, false, noDownloadHint, amber },
        { "up to date", record ("1.2.0", true), "Installed", false, false, upToDateHint, dim },
        { "newer than offered", record ("2.0.0", true), "Installed", false, false, upToDateHint, dim },
        { "busy new", record ({}, true, "Downloading..."), "Install", true, false, {}, dim },
        { "busy new, no download", record ({}, false, "Downloading..."), "Install", true, false, {}, dim },
        { "busy update", record ("1.0.0", true, "Installing..."), "Update to 1.2.0", true, false, {}, amber },
        { "busy up to date", record ("1.2.0", true, "Installing..."), "Installed", false, false, upToDateHint, dim },
        // An install's own job: a cancel until its installer starts, then only the word.
        { "queued new", record ({}, true, "Downloading...", "1.2.0", Stage::cancellable), "Cancel", false, true, cancelHint, dim },
        { "downloading update", record ("1.0.0", true, "Downloading 42 %", "1.2.0", Stage::cancellable), "Cancel", false, true, cancelHint, amber },
        { "downloading reinstall", record ("1.2.0", true, "Downloading 7 %", "1.2.0", Stage::cancellable), "Cancel", false, true, cancelHint, dim },
        { "installer running", record ("1.0.0", true, "Installing...", "1.2.0", Stage::installing), "Installing...", false, false, {}, amber },
        { "installer running, reinstall", record ("1.2.0", true, "Installing...", "1.2.0", Stage::installing), "Installing...", false, false, {}, dim },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        quiapp::ProductCard card;
        card.setSize (400, 200);
        card.set (c.state);

        const auto busy = c.state.busyText.isNotEmpty();
        EXPECT_EQ (card.installButton.getButtonText(), c.text);
        EXPECT_EQ ((bool) card.installButton.getProperties()["primary"], c.primary);
        // A property that was never set also converts to false, so the type check is what proves
        // that the card wrote it.
        EXPECT_TRUE (card.installButton.getProperties()["primary"].isBool());
        EXPECT_EQ (card.installButton.isEnabled(), c.enabled);
        EXPECT_EQ (card.installButton.getTooltip(), c.hint);
        EXPECT_EQ (card.moreButton.isEnabled(), ! busy);

        // The version line's glyphs are drawn in its colour.
        const auto image = testsupport::render (card);
        const auto other = c.versionColour == amber ? dim : amber;
        const auto line = inkIn (image, versionLine, c.versionColour, other);
        EXPECT_GT (line.expected, 20);
        // Allows one stray pixel in twenty, as blended glyph edges can land nearer the wrong line:
        // 100 expected pixels permit 5 others.
        EXPECT_LE (line.other, line.expected / 20);

        // The busy line is drawn in amber and ends 10 pixels before the main button, unless the
        // button itself says what runs.
        const auto row = juce::Rectangle<int> (20, 148, 360, 36);
        // The button's left edge moves with its label. For "Install" it is at 332 - 110 = 222, so
        // the busy line may reach 212 and the strip from 212 to 222 must stay empty.
        const auto beforeButton = row.withRight (card.installButton.getX() - 10);
        EXPECT_EQ (inkIn (image, beforeButton, amber, dim).expected > 20, busy && c.state.installStage != Stage::installing);
        const auto gap = inkIn (image, row.withLeft (beforeButton.getRight()).withRight (card.installButton.getX()), amber, dim);
        EXPECT_EQ (gap.expected + gap.other, 0);
    }
}

TEST (ProductCard, ButtonsCallTheirCallbacksOnlyWhenSet)
{
    quiapp::ProductCard card;
    card.setSize (400, 200);
    card.set (record ({}, true));

    // triggerClick only posts a message, so the callbacks run during the pump and not here.
    card.installButton.triggerClick();
    card.moreButton.triggerClick();
    testsupport::pump (20); // empty callbacks: nothing happens, nothing crashes

    int installs = 0, mores = 0;
    card.onInstall = [&] { ++installs; };
    card.onMore = [&] { ++mores; };
    card.installButton.triggerClick();
    card.moreButton.triggerClick();
    card.moreButton.triggerClick();
    testsupport::pump (20);

    EXPECT_EQ (installs, 1);
    EXPECT_EQ (mores, 2);
}

TEST (ProductCard, ButtonRowLayout)
{
    quiapp::ProductCard card;
    card.setSize (400, 200);

    card.set (record ({}, true));
    // From the right: 400 less a margin of 20 gives 380, the menu button takes 40 and starts at
    // 340, and a gap of 8 puts the main button's right edge at 332.
    EXPECT_EQ (card.moreButton.getBounds(), juce::Rectangle<int> (340, 148, 40, 36));
    EXPECT_EQ (card.installButton.getRight(), 332);
    EXPECT_EQ (card.installButton.getWidth(), 110); // "Install" is narrower than the minimum
    EXPECT_EQ (card.installButton.getHeight(), 36);

    // The longer label has to widen the button through set alone, as the card's size does not
    // change here.
    card.set (record ("1.0.0", true, {}, "10.0.0"));
    const auto wide = card.installButton.getWidth();
    EXPECT_GT (wide, 110);
    EXPECT_EQ (card.installButton.getRight(), 332);

    card.setSize (200, 200); // row: 160 - 40 - 8 = 112 left for the main button
    EXPECT_EQ (card.installButton.getWidth(), juce::jmin (wide, 112));
    // The button stays against the right end of its space, 20 + 112 = 132, so one that is cut to
    // the full 112 starts at the margin, 20.
    EXPECT_EQ (card.installButton.getX(), 20 + 112 - card.installButton.getWidth());

    card.setSize (40, 200);
    // Two margins of 20 use up the whole width; the buttons must shrink to nothing rather than get
    // a negative size.
    EXPECT_EQ (card.installButton.getWidth(), 0);
    EXPECT_EQ (card.moreButton.getWidth(), 0);
}

TEST (ProductCard, LongDescriptionIsCutAtTheThirdLine)
{
    quiapp::ProductCard card;
    card.setSize (400, 200);

    auto state = record ({}, true);
    // Changes the parsed object in place, so it has to happen before the state is handed to the
    // card.
    state.item.getDynamicObject()->setProperty ("description", juce::String::repeatedString ("Shimmering tails and frozen reflections. ", 20));
    card.set (state);

    // The box (y 74 to 138) would hold four lines of 14 pixels; the text must stop after three.
    const auto image = testsupport::render (card);
    // The description's colour at 85 % over the card face, which is what a fully covered glyph
    // pixel comes out as.
    const auto text = quiapp::col::panel.overlaidWith (quiapp::col::text.withAlpha (0.85f));
    int lowest = 0;

    // Scans from the end of the version line to the top of the button row, so text that runs out
    // of its box is found too.
    for (int y = 66; y < 148; ++y)
        for (int x = 20; x < 380; ++x)
            if (colourDistance (image.getPixelAt (x, y), text) < 40)
                lowest = y;

    // The third line covers y 102 to 116. Ink below 102 proves that it is drawn, and the limit of
    // 118 leaves two pixels of slack before a fourth line would show.
    EXPECT_GT (lowest, 74 + 2 * 14) << lowest;
    EXPECT_LT (lowest, 74 + 3 * 14 + 2);
}
} // namespace

TEST (ProductCard, ATooltipHoldsTheWholeNameOrDescriptionThatIsCut)
{
    const auto longName = juce::String ("A Plug-in Whose Name Goes On And On Beyond Any Card");
    const auto longText = juce::String::repeatedString ("Warm tape echo with a wow and flutter control. ", 8).trim();

    struct Case
    {
        const char* what;
        juce::String name, description;
        int width;
        juce::String tooltip;
    };

    const Case cases[] = {
        { "all of it shows", "Glass Verb", "Wide.", 420, {} },
        { "a long description", "Glass Verb", longText, 420, longText },
        { "a long name", longName, "Wide.", 420, longName },
        { "both", longName, longText, 420, longName + "\n\n" + longText },
        // Three whole lines at a wider card: nothing cut.
        { "a description that just fits", "Glass Verb", "Warm tape echo with a wow and flutter control.", 900, {} },
        // One word wider than the card is cut although it is the only one.
        { "one long word", "Glass Verb", "Supercalifragilisticexpialidociously-wide", 200, "Supercalifragilisticexpialidociously-wide" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quiapp::ProductCard card;
        auto state = record ({}, true);
        state.item.getDynamicObject()->setProperty ("name", c.name);
        state.item.getDynamicObject()->setProperty ("description", c.description);
        // What gets cut depends on the width, so the card has its size before it gets the state.
        card.setSize (c.width, 200);
        card.set (state);
        EXPECT_EQ (card.getTooltip(), c.tooltip);
    }
}
