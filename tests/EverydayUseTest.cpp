// The header (search, Update all, account, Refresh), the search filter, Update all and the keys
// of the main view, off screen against a real local store, and on a private display for focus.

#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "ViewFixture.h"
#include "install/BinaryCompatibility.h"
#include "install/DownloadPercent.h"
#include "ui/AppLnF.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <clocale>

using installtest::PackageStore;
using installtest::writeFile;
using installtest::writeZip;
using juce::Rectangle;

namespace
{
juce::var product (const juce::String& id, const juce::String& name, const juce::String& version,
                   const juce::String& url, const juce::String& description = {})
{
    juce::DynamicObject::Ptr item = new juce::DynamicObject();
    item->setProperty ("id", id);
    item->setProperty ("name", name);
    item->setProperty ("version", version);
    item->setProperty ("description", description);

    if (url.isNotEmpty())
    {
        juce::DynamicObject::Ptr downloads = new juce::DynamicObject();
        downloads->setProperty ("linux", url);
        item->setProperty ("downloads", juce::var (downloads.get()));
    }

    return juce::var (item.get());
}

juce::var catalogueOf (const juce::Array<juce::var>& items)
{
    juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
    catalogue->setProperty ("products", juce::var (items));
    return juce::var (catalogue.get());
}

juce::StringArray shownNames (const quiapp::AppView& view)
{
    juce::StringArray names;

    for (auto* card : view.cards)
        if (card->isVisible())
            names.add (card->state.item["name"].toString());

    return names;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The header

TEST (Header, SearchAndUpdateAllShareTheRowLeftOfTheAccountButtonOrTheSearchGetsARowOfItsOwn)
{
    quifont::install();
    quiapp::Header header;
    header.accountButton.setButtonText (quiapp::Header::logInText());
    const auto searchLeft = header.letteringRight() + quiapp::Header::Layout::searchGap;
    ASSERT_GT (searchLeft, 74 + 60);
    ASSERT_LE (searchLeft, 250 + 24 - 10) << "the cases below take Update all to fit beside the lettering at 720";
    ASSERT_GE (390 - searchLeft, header.searchMinWidth()) << "the cases below take the search field to fit beside the buttons at 720";
    ASSERT_GT (header.searchMinWidth(), 100) << "narrower than its hint";

    struct Case
    {
        int width, updates;
        Rectangle<int> refresh, account, updateAll, search;
        int height;
    };

    const auto s = searchLeft;
    const Case cases[] = {
        // The search field is at most 320 wide; Update all shows for two updates or more.
        { 1000, 0, { 880, 16, 96, 36 }, { 680, 16, 190, 36 }, {}, { s, 16, 320, 36 }, 68 },
        { 1000, 1, { 880, 16, 96, 36 }, { 680, 16, 190, 36 }, {}, { s, 16, 320, 36 }, 68 },
        { 1000, 3, { 880, 16, 96, 36 }, { 680, 16, 190, 36 }, { 530, 16, 140, 36 }, { s, 16, 520 - s, 36 }, 68 },
        // Narrow: the search field keeps to the row while its hint fits, else it moves to a row of its
        // own under the first, at the full width.
        { 720, 0, { 600, 16, 96, 36 }, { 400, 16, 190, 36 }, {}, { s, 16, 390 - s, 36 }, 68 },
        { 720, 3, { 600, 16, 96, 36 }, { 400, 16, 190, 36 }, { 250, 16, 140, 36 }, { 24, 60, 672, 36 }, 112 },
        // Narrower (the smallest window on a 1280 x 720 screen at 2x): Update all, which would cover the
        // lettering, joins the search field's row.
        { 576, 3, { 456, 16, 96, 36 }, { 256, 16, 190, 36 }, { 412, 60, 140, 36 }, { 24, 60, 378, 36 }, 112 },
        // Narrower than any window: the account button gets what is left, never a negative width.
        { 300, 2, { 180, 16, 96, 36 }, { 24, 16, 146, 36 }, { 136, 60, 140, 36 }, { 24, 60, 102, 36 }, 112 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " wide, " + juce::String (c.updates) + " updates");
        header.setUpdateAllCount (c.updates);
        EXPECT_EQ (header.heightFor (c.width), c.height);
        header.setBounds (0, 0, c.width, header.heightFor (c.width));
        header.resized();

        EXPECT_EQ (header.refreshButton.getBounds(), c.refresh);
        EXPECT_EQ (header.accountButton.getBounds(), c.account);
        EXPECT_EQ (header.updateAllButton.isVisible(), c.updates >= 2);

        if (c.updates >= 2)
        {
            EXPECT_EQ (header.updateAllButton.getButtonText(), "Update all (" + juce::String (c.updates) + ")");
            EXPECT_EQ (header.updateAllButton.getBounds(), c.updateAll);
        }

        EXPECT_EQ (header.search.getBounds(), c.search);
    }
}

TEST (Header, NothingIsDrawnUnderAButtonOfTheFirstRow)
{
    quifont::install();
    quiapp::AppLnF lnf;
    quiapp::Header header;
    header.setLookAndFeel (&lnf);
    header.accountButton.setButtonText (quiapp::Header::logInText());

    // The lettering ends before the first button of its row, whole words or none; the header's
    // own panel colour shows in the gap before each button.
    for (const auto width : { 1000, 720, 576, 420 })
    {
        SCOPED_TRACE (width);
        header.setUpdateAllCount (3);
        header.setBounds (0, 0, width, header.heightFor (width));
        const auto image = testsupport::render (header);
        int firstButton = width;

        for (auto* b : { &header.accountButton, &header.updateAllButton, &header.refreshButton })
            if (b->isVisible() && b->getY() < quiapp::Header::Layout::height)
                firstButton = juce::jmin (firstButton, b->getX());

        const auto letters = juce::Rectangle<int> (74, 16, juce::jmax (0, firstButton - 74), 36);

        for (int x = juce::jmax (74, firstButton - quiapp::Header::Layout::gap); x < firstButton; ++x)
        {
            for (int y = letters.getY(); y < letters.getBottom(); ++y)
                ASSERT_TRUE (testsupport::channelsWithin (image.getPixelAt (x, y), quiapp::col::panel, 4)) << "ink at " << x << ", " << y;
        }

        // At 1000 and 720 the whole lettering shows: white "QUILLANE" and the accent "AUDIO".
        const auto accent = testsupport::countPixelsNear (image, letters, quiapp::col::accent, 30);

        if (width >= 720)
        {
            EXPECT_GT (accent, 20);
        }
    }

    header.setLookAndFeel (nullptr);
}

TEST (Header, EscapeInTheSearchFieldClearsItAndTellsTheView)
{
    quiapp::Header header;
    juce::StringArray reported;
    header.onSearch = [&] (const juce::String& text) { reported.add (text); };

    // The editor reports changes and Escape through its message queue.
    header.search.setText ("glass", true);
    testsupport::pump (20);
    EXPECT_TRUE (header.search.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    testsupport::pump (20);
    EXPECT_EQ (header.search.getText(), "");
    EXPECT_EQ (reported, juce::StringArray ({ "glass", "" }));
}

// ---------------------------------------------------------------------------------------------
// Search

using Search = testsupport::ViewFixture;

TEST_F (Search, KeepsTheCardsWhoseNameOrDescriptionHoldsTheTextIgnoringCase)
{
    pointAtNothing();
    auto& v = openView();
    v.applyCatalogue (catalogueOf ({ product ("a", "Aurora Synth", "1.0", "x", "Warm pads."),
                                     product ("g", "Glass Verb", "1.0", "x", "A shimmering reverb."),
                                     product ("t", "Tidal Delay", "1.0", "x", "Tape echoes."),
                                     product ("q", "Quill Comp", "1.0", "x", "Bus glue.") }));
    v.setSize (1000, 680);

    struct Case
    {
        const char* text;
        juce::StringArray shown;
    };

    const Case cases[] = {
        { "", { "Aurora Synth", "Glass Verb", "Tidal Delay", "Quill Comp" } },
        { "glass", { "Glass Verb" } },
        { "VERB", { "Glass Verb" } }, // name and description both hold it: one card
        { "tape", { "Tidal Delay" } }, // description only
        { "u", { "Aurora Synth", "Quill Comp" } },
        { "l", { "Glass Verb", "Tidal Delay", "Quill Comp" } },
        { "nothing like it", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        v.setSearch (c.text);
        EXPECT_EQ (shownNames (v), c.shown);

        // The shown cards close up in the grid, two to a row, in catalogue order; the grid leaves the
        // scroll bar its 8 pixels, so a card is (1000 - 8 - 3 * 18) / 2 = 469 wide.
        int place = 0;

        for (auto* card : v.cards)
        {
            if (! card->isVisible())
                continue;

            EXPECT_EQ (card->getPosition(), juce::Point<int> (18 + (place % 2) * (469 + 18), 18 + (place / 2) * 218)) << card->state.item["name"].toString();
            ++place;
        }

        EXPECT_EQ (v.listContent.getHeight(), (c.shown.size() + 1) / 2 * 218 + 18);
    }
}

TEST_F (Search, IgnoresCaseInEveryScriptUnderTheCLocaleAndTheSpacesAroundTheText)
{
    // As the program starts: the C library's character types stay "C" unless a program asks.
    const juce::String previous (std::setlocale (LC_CTYPE, nullptr));
    ASSERT_NE (std::setlocale (LC_CTYPE, "C"), nullptr);

    pointAtNothing();
    auto& v = openView();

    struct Case
    {
        const char* name; // UTF-8
        const char* text;
        bool shown;
    };

    const Case cases[] = {
        { "Überdrive", "über", true },
        { "überdrive", "ÜBER", true },
        { "École Verb", "école", true },
        { "école verb", "ÉCOLE", true },
        { "Δelta Chorus", "δelta", true },
        { "δelta chorus", "ΔELTA", true },
        { "Tidal Delay", "delay ", true },
        { "Tidal Delay", "  tidal delay\t", true },
        { "Tidal Delay", "   ", true },
        // Letters stay apart from their accented kin, and inner spaces count.
        { "Überdrive", "uber", false },
        { "Tidal Delay", "tidal  delay", false },
    };

    for (const auto& c : cases)
    {
        const auto name = juce::String::fromUTF8 (c.name), text = juce::String::fromUTF8 (c.text);
        SCOPED_TRACE (name + " / \"" + text + "\"");
        v.applyCatalogue (catalogueOf ({ product ("p", name, "1.0", "x") }));
        v.setSearch (text);
        EXPECT_EQ (v.cards[0]->isVisible(), c.shown);
    }

    std::setlocale (LC_CTYPE, previous.toRawUTF8());
}

TEST_F (Search, WhileCardsAreHiddenTheFieldSaysHowManyShow)
{
    quifont::install();
    pointAtNothing();
    auto& v = openView();
    v.applyCatalogue (catalogueOf ({ product ("a", "Aurora Synth", "1.0", "x"), product ("g", "Glass Verb", "1.0", "x"),
                                     product ("s", "Spring Verb", "1.0", "x"), product ("t", "Tidal Delay", "1.0", "x") }));

    struct Case
    {
        int width;
        const char* text;
        juce::String note;
    };

    // In a narrow field the count alone; blank text filters nothing.
    const Case cases[] = {
        { 1000, "glass", "1 of 4 shown" },
        { 1000, "verb", "2 of 4 shown" },
        { 1000, "zither", "0 of 4 shown" },
        { 1000, "  ", "" },
        { 1000, "", "" },
        { 720, "verb", "2 of 4" },
        { 576, "verb", "2 of 4 shown" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " / \"" + c.text + "\"");
        v.setSize (c.width, 680);
        v.setSearch (c.text);
        auto& header = v.header;
        EXPECT_EQ (header.filterNote(), c.note);

        // In the accent colour at the field's right end, and the typed text stops short of it.
        const auto field = header.search.getBounds();
        const auto image = testsupport::render (header);
        const auto noteWidth = c.note.isEmpty() ? 0 : juce::Font (13.0f, juce::Font::bold).getStringWidth (c.note) + 24;
        EXPECT_EQ (testsupport::countPixelsNear (image, field.withTrimmedLeft (field.getWidth() - noteWidth), quiapp::col::accent, 40) > 20, c.note.isNotEmpty());
        EXPECT_GE (header.search.getBorder().getRight(), noteWidth - 2); // the widths are rounded apart
    }
}

TEST_F (Search, TheFilterHoldsAcrossRescansAndNewCatalogues)
{
    pointAtNothing();
    auto& v = openView();
    v.applyCatalogue (catalogueOf ({ product ("a", "Aurora Synth", "1.0", "x"), product ("g", "Glass Verb", "1.0", "x") }));
    v.header.search.setText ("verb", true);
    testsupport::pump (20);
    ASSERT_EQ (shownNames (v), juce::StringArray ({ "Glass Verb" }));

    installedFile ("a").getParentDirectory().createDirectory();
    installedFile ("a").replaceWithText ("1.0");
    v.refreshLocal();
    EXPECT_EQ (shownNames (v), juce::StringArray ({ "Glass Verb" }));

    // A new catalogue brings new cards, and the filter applies to them too.
    v.applyCatalogue (catalogueOf ({ product ("a", "Aurora Synth", "1.0", "x"), product ("s", "Spring Verb", "1.0", "x"),
                                     product ("g", "Glass Verb", "1.0", "x") }));
    EXPECT_EQ (shownNames (v), juce::StringArray ({ "Spring Verb", "Glass Verb" }));

    v.header.search.setText ({}, true);
    testsupport::pump (20);
    EXPECT_EQ (shownNames (v), juce::StringArray ({ "Aurora Synth", "Spring Verb", "Glass Verb" }));
}

TEST_F (Search, NoMatchSaysSoInTheDimColourInTheGrid)
{
    quifont::install();
    pointAtNothing();
    auto& v = openView();
    v.applyCatalogue (catalogueOf ({ product ("a", "Aurora Synth", "1.0", "x") }));
    v.setSize (1000, 680);

    // The card's own version line is dim too; with the card hidden, only the text is.
    const auto grid = v.listViewport.getBounds();
    const auto dimPixels = [&] { return testsupport::countPixelsNear (testsupport::render (v), grid, quiapp::col::textDim, 12); };
    const auto withCard = dimPixels();

    v.setSearch ("zither");
    const auto image = testsupport::render (v);
    EXPECT_GT (testsupport::countPixelsNear (image, grid, quiapp::col::textDim, 12), 50);

    // Centred: as wide as the text "No plug-ins match "zither"." in the plain 16-pixel font.
    const auto width = juce::Font (16.0f).getStringWidthFloat ("No plug-ins match \"zither\".");
    int left = grid.getRight(), right = grid.getX();

    for (int y = grid.getY(); y < grid.getBottom(); ++y)
        for (int x = grid.getX(); x < grid.getRight(); ++x)
            if (testsupport::channelsWithin (image.getPixelAt (x, y), quiapp::col::textDim, 40))
                left = juce::jmin (left, x), right = juce::jmax (right, x);

    EXPECT_NEAR (right - left, width, 6.0f);
    EXPECT_NEAR ((left + right) / 2, grid.getCentreX(), 4);

    v.setSearch ("aurora");
    EXPECT_EQ (dimPixels(), withCard);
}

// ---------------------------------------------------------------------------------------------
// Update all

namespace
{
class UpdateAll : public testing::Test
{
protected:
    testsupport::TempHome home;
    PackageStore store { home.home().getChildFile ("store") };
    juce::File installed = home.dataFolder().getChildFile ("Installed");
    std::unique_ptr<quiapp::AppView> view;

    void SetUp() override { home.pointStoreAt (store.server.baseUrl()); }
    void TearDown() override { view.reset(); }

    // A zip whose install.sh copies the bundle <name>.vst3 into ~/.vst3.
    juce::String plugin (const juce::String& name)
    {
        const auto script = juce::File (QUILLANE_SOURCE_DIR).getChildFile ("localstore/packages/plugin-install.sh").loadFileAsString();
        writeZip (store.folder.getChildFile (name + ".zip"), { { "install.sh", script.toStdString() },
                                                               { name + ".vst3/Contents/x86_64-linux/" + name + ".so", "binary" } });
        return store.url ("/packages/" + name + ".zip");
    }

    void installedAt (const juce::String& id, const juce::String& version)
    {
        writeFile (installed.getChildFile (id + ".txt"), version);
    }

    void openView (const juce::Array<juce::var>& items)
    {
        store.server.setCatalogue (juce::JSON::toString (catalogueOf (items)).toStdString());
        view = std::make_unique<quiapp::AppView>();
        view->systemPluginFolder = home.home().getChildFile ("system-vst3");
        view->installerWaitMs = 10000;
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products.size() == items.size() && view->statusText.isEmpty(); }, 5000));
    }

    bool anyBusy() const
    {
        for (const auto& p : view->products)
            if (p.busyText.isNotEmpty())
                return true;

        return false;
    }

    juce::String version (const juce::String& id) const { return installed.getChildFile (id + ".txt").loadFileAsString(); }
};
} // namespace

TEST_F (UpdateAll, UpdatesEveryInstalledPluginWithAnUpdateInCardOrderAndNothingElse)
{
    installedAt ("a", "1.0.0");
    installedAt ("c", "1.0.0");
    installedAt ("d", "2.0.0");
    installedAt ("n", "1.0.0");
    openView ({ product ("a", "Alpha", "2.0.0", plugin ("Alpha")),
                product ("b", "Beta", "2.0.0", plugin ("Beta")), // not installed
                product ("c", "Gamma", "2.0.0", plugin ("Gamma")),
                product ("d", "Delta", "2.0.0", plugin ("Delta")), // up to date
                product ("n", "Nodownload", "2.0.0", {}) }); // an update, but nothing to fetch

    auto& button = view->header.updateAllButton;
    ASSERT_TRUE (button.isVisible());
    EXPECT_EQ (button.getButtonText(), "Update all (2)");

    button.triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return anyBusy(); }, 2000));
    EXPECT_TRUE (button.isVisible());
    EXPECT_EQ (button.getButtonText(), "Cancel all") << "while the updates run, the button stops them";
    EXPECT_EQ (view->products[0].busyText.isNotEmpty(), true);
    EXPECT_EQ (view->products[2].busyText.isNotEmpty(), true);
    EXPECT_EQ (view->products[1].busyText, "");

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! anyBusy() && view->pool.getNumJobs() == 0; }, 30000));
    testsupport::pump (50);

    EXPECT_EQ (view->statusText, "2 plug-ins updated.");
    EXPECT_FALSE (view->statusIsError);
    EXPECT_EQ (version ("a"), "2.0.0");
    EXPECT_EQ (version ("c"), "2.0.0");
    EXPECT_EQ (version ("d"), "2.0.0");
    EXPECT_EQ (version ("n"), "1.0.0");
    EXPECT_FALSE (installed.getChildFile ("b.txt").exists());
    EXPECT_FALSE (home.home().getChildFile (".vst3/Beta.vst3").exists());
    EXPECT_FALSE (button.isVisible());

    // The store was asked for the two packages in card order, and for no other.
    EXPECT_EQ (store.countRequests ("/packages/Alpha.zip"), 1);
    EXPECT_EQ (store.countRequests ("/packages/Gamma.zip"), 1);
    EXPECT_EQ (store.countRequests ("/packages/Beta.zip"), 0);
}

