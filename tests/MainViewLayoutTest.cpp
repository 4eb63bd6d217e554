/*
 * Checks where the main view puts its parts and what it paints, by exact pixel numbers. Every test
 * starts from a new view with its own home. The layout tests set a size or a field by hand, call
 * resized() and compare bounds; the painting tests render the view into an image and count pixels
 * near a palette colour inside a rectangle. An image is a snapshot, so a test renders again after
 * each change it wants to see. The last test also runs the message loop, first against a closed
 * store address and then against a local server.
 */
#include "TestSupport.h"
#include "app/AppView.h"
#include "localstore/StoreServer.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

using juce::Rectangle;

namespace
{
// Nothing listens on port 1 of the loopback address: the view's first catalogue fetch fails at once.
constexpr auto closedStore = "http://127.0.0.1:1";

// Members are destroyed in reverse order, so the view goes before the home it was made with.
struct MainView : public testing::Test
{
    // The body runs after both member initialisers, so the view already exists when the store
    // address is set.
    MainView() { home.pointStoreAt (closedStore); }

    // add() hands back the pointer it was given: view->cards owns each card, listContent is merely
    // its parent, and clearing the array deletes the cards.
    void addCards (int n)
    {
        for (int i = 0; i < n; ++i)
            view->listContent.addAndMakeVisible (view->cards.add (new quiapp::ProductCard()));
    }

    testsupport::TempHome home;
    std::unique_ptr<quiapp::AppView> view = std::make_unique<quiapp::AppView>();
};

// For flat areas. The tolerance of 2 leaves room for rounding when colours are blended.
bool near (juce::Colour a, juce::Colour b)
{
    return testsupport::channelsWithin (a, b, 2);
}

// For lettering. Glyph edges blend into the background, so callers ask for a minimum count instead
// of an exact one, or for 0 where the colour must not appear.
int countNear (const juce::Image& image, Rectangle<int> area, juce::Colour colour)
{
    return testsupport::countPixelsNear (image, area, colour, 12);
}
} // namespace

TEST_F (MainView, StartsAt1000By680WithTheRefreshButtonAndHiddenExtras)
{
    EXPECT_EQ (view->getBounds(), Rectangle<int> (0, 0, 1000, 680));
    EXPECT_EQ (view->header.refreshButton.getButtonText(), "Refresh");
    EXPECT_EQ (view->header.refreshButton.getTooltip(), "Look for new plug-ins and updates");
    EXPECT_EQ (view->header.search.getTextToShowWhenEmpty(), "Search plug-ins");
    EXPECT_FALSE (view->header.updateAllButton.isVisible());
    // A property that was never set reads as a void var, which converts to false, so this fails if
    // the flag is missing.
    EXPECT_TRUE ((bool) view->header.updateAllButton.getProperties()["primary"]);
    EXPECT_TRUE ((bool) view->updateButton.getProperties()["primary"]);
    EXPECT_FALSE (view->progressBar.isVisible());
    EXPECT_FALSE (view->sheet.isVisible());
    EXPECT_EQ (&view->getLookAndFeel(), &view->lnf);
    EXPECT_TRUE (view->header.logo.isValid());

    // The sheet covers everything the view owns; only the tooltip window may float above it.
    const auto sheetIndex = view->getIndexOfChildComponent (&view->sheet);

    // Children are ordered from back to front, so the indices after the sheet's are the components
    // drawn above it.
    for (int i = sheetIndex + 1; i < view->getNumChildComponents(); ++i)
        EXPECT_NE (dynamic_cast<juce::TooltipWindow*> (view->getChildComponent (i)), nullptr);
}

