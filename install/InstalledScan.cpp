#include "app/AppView.h"
#include "install/InstalledVersions.h"
#include "install/UpdateAll.h"

#include <optional>

namespace quiapp
{
namespace
{
    /** Puts the focus back on the button of the product that had it before the cards were bound
        anew, or drops it when that product has left the list (or its button cannot take the focus):
        a key pressed next must never act on the product that took its place. */
    void followFocusedProduct (AppView& view, const juce::String& id, bool more)
    {
        const auto index = view.indexOf (id);
        juce::Component* target = nullptr;

        if (juce::isPositiveAndBelow (index, view.cards.size()))
        {
            auto* card = view.cards.getUnchecked (index);
            target = more ? static_cast<juce::Component*> (&card->moreButton) : &card->installButton;
        }

        if (target != nullptr && target->isShowing() && target->isEnabled() && target->getWantsKeyboardFocus())
        {
            if (! target->hasKeyboardFocus (false))
                target->grabKeyboardFocus();

            return;
        }

        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && view.listContent.isParentOf (focused))
            focused->giveAwayKeyboardFocus();
    }
} // namespace

void AppView::refreshLocal()
{
    // Every call reads afresh: a version file written or deleted by anyone shows at once.
    readInstalledVersions (products);

    // The keyboard focus belongs to a product's button, not to a place in the grid.
    std::optional<juce::String> focusedId;
    bool focusedMore = false;

    if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && listContent.isParentOf (focused))
    {
        for (auto* card : cards)
        {
            if (focused == &card->installButton || focused == &card->moreButton)
            {
                focusedId = card->state.item["id"].toString();
                focusedMore = focused == &card->moreButton;
            }
        }
    }

    // This runs every three seconds; the view is laid out and repainted only when what it shows changed.
    auto changed = cards.size() != products.size();

    while (cards.size() > products.size())
        cards.removeLast();

    while (cards.size() < products.size())
        listContent.addAndMakeVisible (cards.add (std::make_unique<ProductCard>()));

    for (int j = 0; j < products.size(); ++j)
    {
        const auto& record = products.getReference (j);
        const auto id = record.item["id"].toString();
        auto* card = cards.getUnchecked (j);

        // Bound by id, not position: a click that outlives a catalogue change finds its product or none.
        card->onInstall = [this, id] {
            const auto index = indexOf (id);

            if (! juce::isPositiveAndBelow (index, products.size()))
                return;

            if (const auto& product = products.getReference (index); product.installStage == ProductState::InstallStage::cancellable)
                cancelInstall (index);
            else if (product.busyText.isEmpty())
                install (index);
        };
        card->onMore = [this, id] { showMore (indexOf (id)); };

        if (card->state != record)
        {
            card->set (record);
            changed = true;
        }

        // The search holds across rescans and new catalogues.
        if (const auto shown = matchesSearch (record); card->isVisible() != shown)
        {
            card->setVisible (shown);
            changed = true;
        }
    }

    if (focusedId.has_value())
        followFocusedProduct (*this, *focusedId, focusedMore);

    const auto accountText = account.token.isNotEmpty() ? account.email : Header::logInText();
    const auto updateText = appUpdated ? juce::String ("Restart") : "Update app to " + latestAppVersion;
    const auto banner = appUpdateAvailable || appUpdated;
    auto& accountButton = header.accountButton;

    if (accountButton.getButtonText() != accountText || updateButton.getButtonText() != updateText
        || updateButton.isVisible() != banner || bannerArea.isEmpty() == banner)
    {
        accountButton.setButtonText (accountText);
        updateButton.setVisible (banner);
        updateButton.setButtonText (updateText);
        header.resized();
        changed = true;
    }

    // While an update-all runs, the button cancels it.
    header.setUpdateAllCount (updatableProducts().size(), updateAllRun.has_value());

    if (! changed)
        return;

    resized();
    repaint();
}
} // namespace quiapp