TEST_F (UpdateAll, OneUpdateOrOneAlreadyRunningLeavesTooFewForTheButton)
{
    installedAt ("a", "1.0.0");
    installedAt ("b", "1.0.0");
    openView ({ product ("a", "Alpha", "2.0.0", plugin ("Alpha")), product ("b", "Beta", "1.0.0", plugin ("Beta")),
                product ("c", "Gamma", "2.0.0", plugin ("Gamma")) });

    // One update: no button, and asking anyway does nothing.
    EXPECT_FALSE (view->header.updateAllButton.isVisible());
    view->updateAll();
    EXPECT_FALSE (anyBusy());

    // Three, one of them under way already: two left to offer.
    installedAt ("b", "0.5.0");
    installedAt ("c", "1.0.0");
    view->refreshLocal();
    EXPECT_EQ (view->header.updateAllButton.getButtonText(), "Update all (3)");
    view->install (0);
    EXPECT_EQ (view->header.updateAllButton.getButtonText(), "Update all (2)");

    view->updateAll();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! anyBusy() && view->pool.getNumJobs() == 0; }, 30000));
    testsupport::pump (50);
    EXPECT_EQ (view->statusText, "2 plug-ins updated.");
    EXPECT_EQ (store.countRequests ("/packages/Alpha.zip"), 1);
}

