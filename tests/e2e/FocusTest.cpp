// Keyboard focus in the main view, in a window on the test display. These run one at a time with
// the end-to-end tests, as two windows of parallel tests would take the focus from each other.

#include "../InstallTestSupport.h"
#include "../TestSupport.h"
#include "../ViewFixture.h"
#include "localstore/Accounts.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
juce::var product (const juce::String& id, const juce::String& url)
{
    return juce::JSON::parse (juce::String (R"({"id": "ID", "name": "ID", "version": "1.0", "downloads": {"linux": "URL"}})").replace ("ID", id).replace ("URL", url));
}

juce::var catalogueOf (const juce::Array<juce::var>& items)
{
    juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
    catalogue->setProperty ("products", juce::var (items));
    return juce::var (catalogue.get());
}
} // namespace

/** The view in a window of its own on the test display, so that controls can take the focus. */
class KeysOnScreen : public testsupport::ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        pointAtNothing();
        openView();

        // In a window of its own, as in the program: the view is where the focus rests, and a window
        // that gains the focus gives it back to the control that had it.
        window.setBounds (view->getBounds());
        window.addAndMakeVisible (*view);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        window.toFront (true);

        if (! testsupport::pumpUntil ([this] {
                view->grabKeyboardFocus();
                return view->getPeer() != nullptr && view->getPeer()->isFocused();
            },
                                      5000))
            GTEST_SKIP() << "the test display gives no window the focus";
    }

    void TearDown() override
    {
        ViewFixture::TearDown();
        window.removeFromDesktop();
    }

    juce::Component window;

    juce::Component* focused() const { return juce::Component::getCurrentlyFocusedComponent(); }

    void tab (bool forwards = true)
    {
        view->handleKey (juce::KeyPress (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0));
        testsupport::pump (20);
    }
};

TEST_F (KeysOnScreen, TabGoesThroughTheHeaderThenEachCardsButtonsAndWraps)
{
    installedFile ("b").getParentDirectory().createDirectory();
    installedFile ("b").replaceWithText ("1.0");
    view->applyCatalogue (catalogueOf ({ product ("a", "x"), product ("b", "x"), product ("c", "x") }));
    view->appUpdateAvailable = true;
    view->latestAppVersion = "9.0.0";
    view->refreshLocal();
    auto& h = view->header;

    // Beta is installed and up to date: its main button is disabled and skipped.
    const juce::Array<juce::Component*> order { &h.search, &h.accountButton, &h.refreshButton, &view->updateButton,
                                                &view->cards[0]->installButton, &view->cards[0]->moreButton,
                                                &view->cards[1]->moreButton,
                                                &view->cards[2]->installButton, &view->cards[2]->moreButton };

    h.search.grabKeyboardFocus();

    for (int i = 1; i < order.size(); ++i)
    {
        tab();
        EXPECT_EQ (focused(), order[i]) << "Tab " << i;

        // On Refresh: a 2-pixel accent ring 2 pixels out from the button, in the header.
        if (order[i] == &h.refreshButton)
        {
            testsupport::pump (50);
            ASSERT_EQ (view->focusRing.ringed(), &h.refreshButton);
            const auto image = testsupport::render (h);
            const auto b = h.refreshButton.getBounds();
            const auto y = b.getCentreY();

            for (auto [x, colour] : { std::pair { b.getX() - 5, quiapp::col::panel }, { b.getX() - 4, quiapp::col::accent }, { b.getX() - 3, quiapp::col::accent }, { b.getX() - 2, quiapp::col::panel }, { b.getRight() + 3, quiapp::col::accent }, { b.getRight() + 4, quiapp::col::panel } })
                EXPECT_TRUE (testsupport::channelsWithin (image.getPixelAt (x, y), colour, 8)) << "x " << x << ": " << image.getPixelAt (x, y).toDisplayString (false);

            EXPECT_TRUE (testsupport::channelsWithin (image.getPixelAt (b.getCentreX(), b.getY() - 4), quiapp::col::accent, 8));
            EXPECT_TRUE (testsupport::channelsWithin (image.getPixelAt (b.getCentreX(), b.getBottom() + 3), quiapp::col::accent, 8));
        }
    }

    tab();
    EXPECT_EQ (focused(), &h.search) << "Tab did not wrap round";
    tab (false);
    EXPECT_EQ (focused(), order.getLast()) << "Shift+Tab did not wrap back";

    // The ring follows the keyboard's focus.
    testsupport::pump (50);
    EXPECT_EQ (view->focusRing.ringed(), order.getLast());

    // Ctrl+F from anywhere goes to the search field; Update all joins the order after Refresh.
    view->handleKey (juce::KeyPress ('f', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (focused(), &h.search);
    h.setUpdateAllCount (2);
    view->resized();
    tab(), tab(), tab();
    EXPECT_EQ (focused(), &h.updateAllButton);

    // A window of something else (an alert box, say) that takes the focus gets no ring of ours.
    juce::TextButton elsewhere ("elsewhere");
    elsewhere.setSize (100, 30);
    elsewhere.addToDesktop (0);
    elsewhere.setVisible (true);
    view->handleKey (juce::KeyPress ('x'));

    if (testsupport::pumpUntil ([&] { elsewhere.grabKeyboardFocus(); return focused() == &elsewhere; }, 3000))
    {
        testsupport::pump (50);
        EXPECT_EQ (view->focusRing.ringed(), nullptr);
        EXPECT_EQ (view->focusRing.lastFocused(), &h.updateAllButton);
    }
}

TEST_F (KeysOnScreen, SpacePressesTheFocusedButtonItsCancelAndTabSkipsTheBusyCardsMenu)
{
    const installtest::SilentServer silent;
    view->applyCatalogue (catalogueOf ({ product ("a", silent.url ("/a.zip")), product ("b", "x") }));
    auto& install = view->cards[0]->installButton;

    install.grabKeyboardFocus();
    EXPECT_TRUE (view->handleKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products[0].busyText.isNotEmpty(); }, 2000)) << "space did not press Install";

    // The same button now cancels, and keeps the focus.
    EXPECT_EQ (install.getButtonText(), "Cancel");
    EXPECT_TRUE (install.isEnabled());
    EXPECT_EQ (focused(), &install);

    // Busy, the card's "..." is out of the order: Tab goes on to the next card.
    tab();
    EXPECT_EQ (focused(), &view->cards[1]->installButton);

    // Space on the cancel ends the download that is still waiting for its server.
    install.grabKeyboardFocus();
    EXPECT_TRUE (view->handleKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText.endsWith (": Cancelled."); }, 3000)) << "space did not cancel";
    EXPECT_TRUE (view->products[0].busyText.isEmpty());
    EXPECT_EQ (install.getButtonText(), "Install");

    // Space in the search field is a character, not a press.
    view->header.search.grabKeyboardFocus();
    EXPECT_FALSE (view->handleKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    view.reset();
}

