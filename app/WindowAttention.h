#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quiapp
{
/** Marks the window holding the component as wanting attention, unless it is the active window. */
void askForAttention (juce::Component& inWindow);

/** Takes the mark away again if askForAttention set it. */
void clearAttention (juce::Component& window);
} // namespace quiapp
