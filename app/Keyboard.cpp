#include "app/AppView.h"

namespace quiapp
{
bool AppView::handleKey (const juce::KeyPress& key)
{
    focusRing.keyboardUsed();

    // The open sheet keeps the keyboard: Escape closes it wherever its focus is, and a key that
    // finds the focus outside it (the sheet itself, after a field was disabled) brings it back in.
    if (sheet.isVisible())
    {
        if (key == juce::KeyPress (juce::KeyPress::escapeKey))
        {
            sheet.dismiss();
            return true;
        }

        auto* focused = getCurrentlyFocusedComponent();

        if (! sheet.isParentOf (focused))
        {
            sheet.focusInside();
            return key.isKeyCode (juce::KeyPress::tabKey) || key == juce::KeyPress (juce::KeyPress::spaceKey);
        }

        // Tab moves within the sheet by itself, as it is a focus container.
        if (auto* button = dynamic_cast<juce::Button*> (focused); button != nullptr && key == juce::KeyPress (juce::KeyPress::spaceKey))
        {
            button->triggerClick();
            return true;
        }

        return false;
    }

    // Return presses a focused button by itself; space does it here. These keys come from the
    // view's own window, so a focused button is one of the view's, and a disabled one has no focus.
    if (key == juce::KeyPress (juce::KeyPress::spaceKey))
    {
        if (auto* button = dynamic_cast<juce::Button*> (getCurrentlyFocusedComponent()))
        {
            button->triggerClick();
            return true;
        }
    }

    if (key == juce::KeyPress ('r', juce::ModifierKeys::ctrlModifier, 0) || key == juce::KeyPress (juce::KeyPress::F5Key))
    {
        reloadCatalogue();
        return true;
    }

    if (key == juce::KeyPress ('f', juce::ModifierKeys::ctrlModifier, 0))
    {
        header.search.grabKeyboardFocus();
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::tabKey))
    {
        moveFocus (! key.getModifiers().isShiftDown());
        return true;
    }

    return false;
}

juce::Array<juce::Component*> AppView::focusOrder()
{
    // Reading order, except that Update all, left of the account button, comes after Refresh.
    juce::Array<juce::Component*> order { &header.search, &header.accountButton, &header.refreshButton,
                                          &header.updateAllButton, &updateButton, &retryButton };

    for (auto* card : cards)
    {
        order.add (&card->installButton);
        order.add (&card->moreButton);
    }

    // The status line comes last, as it lies under the list.
    order.add (&detailsButton);

    return order;
}

void AppView::moveFocus (bool forwards)
{
    const auto order = focusOrder();
    const auto count = order.size();

    // A control that lost the focus by being disabled (a button that started an install) still marks
    // the place, so Tab goes on from there instead of starting over.
    auto* current = getCurrentlyFocusedComponent();

    if (! order.contains (current))
        current = focusRing.lastFocused();

    const auto from = order.indexOf (current);

    for (int step = 1; step <= count; ++step)
    {
        const auto index = from < 0 ? (forwards ? step - 1 : count - step)
                                    : ((from + (forwards ? step : -step)) % count + count) % count;
        auto* candidate = order.getUnchecked (index);

        if (candidate->isShowing() && candidate->getWantsKeyboardFocus())
        {
            candidate->grabKeyboardFocus();
            return;
        }
    }
}

void AppView::scrollIntoView (juce::Component& focused)
{
    auto* card = &focused;

    while (card != nullptr && card->getParentComponent() != &listContent)
        card = card->getParentComponent();

    if (card == nullptr)
        return;

    const auto margin = Layout::cardMargin;
    const auto visible = listViewport.getViewArea();
    auto top = visible.getY();

    if (card->getBottom() + margin > visible.getBottom())
        top = card->getBottom() + margin - visible.getHeight();

    if (card->getY() - margin < top)
        top = card->getY() - margin;

    if (top != visible.getY())
        listViewport.setViewPosition (visible.getX(), juce::jmax (0, top));
}

void AppView::showCutText (juce::Component& focused)
{
    auto* card = focused.findParentComponentOfClass<ProductCard>();
    const auto text = card != nullptr ? card->getTooltip() : juce::String();

    if (text.isEmpty())
    {
        focusTip.hide();
        return;
    }

    // Under the card's name, where the pointer would rest to see it; there while the card has the focus.
    focusTip.show (*card, getLocalPoint (card, juce::Point<int> (ProductCard::Layout::sideMargin, ProductCard::Layout::topMargin + 40)), text);
}
} // namespace quiapp