TEST_F (UpdateAll, TheEndStatusNamesTheFirstErrorAndHowManyWereUpdated)
{
    // Not part of the run: an install asked for before it, which fails and ends first.
    writeFile (store.folder.getChildFile ("Empty.sh"), "exit 0\n");
    installedAt ("a", "1.0.0");
    installedAt ("e1", "1.0.0");
    installedAt ("c", "1.0.0");
    installedAt ("e2", "1.0.0");
    openView ({ product ("o", "Other", "1.0.0", store.url ("/packages/Missing-other.zip")),
                product ("a", "Alpha", "2.0.0", plugin ("Alpha")),
                product ("e1", "Broken One", "2.0.0", store.url ("/packages/Missing.zip")),
                product ("c", "Gamma", "2.0.0", plugin ("Gamma")),
                product ("e2", "Broken Two", "2.0.0", store.url ("/packages/Empty.sh")) });

    view->install (0);
    view->updateAll();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! anyBusy() && view->pool.getNumJobs() == 0; }, 30000));
    testsupport::pump (50);

    EXPECT_TRUE (view->statusIsError);
    EXPECT_EQ (view->statusText, "2 of 4 updated - Broken One: Download failed (404).");
    EXPECT_FALSE (view->statusText.contains ("Broken Two")) << view->statusText;

    // Every failure, whole, behind "Details...".
    EXPECT_TRUE (view->detailsButton.isVisible());
    EXPECT_EQ (view->statusDetails, "Broken One: Download failed (404).\n\nBroken Two: The installer finished, but no Broken Two.vst3 arrived in ~/.vst3.");
    EXPECT_EQ (version ("a"), "2.0.0");
    EXPECT_EQ (version ("e1"), "1.0.0");
    EXPECT_EQ (version ("e2"), "1.0.0");

    // The failed ones are still out of date, so the button offers them again.
    EXPECT_EQ (view->header.updateAllButton.getButtonText(), "Update all (2)");
    EXPECT_TRUE (view->header.updateAllButton.isVisible());
}

