#include "TestSupport.h"
#include "ui/Palette.h"
#include "ui/ProductCard.h"

#include <gtest/gtest.h>

namespace
{
const juce::String upToDateHint = "Up to date. Reinstall from the ... menu.";
const juce::String noDownloadHint = "No download for this system yet.";

quiapp::ProductState record (const juce::String& installed, bool download, const juce::String& busy = {},
                             const juce::String& offered = "1.2.0")
{
    auto json = juce::String (R"({"id": "p", "name": "Glass Verb", "version": "VERSION", "description": "Wide.")").replace ("VERSION", offered);
    json << (download ? R"(, "downloads": {"linux": "http://x/p.zip", "mac": "m"}})" : R"(, "downloads": {"mac": "m"}})");

    quiapp::ProductState state;
    state.item = juce::JSON::parse (json);
    state.installedVersion = installed;
    state.busyText = busy;
    return state;
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

/** Pixels in the area drawn within a small distance of the colour: text antialiasing blends
    with the card face, but the cores of the glyphs keep the colour. */
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance (image.getPixelAt (x, y), colour) < 24)
                ++count;

    return count;
}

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
        juce::Colour versionColour;
        juce::String versionText;
    };

    const auto amber = quiapp::col::amber, dim = quiapp::col::textDim;
    const Case cases[] = {
        { "new, download",           record ({}, true),         "Install",          true,  true,  {},             dim,   "Version 1.2.0" },
        { "new, no download",        record ({}, false),        "Install",          true,  false, noDownloadHint, dim,   "Version 1.2.0" },
        { "update, download",        record ("1.0.0", true),    "Update to 1.2.0",  true,  true,  {},             amber, "Installed 1.0.0  -  new: 1.2.0" },
        { "update, no download",     record ("1.0.0", false),   "Update to 1.2.0",  true,  false, noDownloadHint, amber, "Installed 1.0.0  -  new: 1.2.0" },
        { "up to date",              record ("1.2.0", true),    "Installed",        false, false, upToDateHint,   dim,   "Installed 1.2.0  -  up to date" },
        { "newer than offered",      record ("2.0.0", true),    "Installed",        false, false, upToDateHint,   dim,   "Installed 2.0.0  -  up to date" },
        { "busy new",                record ({}, true, "Downloading..."),        "Install",         true,  false, {},           dim,   "Version 1.2.0" },
        { "busy new, no download",   record ({}, false, "Downloading..."),       "Install",         true,  false, {},           dim,   "Version 1.2.0" },
        { "busy update",             record ("1.0.0", true, "Installing..."),    "Update to 1.2.0", true,  false, {},           amber, "Installed 1.0.0  -  new: 1.2.0" },
        { "busy up to date",         record ("1.2.0", true, "Installing..."),    "Installed",       false, false, upToDateHint, dim,   "Installed 1.2.0  -  up to date" },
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
        EXPECT_TRUE (card.installButton.getProperties()["primary"].isBool());
        EXPECT_EQ (card.installButton.isEnabled(), c.enabled);
        EXPECT_EQ (card.installButton.getTooltip(), c.hint);
        EXPECT_EQ (card.moreButton.isEnabled(), ! busy);

        // The line's colour shows in its glyphs, and the other candidate does not appear at all.
        const auto image = testsupport::render (card);
        const auto other = c.versionColour == amber ? dim : amber;
        EXPECT_GT (pixelsNear (image, versionLine, c.versionColour), 10);
        EXPECT_EQ (pixelsNear (image, versionLine, other), 0);

        // Longer texts need more room: the version text decides how far the coloured pixels reach.
        int rightMost = 0;
        for (int y = versionLine.getY(); y < versionLine.getBottom(); ++y)
            for (int x = versionLine.getX(); x < versionLine.getRight(); ++x)
                if (distance (image.getPixelAt (x, y), c.versionColour) < 24)
                    rightMost = juce::jmax (rightMost, x);

        EXPECT_LT (rightMost, 20 + 8 * c.versionText.length());
        EXPECT_GT (rightMost, 20 + 4 * c.versionText.length());

        // The busy line is drawn in amber and ends 10 pixels before the main button.
        const auto row = juce::Rectangle<int> (20, 148, 360, 36);
        const auto beforeButton = row.withRight (card.installButton.getX() - 10);
        EXPECT_EQ (pixelsNear (image, beforeButton, amber) > 0, busy);
        EXPECT_EQ (pixelsNear (image, row.withLeft (beforeButton.getRight()).withRight (card.installButton.getX()), amber), 0);
    }
}

TEST (ProductCard, ButtonsCallTheirCallbacksOnlyWhenSet)
{
    quiapp::ProductCard card;
    card.setSize (400, 200);
    card.set (record ({}, true));

    card.installButton.triggerClick();
    card.moreButton.triggerClick();
    testsupport::pump (20);  // empty callbacks: nothing happens, nothing crashes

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
    EXPECT_EQ (card.moreButton.getBounds(), juce::Rectangle<int> (340, 148, 40, 36));
    EXPECT_EQ (card.installButton.getRight(), 332);
    EXPECT_EQ (card.installButton.getWidth(), 110);  // "Install" is narrower than the minimum
    EXPECT_EQ (card.installButton.getHeight(), 36);

    card.set (record ("1.0.0", true, {}, "10.0.0"));
    const auto wide = card.installButton.getWidth();
    EXPECT_GT (wide, 110);
    EXPECT_EQ (card.installButton.getRight(), 332);

    card.setSize (200, 200);  // row: 160 - 40 - 8 = 112 left for the main button
    EXPECT_EQ (card.installButton.getWidth(), juce::jmin (wide, 112));
    EXPECT_EQ (card.installButton.getX(), 20 + 112 - card.installButton.getWidth());

    card.setSize (40, 200);
    EXPECT_EQ (card.installButton.getWidth(), 0);
    EXPECT_EQ (card.moreButton.getWidth(), 0);
}

TEST (ProductCard, LongDescriptionIsCutAtTheThirdLine)
{
    quiapp::ProductCard card;
    card.setSize (400, 200);

    auto state = record ({}, true);
    state.item.getDynamicObject()->setProperty ("description", juce::String::repeatedString ("Shimmering tails and frozen reflections. ", 20));
    card.set (state);

    // The box (y 74 to 138) would hold four lines of 14 pixels; the text must stop after three.
    const auto image = testsupport::render (card);
    const auto text = quiapp::col::panel.overlaidWith (quiapp::col::text.withAlpha (0.85f));
    int lowest = 0;

    for (int y = 66; y < 148; ++y)
        for (int x = 20; x < 380; ++x)
            if (distance (image.getPixelAt (x, y), text) < 40)
                lowest = y;

    EXPECT_GT (lowest, 74 + 2 * 14) << lowest;
    EXPECT_LT (lowest, 74 + 3 * 14 + 2);
}
} // namespace
