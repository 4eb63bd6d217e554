/*
 * Builds a product's menu from its state, shows it without blocking, and passes the chosen number
 * to the view. The numbers given to addItem are the only link between building and handling, so
 * both must change together. Between the two, the product is remembered by its id, not its index.
 */
#include "install/ProductMenu.h"
#include "ui/Alerts.h"
#include "ui/MenuOptions.h"

namespace quiapp
{
juce::PopupMenu productMenu (const ProductState& product)
{
    const auto& item = product.item;
    const auto version = item["version"].toString();

    juce::PopupMenu menu;
    menu.addSectionHeader (item["name"].toString());
    // Without a Linux download the item stays visible but is disabled.
    menu.addItem (2, product.installedVersion.isNotEmpty() ? "Reinstall " + version : juce::String ("Install"),
                  item["downloads"]["linux"].toString().isNotEmpty());

    if (item["notes"].toString().isNotEmpty())
        menu.addItem (4, "What's new in " + version);

    if (product.lastError.isNotEmpty())
        menu.addItem (6, "Why the last try failed...");

    // Apart from the harmless items, so that it is not chosen by a slip.
    if (product.installedVersion.isNotEmpty())
    {
        menu.addSeparator();
        menu.addItem (5, "Uninstall " + item["name"].toString());
    }

    return menu;
}

void productMenuChosen (juce::Component::SafePointer<AppView> view, const juce::String& id, int itemId)
{
    // The view may have been deleted while the menu was open.
    if (view == nullptr)
        return;

    const auto index = view->indexOf (id);

    if (! juce::isPositiveAndBelow (index, view->products.size()))
        return;

    // A menu dismissed without a choice gives 0, which matches no branch.
    if (itemId == 2)
    {
        view->install (index);
    }
    else if (itemId == 4)
    {
        const auto& item = view->products.getReference (index).item;
        showAlert (*view, item["name"].toString(), item["notes"].toString(),
                   { TRANS ("OK") }, nullptr);
    }
    else if (itemId == 5)
    {
        view->askUninstall (index);
    }
    else if (itemId == 6)
    {
        view->showFailure (index);
    }
}

void AppView::showMore (int index)
{
    if (! juce::isPositiveAndBelow (index, products.size()))
        return;

    auto options = juce::PopupMenu::Options();

    // With fewer cards than products, the menu opens without a button to attach to.
    if (index < cards.size())
        options = options.withTargetComponent (&cards[index]->moreButton);

    auto menu = productMenu (products.getReference (index));

    // The callback runs after this method has returned, when the index could name another product.
    menu.showMenuAsync (startingFrom (options, menu, focusRing.keyboardInUse()), [view = juce::Component::SafePointer<AppView> (this), id = products.getReference (index).item["id"].toString()] (int itemId) {
        productMenuChosen (view, id, itemId);
    });
}
} // namespace quiapp
