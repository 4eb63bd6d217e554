/*
 * Preselects a popup menu's first usable item when the keyboard opened it, and leaves the options
 * unchanged otherwise.
 */
#include "ui/MenuOptions.h"

namespace quiapp
{
int firstChoosableItem (const juce::PopupMenu& menu)
{
    // The iterator stays on the top level, so items inside submenus are not considered.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (const auto& item = it.getItem(); item.itemID != 0 && item.isEnabled && ! item.isSectionHeader && ! item.isSeparator)
            return item.itemID;

    return 0;
}

juce::PopupMenu::Options startingFrom (juce::PopupMenu::Options options, const juce::PopupMenu& menu, bool fromKeyboard)
{
    if (const auto first = firstChoosableItem (menu); fromKeyboard && first != 0)
        return options.withInitiallySelectedItem (first);

    return options;
}
} // namespace quiapp
