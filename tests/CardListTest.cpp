#include "ViewFixture.h"

#include <sys/stat.h>

#include <vector>

namespace
{
using CardList = testsupport::ViewFixture;

juce::var catalogueOf (std::initializer_list<const char*> ids)
{
    juce::Array<juce::var> products;

    for (const auto* id : ids)
        products.add (juce::JSON::parse (juce::String (R"({"id": "ID", "version": "3.0.0", "downloads": {"linux": "x"}})").replace ("ID", id)));

    auto catalogue = juce::var (new juce::DynamicObject());
    catalogue.getDynamicObject()->setProperty ("products", products);
    return catalogue;
}

TEST_F (CardList, InstalledVersionFileRules)
{
    pointAtNothing();
    auto& v = openView();
    v.applyCatalogue (catalogueOf ({ "trimmed", "blank", "missing", "folder", "current", "~home", "linked", "pipe" }));

    installedFile ("trimmed").getParentDirectory().createDirectory();
    installedFile ("trimmed").replaceWithText ("  2.1.0\n");
    installedFile ("blank").replaceWithText (" \n\t");
    installedFile ("folder").createDirectory();
    installedFile ("current").replaceWithText ("3.0.0");

    // A link to a version file counts like the file; a pipe of that name must not stall the scan.
    const auto elsewhere = home.home().getChildFile ("kept.txt");
    elsewhere.replaceWithText ("1.5.0");
    ASSERT_TRUE (elsewhere.createSymbolicLink (installedFile ("linked"), true));
    ASSERT_EQ (mkfifo (installedFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    v.refreshLocal();

    // "~home" would name a file outside the folder, so it was dropped.
    EXPECT_EQ (productIds(), juce::StringArray ({ "trimmed", "blank", "missing", "folder", "current", "linked", "pipe" }));
    EXPECT_EQ (v.products[0].installedVersion, "2.1.0");
    EXPECT_EQ (v.products[1].installedVersion, "");
    EXPECT_EQ (v.products[2].installedVersion, "");
    EXPECT_EQ (v.products[3].installedVersion, "");
    EXPECT_EQ (v.products[5].installedVersion, "1.5.0");
    EXPECT_EQ (v.products[6].installedVersion, "");
    EXPECT_EQ (v.cards[0]->installButton.getButtonText(), "Update to 3.0.0");
    EXPECT_EQ (v.cards[4]->installButton.getButtonText(), "Installed");

    // Read afresh on every call.
    installedFile ("trimmed").deleteFile();
    installedFile ("missing").replaceWithText ("1.0");
    v.refreshLocal();
    EXPECT_EQ (v.products[0].installedVersion, "");
    EXPECT_EQ (v.products[2].installedVersion, "1.0");
    EXPECT_EQ (v.cards[0]->installButton.getButtonText(), "Install");
}

TEST_F (CardList, CardsAreReusedWhenTheListShrinksAndGrows)
{
    pointAtNothing();
    auto& v = openView();
    v.setSize (1000, 680);

    v.applyCatalogue (catalogueOf ({ "a", "b", "c", "d", "e" }));
    ASSERT_EQ (v.cards.size(), 5);
    const juce::Array<quiapp::ProductCard*> before { v.cards.getRawDataPointer(), 3 };

    v.applyCatalogue (catalogueOf ({ "x", "y", "z" }));
    ASSERT_EQ (v.cards.size(), 3);

    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ (v.cards[j], before[j]);
        EXPECT_EQ (v.cards[j]->state.item["id"].toString(), productIds()[j]);
        EXPECT_EQ (v.cards[j]->getParentComponent(), &v.listContent);
    }

    EXPECT_EQ (v.listContent.getNumChildComponents(), 3);
    EXPECT_EQ (v.listContent.getHeight(), 2 * 218 + 18);

    v.applyCatalogue (catalogueOf ({ "x", "y", "z", "w" }));
    ASSERT_EQ (v.cards.size(), 4);
    EXPECT_EQ (v.cards[2], before[2]);
    EXPECT_TRUE (v.cards[3]->isVisible());
    EXPECT_EQ (v.cards[3]->state.item["id"].toString(), "w");
    EXPECT_EQ (v.listContent.getNumChildComponents(), 4);

    v.applyCatalogue (catalogueOf ({}));
    EXPECT_TRUE (v.cards.isEmpty());
    EXPECT_EQ (v.listContent.getNumChildComponents(), 0);
}

TEST_F (CardList, AClickAfterTheProductLeftDoesNothing)
{
    pointAtNothing();
    auto& v = openView();
    v.applyCatalogue (catalogueOf ({ "a", "b" }));

    auto staleInstall = v.cards[1]->onInstall;
    auto staleMore = v.cards[1]->onMore;

    v.applyCatalogue (catalogueOf ({ "c" }));
    const auto status = v.statusText;

    staleInstall();
    staleMore();
    testsupport::pump (50);

    EXPECT_EQ (v.products[0].busyText, "");
    EXPECT_FALSE (v.progressBar.isVisible());
    EXPECT_EQ (v.statusText, status);
    EXPECT_EQ (v.pool.getNumJobs(), 0);
}

TEST_F (CardList, CardsKeepTheirPlaceWhenTheScrollBarAppears)
{
    pointAtNothing();
    auto& v = openView();

    // Right edge of the rightmost card in the view's coordinates: the list's width less the 8-pixel
    // scroll bar and the 18-pixel margin, give or take the rounding of two columns.
    struct Case
    {
        int width, columns, right;
    };

    const Case cases[] = { { 700, 1, 674 }, { 888, 1, 862 }, { 889, 2, 862 }, { 1000, 2, 974 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " wide");
        v.setSize (c.width, 680);
        std::vector<juce::Rectangle<int>> placed[2]; // with 2 products, with 8

        for (const auto count : { 2, 8 })
        {
            SCOPED_TRACE (juce::String (count) + " products");
            v.applyCatalogue (count == 2 ? catalogueOf ({ "a", "b" }) : catalogueOf ({ "a", "b", "c", "d", "e", "f", "g", "h" }));
            ASSERT_EQ (v.cards.size(), count);
            EXPECT_EQ (v.listViewport.getVerticalScrollBar().isVisible(), count == 8);

            // Never wider than what shows beside the scroll bar: the list does not scroll sideways.
            EXPECT_LE (v.listContent.getWidth(), v.listViewport.getMaximumVisibleWidth());
            EXPECT_FALSE (v.listViewport.getHorizontalScrollBar().isVisible());

            auto& rects = placed[count == 2 ? 0 : 1];
            int rightmost = 0;

            for (auto* card : v.cards)
            {
                rects.push_back (v.getLocalArea (card, card->getLocalBounds()));
                rightmost = juce::jmax (rightmost, rects.back().getRight());
            }

            EXPECT_EQ (rightmost, c.right);
            EXPECT_EQ (rects[1].getX() != rects[0].getX(), c.columns == 2);
        }

        // The first two cards sit exactly where they sat before the list could scroll.
        ASSERT_GE (placed[1].size(), 2u);
        EXPECT_EQ (placed[1][0].toString(), placed[0][0].toString());
        EXPECT_EQ (placed[1][1].toString(), placed[0][1].toString());
    }
}

TEST_F (CardList, HeaderButtonTexts)
{
    pointAtNothing();
    auto& v = openView();

    v.account.email = "ann@example.org";
    v.account.token = "";
    v.refreshLocal();
    EXPECT_EQ (v.header.accountButton.getButtonText(), "Log in  /  Quillane ID");

    v.account.token = "t";
    v.refreshLocal();
    EXPECT_EQ (v.header.accountButton.getButtonText(), "ann@example.org");
}
} // namespace

namespace
{
// Hooked into the view, it hears every repaint that the view or one of its children asks for, and
// none that the window system makes by itself (as when another program's window uncovers the view).
struct RepaintCounter final : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return counted(); }
    bool invalidate (const juce::Rectangle<int>&) override { return counted(); }
    void releaseResources() override {}