TEST_F (MainView, StripsAndButtonsFollowTheViewSize)
{
    struct Case
    {
        int w, h;
        bool update;
        Rectangle<int> header, refresh, account, banner, updateButton, status, progress, list;
    };

    // At 1000 x 680 the header takes 68 pixels and the status strip 44, leaving the list 680 - 68
    // - 44 = 568; the banner takes 48 more, leaving 520. Buttons end 24 pixels from the right
    // edge: refresh starts at 1000 - 24 - 96 = 880, and the account button ends 10 before that, at
    // 870.
    const Case cases[] = {
        { 1000, 680, false, { 0, 0, 1000, 68 }, { 880, 16, 96, 36 }, { 680, 16, 190, 36 }, {}, {}, { 0, 636, 1000, 44 }, { 756, 651, 220, 14 }, { 0, 68, 1000, 568 } },
        { 1000, 680, true, { 0, 0, 1000, 68 }, { 880, 16, 96, 36 }, { 680, 16, 190, 36 }, { 0, 68, 1000, 48 }, { 786, 76, 190, 32 }, { 0, 636, 1000, 44 }, { 756, 651, 220, 14 }, { 0, 116, 1000, 520 } },
        { 720, 520, true, { 0, 0, 720, 68 }, { 600, 16, 96, 36 }, { 400, 16, 190, 36 }, { 0, 68, 720, 48 }, { 506, 76, 190, 32 }, { 0, 476, 720, 44 }, { 476, 491, 220, 14 }, { 0, 116, 720, 360 } },
        // Too small for everything: strips get what is left, never a negative size.
        // The header, wanting a second row at this width, takes all of it.
        { 300, 100, true, { 0, 0, 300, 100 }, { 180, 16, 96, 36 }, { 24, 16, 146, 36 }, { 0, 100, 300, 0 }, { 86, 108, 190, 0 }, { 0, 100, 300, 0 }, { 56, 115, 220, 0 }, { 0, 100, 300, 0 } },
        { 100, 40, false, { 0, 0, 100, 40 }, { 24, 16, 52, 8 }, { 24, 16, 0, 8 }, {}, {}, { 0, 40, 100, 0 }, { 24, 55, 52, 0 }, { 0, 40, 100, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + (c.update ? " with update" : ""));
        view->appUpdateAvailable = c.update;
        // Cleared so that a case without a banner compares against an empty rectangle and not
        // against bounds left by the case before it.
        view->updateButton.setBounds ({});
        view->setSize (c.w, c.h);
        // setSize() does nothing when the size stays the same, as between the first two cases, so
        // the layout is asked for directly.
        view->resized();

        EXPECT_EQ (view->header.getBounds(), c.header);
        EXPECT_EQ (view->header.refreshButton.getBounds(), c.refresh);
        EXPECT_EQ (view->header.accountButton.getBounds(), c.account);
        EXPECT_EQ (view->bannerArea, c.banner);
        EXPECT_EQ (view->updateButton.getBounds(), c.updateButton);
        EXPECT_EQ (view->statusArea, c.status);
        EXPECT_EQ (view->progressBar.getBounds(), c.progress);
        EXPECT_EQ (view->listViewport.getBounds(), c.list);
        EXPECT_EQ (view->sheet.getBounds(), Rectangle<int> (0, 0, c.w, c.h));
    }
}

TEST_F (MainView, CardsFillOneColumnUpTo880PixelsAndTwoAbove)
{
    // The grid's width is the list's less the scroll bar, which it always leaves room for.
    ASSERT_EQ (view->listViewport.getScrollBarThickness(), 8);

    struct Case
    {
        int width, cards;
        std::vector<Rectangle<int>> bounds;
        int contentWidth, contentHeight;
    };

    // The margins and gaps are 18 pixels. A list 888 wide leaves 880 for the grid: one column of
    // 880 - 36 = 844. At 889 the grid has 881, so two columns share 881 - 54 = 827, rounded down
    // to 413 each, the second starting at 18 + 413 + 18 = 449. Two rows are 18 + 200 + 18 + 200 +
    // 18 = 454 high; no cards leave one margin of 18.
    const Case cases[] = {
        { 1000, 0, {}, 992, 18 },
        { 888, 2, { { 18, 18, 844, 200 }, { 18, 236, 844, 200 } }, 880, 454 },
        { 889, 2, { { 18, 18, 413, 200 }, { 449, 18, 413, 200 } }, 881, 236 },
        { 1000, 3, { { 18, 18, 469, 200 }, { 505, 18, 469, 200 }, { 18, 236, 469, 200 } }, 992, 454 },
        // Narrower than the scroll bar: nothing gets a negative width.
        { 5, 1, { { 18, 18, 0, 200 } }, 0, 236 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.cards) + " cards, " + juce::String (c.width) + " wide");
        view->cards.clear();
        addCards (c.cards);
        view->setSize (c.width, 680);
        // Needed for new cards to be placed even when the width has not changed, as in the first
        // case.
        view->resized();

        // Stops here on a mismatch, because the loop below indexes bounds by card number.
        ASSERT_EQ (view->cards.size(), (int) c.bounds.size());

        for (int i = 0; i < view->cards.size(); ++i)
            EXPECT_EQ (view->cards[i]->getBounds(), c.bounds[(size_t) i]) << "card " << i;

        EXPECT_EQ (view->listContent.getWidth(), c.contentWidth);
        EXPECT_EQ (view->listContent.getHeight(), c.contentHeight);
    }
}