TEST_F (UpdateAll, APlugInThatCannotRunHereCountsAsNotUpdatedWithItsReason)
{
    const auto& elf = installtest::elfFixtures();
    ASSERT_FALSE (elf.needsGlibc.empty()) << "the fixtures need cc";

    const auto script = juce::File (QUILLANE_SOURCE_DIR).getChildFile ("localstore/packages/plugin-install.sh").loadFileAsString();
    writeZip (store.folder.getChildFile ("Alpha.zip"), { { "install.sh", script.toStdString() },
                                                         { "Alpha.vst3/Contents/x86_64-linux/Alpha.so", elf.needsGlibc } });
    installedAt ("a", "1.0.0");
    installedAt ("c", "1.0.0");
    openView ({ product ("a", "Alpha", "2.0.0", store.url ("/packages/Alpha.zip")), product ("c", "Gamma", "2.0.0", plugin ("Gamma")) });

    view->updateAll();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! anyBusy() && view->pool.getNumJobs() == 0; }, 30000));
    testsupport::pump (50);

    EXPECT_EQ (view->statusText, "1 of 2 updated - Alpha: This plug-in needs a newer system (GNU C library 9.99; this computer has "
                                     + quiapp::thisSystem().glibcVersion + ").");
    EXPECT_TRUE (view->statusIsError);
    EXPECT_EQ (version ("a"), "1.0.0");
    EXPECT_EQ (version ("c"), "2.0.0");
    EXPECT_EQ (view->cards[0]->installButton.getButtonText(), "Update to 2.0.0");
    EXPECT_FALSE (home.home().getChildFile (".vst3/Alpha.vst3").exists());
}