TEST_F (KeysOnScreen, TabToACardBelowTheVisibleGridScrollsItIntoView)
{
    juce::Array<juce::var> items;

    for (int i = 0; i < 12; ++i)
        items.add (product ("p" + juce::String (i), "x"));

    view->applyCatalogue (catalogueOf (items));
    view->setSize (1000, 680);
    auto& viewport = view->listViewport;
    ASSERT_EQ (viewport.getViewPositionY(), 0);
    const auto firstSight = viewport.getViewArea();

    // Tab, as the keyboard sends it to the window, from the search field until the focus is on a
    // card that was out of sight below.
    auto& search = view->header.search;
    ASSERT_TRUE (testsupport::pumpUntil ([&] { search.grabKeyboardFocus(); return focused() == &search; }, 3000));
    juce::Component* card = nullptr;

    for (int press = 0; press < 40 && card == nullptr; ++press)
    {
        auto* before = focused();
        view->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return focused() != before; }, 5000)) << "Tab " << press << " moved no focus";
        ASSERT_NE (focused(), nullptr) << "the window lost the focus";

        auto* parent = focused()->getParentComponent();

        if (view->cards.contains (dynamic_cast<quiapp::ProductCard*> (parent)) && parent->getBottom() > firstSight.getBottom())
            card = parent;
    }

    ASSERT_NE (card, nullptr) << "Tab never reached a card below the visible grid";
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return viewport.getViewArea().contains (card->getBounds()); }, 5000))
        << "the focused card stays out of sight: view at " << viewport.getViewPositionY() << ", card at " << card->getBounds().toString();
}