    bool counted()
    {
        ++repaints;
        return true; // and the repaint goes on as usual
    }

    int repaints = 0;
};
} // namespace

TEST_F (CardList, ARescanRepaintsOnlyWhenWhatItShowsChanged)
{
    pointAtNothing();
    auto& v = openView();
    v.applyCatalogue (catalogueOf ({ "a", "b" }));
    v.setSize (600, 400);
    v.setVisible (true);
    auto* counter = new RepaintCounter();
    v.setCachedComponentImage (counter);

    // The counter hears the view, or every zero below would mean nothing.
    v.header.repaint();
    ASSERT_GT (counter->repaints, 0);

    // Waits until the view has asked for no repaint for a while, so that nothing a step before still
    // had coming is counted.
    const auto idle = [&] {
        return testsupport::pumpUntil ([&] {
            counter->repaints = 0;
            testsupport::pump (300);
            return counter->repaints == 0;
        },
                                       20000);
    };

    struct Change
    {
        const char* name;
        std::function<void()> make;
    };

    const Change changes[] = {
        { "a version file appears", [&] {
             installedFile ("a").getParentDirectory().createDirectory();
             installedFile ("a").replaceWithText ("3.0.0");
         } },
        { "a version file changes", [&] { installedFile ("a").replaceWithText ("2.0.0"); } },
        { "a job's busy line", [&] { v.products.getReference (1).busyText = "Installing..."; } },
        { "logged in", [&] {
             v.account.email = "ann@example.org";
             v.account.token = "t";
         } },
        { "an app update", [&] {
             v.appUpdateAvailable = true;
             v.latestAppVersion = "9.0.0";
         } },
        { "another offered app version", [&] { v.latestAppVersion = "9.1.0"; } },
    };

    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);

        // Nothing changed since the last rescan: nothing is laid out or repainted.
        v.refreshLocal();
        ASSERT_TRUE (idle()) << "the view keeps repainting";
        counter->repaints = 0;
        v.refreshLocal();
        v.refreshLocal();
        testsupport::pump (200);
        EXPECT_EQ (counter->repaints, 0);

        c.make();
        v.refreshLocal();
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return counter->repaints > 0; }, 2000));
    }

    EXPECT_EQ (v.cards[0]->installButton.getButtonText(), "Update to 3.0.0");
    EXPECT_EQ (v.cards[1]->state.busyText, "Installing...");
    EXPECT_EQ (v.header.accountButton.getButtonText(), "ann@example.org");
    EXPECT_TRUE (v.updateButton.isVisible());
    EXPECT_EQ (v.updateButton.getButtonText(), "Update app to 9.1.0");
    EXPECT_FALSE (v.bannerArea.isEmpty());
}