TEST_F (UpdateAll, CancelledUpdatesEndTheRunWhetherTheyWaitedOrRan)
{
    const installtest::SilentServer silent;
    installedAt ("a", "1.0.0");
    installedAt ("c", "1.0.0");
    openView ({ product ("a", "Alpha", "2.0.0", silent.url ("/Alpha.zip")), product ("c", "Gamma", "2.0.0", plugin ("Gamma")) });

    view->updateAll();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return anyBusy(); }, 2000));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == "Updating 1 of 2: Alpha..."; }, 2000)) << view->statusText;

    // Gamma waits behind Alpha's silent server: dropped, it never reaches the store.
    view->cards[1]->installButton.triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == "Gamma: Cancelled."; }, 2000));
    EXPECT_TRUE (view->updateAllRun.has_value()) << "the run ended while Alpha still runs";

    view->cards[0]->installButton.triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! anyBusy() && view->pool.getNumJobs() == 0; }, 5000));
    testsupport::pump (50);

    // A cancel is no failure: nothing is named, in red or behind "Details...".
    EXPECT_EQ (view->statusText, "0 of 2 updated.");
    EXPECT_FALSE (view->statusIsError);
    EXPECT_EQ (view->statusDetails, "");
    EXPECT_EQ (store.countRequests ("/packages/Gamma.zip"), 0);
    EXPECT_EQ (version ("a"), "1.0.0");
    EXPECT_EQ (view->header.updateAllButton.getButtonText(), "Update all (2)");
    EXPECT_TRUE (view->header.updateAllButton.isVisible());
}