TEST_F (KeysOnScreen, AHeldSpaceOrReturnPressesTheButtonOnceAndTypesOnInTheSearchField)
{
    const installtest::SilentServer silent;
    auto* peer = view->getPeer();

    // As the window system delivers a key: a key-down, then the press; the held key repeats both.
    const auto press = [&] (const juce::KeyPress& key) {
        peer->handleKeyUpOrDown (true);
        peer->handleKeyPress (key);
        testsupport::pump (20);
    };
    const auto release = [&] {
        peer->handleKeyUpOrDown (false);
        testsupport::pump (20);
    };

    for (const auto& key : { juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '), juce::KeyPress (juce::KeyPress::returnKey) })
    {
        SCOPED_TRACE (key.getTextDescription());
        view->setStatus ({}, false);
        view->applyCatalogue (catalogueOf ({ product ("a", silent.url ("/a.zip")) }));
        auto& install = view->cards[0]->installButton;
        ASSERT_TRUE (testsupport::pumpUntil ([&] { install.grabKeyboardFocus(); return focused() == &install; }, 3000));
        testsupport::pump (50);

        press (key);
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products[0].busyText.isNotEmpty(); }, 2000)) << "the key did not press Install";

        // The system repeats a held key after a delay, longer than a double-click.
        testsupport::pump (juce::MouseEvent::getDoubleClickTimeout() + 100);

        for (int repeat = 0; repeat < 5; ++repeat)
            press (key);

        release();
        testsupport::pump (300);
        EXPECT_EQ (install.getButtonText(), "Cancel") << "a repeat pressed the button again";
        EXPECT_EQ (view->products[0].busyText, "Downloading...");
        EXPECT_EQ (view->statusText, "Downloading a...");

        // Released and pressed again, the key presses the button again: here the cancel.
        press (key);
        release();
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText.endsWith (": Cancelled."); }, 3000)) << "a new press was taken for a repeat";
    }

    // In the search field a held space types on.
    auto& search = view->header.search;
    ASSERT_TRUE (testsupport::pumpUntil ([&] { search.grabKeyboardFocus(); return focused() == &search; }, 3000));
    testsupport::pump (50);

    for (int repeat = 0; repeat < 3; ++repeat)
        press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));

    release();
    EXPECT_EQ (search.getText(), "   ");
    view.reset();
}

TEST_F (KeysOnScreen, TheFocusStaysWithItsProductAcrossARefreshAndLeavesWithIt)
{
    // Installs that never get an answer stay busy, so a press that reached one would show.
    const installtest::SilentServer silent;
    const auto item = [&] (const char* id) { return product (id, silent.url ("/" + juce::String (id) + ".zip")); };

    struct Case
    {
        const char* name;
        bool onMore;
    };

    for (const auto& c : { Case { "Install", false }, Case { "...", true } })
    {
        SCOPED_TRACE (c.name);
        const auto button = [&] (int card) -> juce::Component& {
            return c.onMore ? static_cast<juce::Component&> (view->cards[card]->moreButton) : view->cards[card]->installButton;
        };

        view->applyCatalogue (catalogueOf ({ item ("a"), item ("b"), item ("c") }));
        ASSERT_TRUE (testsupport::pumpUntil ([&] { button (1).grabKeyboardFocus(); return focused() == &button (1); }, 3000));

        // The product before the focused one leaves: Beta's card is now the first, and has the focus.
        view->applyCatalogue (catalogueOf ({ item ("b"), item ("c") }));
        testsupport::pump (20);
        EXPECT_EQ (focused(), &button (0));
        EXPECT_EQ (view->cards[0]->state.item["id"].toString(), "b");

        // Moved down by a new product before it, and left there by a rescan: it keeps the focus.
        view->applyCatalogue (catalogueOf ({ item ("n"), item ("c"), item ("b") }));
        view->refreshLocal();
        testsupport::pump (20);
        EXPECT_EQ (focused(), &button (2));

        const auto noCardFocused = [&] {
            for (auto* card : view->cards)
            {
                EXPECT_FALSE (card->installButton.hasKeyboardFocus (false)) << card->state.item["id"].toString();
                EXPECT_FALSE (card->moreButton.hasKeyboardFocus (false)) << card->state.item["id"].toString();
            }
        };

        // Moved up and installed meanwhile, its Install cannot take the focus back: nothing of its
        // card takes it instead.
        if (! c.onMore)
        {
            installedFile ("b").getParentDirectory().createDirectory();
            installedFile ("b").replaceWithText ("1.0");
            view->applyCatalogue (catalogueOf ({ item ("b"), item ("n"), item ("c") }));
            testsupport::pump (20);
            noCardFocused();

            installedFile ("b").deleteFile();
            view->applyCatalogue (catalogueOf ({ item ("n"), item ("c"), item ("b") }));
            ASSERT_TRUE (testsupport::pumpUntil ([&] { button (2).grabKeyboardFocus(); return focused() == &button (2); }, 3000));
        }

        // Beta leaves: no card keeps the focus, and space presses nothing.
        view->applyCatalogue (catalogueOf ({ item ("n"), item ("c") }));
        testsupport::pump (20);
        noCardFocused();

        view->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
        testsupport::pump (200);

        for (const auto& p : view->products)
            EXPECT_EQ (p.busyText, "") << p.item["id"].toString();
    }
}

