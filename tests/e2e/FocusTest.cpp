// Keyboard focus in the main view, in a window on the test display. These run one at a time with
// the end-to-end tests, as two windows of parallel tests would take the focus from each other.

#include "../InstallTestSupport.h"
#include "../TestSupport.h"
#include "../ViewFixture.h"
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
        view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        view->setVisible (true);
        view->toFront (true);

        if (! testsupport::pumpUntil ([this] {
                view->grabKeyboardFocus();
                return view->getPeer() != nullptr && view->getPeer()->isFocused();
            },
                                      5000))
            GTEST_SKIP() << "the test display gives no window the focus";
    }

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
    view->header.search.grabKeyboardFocus();
    ASSERT_EQ (focused(), &view->header.search);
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
