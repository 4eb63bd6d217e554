#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quiapp
{
/** Shows an asynchronous alert window as the dialog of the window that holds `owner`: centred over
    it and, under X11, marked transient for it, so the window manager keeps it in front of that window
    instead of placing it as a window of its own. Takes one or two buttons: one is pressed by Return and Escape (result 0); of two, Return presses
    the first (result 1) and Escape the second (result 0). onResult may be empty. */
void showAlert (juce::Component& owner, juce::MessageBoxIconType icon, const juce::String& title,
                const juce::String& message, const juce::StringArray& buttons,
                std::function<void (int)> onResult);
} // namespace quiapp