// ---------------------------------------------------------------------------------------------
// Keys

using Keys = testsupport::ViewFixture;

TEST_F (Keys, CtrlRAndF5RefreshUnlessTheSheetIsOpen)
{
    pointAtNothing();
    auto& v = openView();

    for (const auto& key : { juce::KeyPress ('r', juce::ModifierKeys::ctrlModifier, 0), juce::KeyPress (juce::KeyPress::F5Key) })
    {
        SCOPED_TRACE (key.getTextDescription());
        v.setStatus ({}, false);
        EXPECT_TRUE (v.handleKey (key));
        EXPECT_EQ (v.statusText, "Looking for plug-ins and updates...");
        waitForFetch();

        v.setStatus ({}, false);
        v.sheet.setVisible (true);
        EXPECT_FALSE (v.handleKey (key));
        EXPECT_EQ (v.statusText, "");
        v.sheet.setVisible (false);
    }

    EXPECT_FALSE (v.handleKey (juce::KeyPress ('r')));
}

TEST_F (Keys, AFocusedCardOutsideTheVisibleGridIsScrolledIntoView)
{
    pointAtNothing();
    auto& v = openView();
    juce::Array<juce::var> items;

    for (int i = 0; i < 12; ++i)
        items.add (product ("p" + juce::String (i), "Product " + juce::String (i), "1.0", "x"));

    v.applyCatalogue (catalogueOf (items));
    v.setSize (1000, 680);
    const auto visibleHeight = v.listViewport.getViewHeight();

    // Row 4 (cards 8 and 9) lies below the visible part: it scrolls up to end a margin above the bottom.
    v.scrollIntoView (v.cards[9]->moreButton);
    EXPECT_EQ (v.listViewport.getViewPositionY(), v.cards[9]->getBottom() + 18 - visibleHeight);

    // A card already in sight moves nothing; one above it comes down to a margin from the top.
    const auto y = v.listViewport.getViewPositionY();
    v.scrollIntoView (v.cards[8]->installButton);
    EXPECT_EQ (v.listViewport.getViewPositionY(), y);
    v.scrollIntoView (v.cards[1]->installButton);
    EXPECT_EQ (v.listViewport.getViewPositionY(), 0);

    // Header controls are not in the grid.
    v.listViewport.setViewPosition (0, 300);
    v.scrollIntoView (v.header.refreshButton);
    EXPECT_EQ (v.listViewport.getViewPositionY(), 300);
}