TEST_F (MainView, ALongAccountTextWidensItsButtonUpToTheRefreshGap)
{
    // Installed before anything is measured, so that the button's width and the width computed
    // below come from the same fonts.
    quifont::install();

    struct Case
    {
        juce::String text;
        int minWidth, maxWidth;
    };

    // The button may grow from 190 up to 846, the space between the left margin of 24 and x = 870,
    // which is 10 pixels before the refresh button at 880. The third text has to land strictly
    // between the two limits.
    const Case cases[] = {
        { "", 190, 190 },
        { "Log in", 190, 190 },
        { "someone.with.a.rather.long.name@example-company.com", 191, 845 },
        { juce::String::repeatedString ("much-too-long", 40), 846, 846 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        view->header.accountButton.setButtonText (c.text);
        view->setSize (1000, 680);
        // The view is already 1000 x 680, so setSize() alone would not lay out the header for the
        // new text.
        view->header.resized();

        const auto b = view->header.accountButton.getBounds();
        EXPECT_GE (b.getWidth(), c.minWidth);
        EXPECT_LE (b.getWidth(), c.maxWidth);
        EXPECT_EQ (b.getRight(), view->header.refreshButton.getX() - 10);
        EXPECT_GE (b.getX(), 24);

        // True for the third case alone; the others sit at a limit, where the width no longer
        // follows the text.
        if (c.minWidth > 190 && c.maxWidth < 846)
        {
            // The text plus 18 pixels of room on each side.
            const auto textWidth = juce::Font (15.0f, juce::Font::bold).getStringWidthFloat (c.text);
            EXPECT_NEAR (b.getWidth(), textWidth + 36.0f, 1.5f);
        }
    }
}

TEST_F (MainView, PaintsStripsLetteringAndTheStatusLine)
{
    using namespace quiapp;
    quifont::install();

    auto image = testsupport::render (*view);

    struct Sample
    {
        int x, y;
        juce::Colour colour;
    };

    const Sample samples[] = {
        { 5, 5, col::panel }, // header strip
        { 500, 67, col::outline }, // header's bottom line
        { 5, 68, col::bg }, // list area
        { 500, 300, col::bg },
        { 500, 636, col::outline }, // status strip's top line
        { 5, 660, col::panel }, // status strip
    };

    for (const auto& s : samples)
        EXPECT_TRUE (near (image.getPixelAt (s.x, s.y), s.colour))
            << s.x << ", " << s.y << ": " << image.getPixelAt (s.x, s.y).toDisplayString (true);

    // White "QUILLANE" from x = 74, the accent "AUDIO" after it, the dim placeholder in the list.
    EXPECT_GT (countNear (image, { 74, 20, 110, 30 }, juce::Colours::white), 50);
    // The part of the header left of the lettering holds no white, so the count above comes from
    // the letters.
    EXPECT_EQ (countNear (image, { 0, 0, 70, 68 }, juce::Colours::white), 0);
    EXPECT_GT (countNear (image, { 180, 20, 120, 30 }, col::accent), 10);
    EXPECT_GT (countNear (image, { 300, 330, 400, 40 }, col::textDim), 20);

    // Default status text in the dim colour; an error in red, kept clear of a visible progress bar.
    const Rectangle<int> statusText { 24, 637, 400, 43 };
    EXPECT_GT (countNear (image, statusText, col::textDim), 20);
    EXPECT_EQ (countNear (image, statusText, col::red), 0);

    // Twelve repeats make the text far too long for the strip, so it has to be cut somewhere; the
    // checks below find out where.
    view->statusText = juce::String::repeatedString ("Something went wrong. ", 12);
    view->statusIsError = true;
    image = testsupport::render (*view);
    EXPECT_GT (countNear (image, statusText, col::red), 20);
    EXPECT_EQ (countNear (image, statusText, col::textDim), 0);

    view->progress = 0.5;
    view->progressBar.setVisible (true);
    // The text's room depends on the bar, whose bounds are set in the layout.
    view->resized();
    image = testsupport::render (*view);
    EXPECT_GT (countNear (image, { 600, 637, 140, 43 }, col::red), 20);
    // The bar starts at x = 756, so the error has to end at least 16 pixels before it, at 740.
    EXPECT_EQ (countNear (image, { 740, 637, 16, 43 }, col::red), 0);

    // The placeholder goes once there are products.
    view->products.add ({});
    image = testsupport::render (*view);
    EXPECT_EQ (countNear (image, { 300, 330, 400, 40 }, col::textDim), 0);
}

TEST_F (MainView, ShowsTheUpdateBannerWithTheOfferedVersion)
{
    using namespace quiapp;
    quifont::install();

    view->appUpdateAvailable = true;
    view->latestAppVersion = "2.3.4";
    // Setting the flag moves nothing by itself; the layout makes room for the banner, from y = 68
    // to 116.
    view->resized();
    const auto image = testsupport::render (*view);

    // Accent at 12 % over the background, with the banner text in the normal text colour.
    EXPECT_TRUE (near (image.getPixelAt (5, 90), col::bg.overlaidWith (col::accent.withAlpha (0.12f))));
    EXPECT_GT (countNear (image, { 24, 68, 500, 48 }, col::text), 30);
    EXPECT_TRUE (near (image.getPixelAt (5, 120), col::bg));
}

TEST_F (MainView, WithNoStoreAndNoListTheCentreSaysSoAndRetryAsksAgain)
{
    using namespace quiapp;
    quifont::install();

    // The account button reads its text from the first frame, before any answer.
    EXPECT_EQ (view->header.accountButton.getButtonText(), Header::logInText());

    // An empty pool alone could also mean that the fetch has not been queued yet; the error status
    // shows that it has ended.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->pool.getNumJobs() == 0 && view->statusIsError; }, 10000));
    testsupport::pump (50);
    ASSERT_TRUE (view->retryButton.isVisible());
    EXPECT_TRUE (view->storeUnreachable);

    // The text over the centred button, both inside the list.
    const auto list = view->listViewport.getBounds();
    const auto retry = view->retryButton.getBounds();
    EXPECT_EQ (retry.getCentreX(), list.getCentreX());
    EXPECT_TRUE (list.contains (retry));
    const auto image = testsupport::render (*view);
    // The band from a third of the way down the list to the button's top edge: with the list at y
    // = 68 and 568 high, it starts at 68 + 189 = 257.
    EXPECT_GT (countNear (image, list.withBottom (retry.getY()).withTrimmedTop (list.getHeight() / 3), col::textDim), 20);

    // Retry asks again; the centre says it is connecting until the list comes.
    localstore::StoreServer store { "/nonexistent/catalog.json", "/nonexistent" };
    ASSERT_GT (store.start(), 0);
    store.setCatalogue (R"({"products": [{"id": "a", "name": "Alpha"}]})");
    // Must come before the click, so that the new request goes to the running server.
    home.pointStoreAt (store.baseUrl());
    view->retryButton.triggerClick();
    // triggerClick() posts a message, so the click is handled only once the message loop runs.
    testsupport::pump (20);
    EXPECT_FALSE (view->retryButton.isVisible());
    EXPECT_FALSE (view->storeUnreachable);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products.size() == 1; }, 10000));
    EXPECT_FALSE (view->retryButton.isVisible());
    // The server is local to this test while the view belongs to the fixture, so without this the
    // view would outlive the server it talks to.
    view.reset();
}