TEST_F (KeysOnScreen, TheOpenSheetKeepsTheKeyboardAndEscapeClosesItFromAnywhere)
{
    store.accounts->registerAccount ("fan@example.com", "secret-pass");
    home.pointStoreAt (store.baseUrl());
    view->applyCatalogue (catalogueOf ({ product ("a", "x") }));
    auto& sheet = view->sheet;
    auto* peer = view->getPeer();
    const auto press = [&] (const juce::KeyPress& k) {
        peer->handleKeyPress (k);
        testsupport::pump (30);
    };
    const auto insideSheet = [&] { return sheet.isParentOf (focused()); };

    struct Case
    {
        const char* name;
        const char *email, *password;
        int button, faultyField;
    };

    // After every refusal the field to correct has the focus, with all its text selected.
    for (const auto& c : { Case { "wrong password", "fan@example.com", "not-the-one", 0, 1 },
                           Case { "invalid address", "not-an-address", "secret-pass", 1, 0 },
                           Case { "address taken", "fan@example.com", "another-pass", 1, 0 },
                           Case { "short password", "new@example.com", "x", 1, 1 },
                           Case { "no password", "fan@example.com", " ", 0, 1 },
                           Case { "no address", "", "secret-pass", 0, 0 } })
    {
        SCOPED_TRACE (c.name);
        view->showLogin ({});
        sheet.fields[0]->setText (c.email);
        sheet.fields[1]->setText (c.password);
        sheet.buttons[c.button]->grabKeyboardFocus();
        sheet.buttons[c.button]->triggerClick();
        testsupport::pump (30);
        testsupport::settle (*view);

        ASSERT_TRUE (sheet.isVisible());
        ASSERT_TRUE (sheet.note.isNotEmpty());
        auto& field = *sheet.fields[c.faultyField];
        EXPECT_EQ (focused(), &field);
        EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, field.getText().length()));
    }

    // Tab and Shift+Tab walk the sheet's fields and buttons and never leave it.
    for (int i = 0; i < 12; ++i)
    {
        press (juce::KeyPress (juce::KeyPress::tabKey, i < 6 ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0));
        EXPECT_TRUE (insideSheet()) << "Tab " << i << " went to " << (focused() != nullptr ? focused()->getName() : "nothing");
    }

    // A control behind the sheet that takes the focus gives it back, and space there presses nothing.
    view->cards[0]->installButton.grabKeyboardFocus();
    EXPECT_TRUE (testsupport::pumpUntil (insideSheet, 2000)) << "the card behind the sheet kept the focus";
    view->cards[0]->installButton.grabKeyboardFocus();
    press (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (view->products[0].busyText.isEmpty()) << "space installed a plug-in behind the sheet";
    EXPECT_TRUE (insideSheet());

    // Escape closes it from a field, from a button, from the sheet itself, and from a details text.
    const std::function<void()> focusOn[] = { [&] { view->showLogin ({}); sheet.fields[0]->grabKeyboardFocus(); },
                                              [&] { view->showLogin ({}); sheet.buttons[1]->grabKeyboardFocus(); },
                                              [&] { view->showLogin ({}); sheet.grabKeyboardFocus(); },
                                              [&] { view->showDetails ("A: The installer failed:\nno space"); sheet.details->grabKeyboardFocus(); } };

    for (const auto& focus : focusOn)
    {
        focus();
        testsupport::pump (30);
        press (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_FALSE (sheet.isVisible()) << "focused: " << (focused() != nullptr ? focused()->getName() : "nothing");
    }
}

TEST_F (KeysOnScreen, ACardFocusedFromTheKeyboardShowsItsCutTextInATooltip)
{
    auto longer = product ("a", "x");
    longer.getDynamicObject()->setProperty ("description", juce::String::repeatedString ("Warm tape echo with a wow and flutter control. ", 8).trim());
    view->applyCatalogue (catalogueOf ({ longer, product ("b", "x") }));
    testsupport::pump (50);
    const auto whole = view->cards[0]->getTooltip();
    ASSERT_TRUE (whole.contains ("flutter control.")) << whole;

    const auto tipShown = [this] { return view->focusTip.isShowing() && view->focusTip.getText() == view->cards[0]->getTooltip(); };

    // The pointer rests off the window, over nothing of it: a tooltip that follows the pointer
    // would go at once.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (view->getScreenBounds().getBottomRight().toFloat() + juce::Point<float> (40.0f, 40.0f));
    testsupport::pump (100);

    view->cards[0]->moreButton.grabKeyboardFocus();
    view->handleKey (juce::KeyPress ('x'));
    tab (false);
    ASSERT_EQ (focused(), &view->cards[0]->installButton);
    EXPECT_TRUE (testsupport::pumpUntil (tipShown, 3000)) << "no tooltip for the focused card";

    // It stays as long as the card has the focus, from one of its buttons to the other.
    testsupport::pump (1500);
    EXPECT_TRUE (tipShown()) << "the tooltip went while its card kept the focus";
    tab();
    ASSERT_EQ (focused(), &view->cards[0]->moreButton);
    testsupport::pump (500);
    EXPECT_TRUE (tipShown()) << "the tooltip went as the focus moved within its card";

    // The next card shows all of its text: the tooltip goes.
    tab();
    ASSERT_EQ (focused(), &view->cards[1]->installButton);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ! view->focusTip.isVisible(); }, 3000));

    // Back on the cut card, a click anywhere takes the tooltip away with the ring.
    tab (false), tab (false);
    ASSERT_TRUE (testsupport::pumpUntil (tipShown, 3000));
    view->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 5.0f, 5.0f }, juce::ModifierKeys::leftButtonModifier,
                                       juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    view->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 5.0f, 5.0f }, {},
                                       juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ! view->focusTip.isVisible(); }, 3000)) << "a click left the tooltip";
}

