#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quiapp
{
/** The id of the first item of the menu that can be chosen, or 0 when none can. */
int firstChoosableItem (const juce::PopupMenu& menu);

/** A menu opened from the keyboard starts with its first choosable item highlighted, so that the
    arrow keys and Return work from there; one opened by a click starts with none. */
juce::PopupMenu::Options startingFrom (juce::PopupMenu::Options options, const juce::PopupMenu& menu, bool fromKeyboard);
} // namespace quiapp