TEST_F (UpdateAll, TheStatusLineShowsHowManyBytesOfTheRunningUpdateAreHere)
{
    std::string noise (3000000, '\0');
    juce::Random random (25);

    for (auto& c : noise)
        c = (char) random.nextInt (256);

    writeZip (store.folder.getChildFile ("Alpha.zip"), { { "install.sh", "exit 0\n" }, { "noise.bin", noise } });
    const auto total = quiapp::downloadedText (0, store.folder.getChildFile ("Alpha.zip").getSize()).fromFirstOccurrenceOf (" of ", true, false);
    installedAt ("a", "1.0.0");
    installedAt ("b", "1.0.0");
    openView ({ product ("a", "Alpha", "2.0.0", store.url ("/slow/Alpha.zip")), product ("b", "Beta", "2.0.0", plugin ("Beta")) });

    view->updateAll();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText.startsWith ("Updating 1 of 2: Alpha - ") && view->statusText.endsWith (total)
                                                      && ! view->statusText.startsWith ("Updating 1 of 2: Alpha - 0.0 of"); },
                                         10000))
        << view->statusText;

    view->header.updateAllButton.triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! anyBusy() && view->pool.getNumJobs() == 0; }, 5000));
}

TEST_F (UpdateAll, TheStatusLineCountsTheRunAndCancelAllStopsWhatWaitsAndTheDownload)
{
    const installtest::SilentServer silent;
    const auto slowInstaller = [this] (const juce::String& name) {
        writeZip (store.folder.getChildFile (name + ".zip"), { { "install.sh", "sleep 1\nexit 1\n" } });
        return store.url ("/packages/" + name + ".zip");
    };

    installedAt ("a", "1.0.0");
    installedAt ("b", "1.0.0");
    installedAt ("c", "1.0.0");
    openView ({ product ("a", "Alpha", "2.0.0", slowInstaller ("Alpha")), product ("b", "Beta", "2.0.0", silent.url ("/Beta.zip")),
                product ("c", "Gamma", "2.0.0", plugin ("Gamma")) });

    auto& button = view->header.updateAllButton;
    button.triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return button.getButtonText() == "Cancel all"; }, 2000));

    // Each update in turn names itself, with where the run stands.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == "Updating 1 of 3: Alpha - installing..."; }, 10000)) << view->statusText;
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText.startsWith ("Updating 2 of 3: Beta"); }, 10000)) << view->statusText;

    // Beta's download waits for a server that never answers: Cancel all stops it and drops Gamma,
    // and the button keeps the focus it had.
    button.triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! anyBusy() && view->pool.getNumJobs() == 0; }, 5000));
    testsupport::pump (50);
    EXPECT_EQ (store.countRequests ("/packages/Gamma.zip"), 0);
    // Cancel all is no failure: the ordinary colour, and only the update that failed by itself
    // behind "Details...", not the one stopped nor the one that only waited.
    EXPECT_EQ (view->statusText, "Update all cancelled - 0 of 3 updated.");
    EXPECT_FALSE (view->statusIsError);
    EXPECT_TRUE (view->statusDetails.startsWith ("Alpha: The installer failed")) << view->statusDetails;
    EXPECT_FALSE (view->statusDetails.contains ("Beta")) << view->statusDetails;
    EXPECT_FALSE (view->statusDetails.contains ("Gamma")) << view->statusDetails;
    EXPECT_EQ (button.getButtonText(), "Update all (3)");
}