TEST_F (KeysOnScreen, RetryIsInTheTabOrderAndAFailedRetryKeepsItsFocusAndSaysWhenItTried)
{
    // The store is closed: the view holds no list and offers Retry.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->retryButton.isShowing(); }, 10000));
    auto& h = view->header;
    ASSERT_TRUE (testsupport::pumpUntil ([&] { h.refreshButton.grabKeyboardFocus(); return focused() == &h.refreshButton; }, 3000));
    view->handleKey (juce::KeyPress ('x'));

    // Update app is hidden: Retry comes next after Refresh.
    tab();
    ASSERT_EQ (focused(), &view->retryButton);

    // Pressed, it hides while it tries, and the focus never goes to the search field. The try fails
    // again: Retry is back with the focus, and the centre says when it tried.
    view->retryButton.triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->failedTries == 2 && view->retryButton.isVisible(); }, 10000));
    testsupport::pump (50);
    EXPECT_EQ (focused(), &view->retryButton);
    EXPECT_EQ (view->failedTries, 2);
    const auto image = testsupport::render (*view);
    const auto above = view->listViewport.getBounds().withBottom (view->retryButton.getY());
    EXPECT_GT (testsupport::countPixelsNear (image, above, quiapp::col::textDim, 12), 20);
    EXPECT_EQ (view->lastTry.formatted ("%H:%M"), juce::Time::getCurrentTime().formatted ("%H:%M"));
}

TEST_F (KeysOnScreen, AClosedSheetGivesTheFocusBackToItsOpenerAndAHiddenButtonToNoControl)
{
    auto& h = view->header;
    const auto closeSheet = [this] {
        view->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        testsupport::pump (50);
        EXPECT_FALSE (view->sheet.isVisible());
    };

    // From the keyboard and from the mouse alike: the button that opened the sheet has the focus again.
    view->setStatus ("Alpha: The installer failed", true, "Alpha: The installer failed:\nno space");

    for (auto* opener : { static_cast<juce::Button*> (&view->detailsButton), static_cast<juce::Button*> (&h.accountButton) })
    {
        SCOPED_TRACE (opener->getButtonText());
        ASSERT_TRUE (testsupport::pumpUntil ([&] { opener->grabKeyboardFocus(); return focused() == opener; }, 3000));
        opener->triggerClick();
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->sheet.isVisible() && view->sheet.isParentOf (focused()); }, 3000));
        closeSheet();
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return focused() == opener; }, 2000)) << "the focus went to " << (focused() != nullptr ? focused()->getName() : "nothing");
    }

    // Update all, hidden as its run ends, leaves the focus with the view: no field lights up.
    h.setUpdateAllCount (2);
    view->resized();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { h.updateAllButton.grabKeyboardFocus(); return focused() == &h.updateAllButton; }, 3000));
    h.setUpdateAllCount (0);
    testsupport::pump (50);
    EXPECT_EQ (focused(), view.get());
    EXPECT_EQ (view->focusRing.ringed(), nullptr);
}
