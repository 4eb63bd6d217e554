#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quiapp
{
/** Shows an asynchronous alert window as the dialog of the window that holds `owner`: centred over
    it and, under X11, marked transient for it, so the window manager keeps it in front of that window
    instead of placing it as a window of its own. Takes one or two buttons: one is pressed by Return
    and Escape (result 0); of two, the first gives result 1 and the second, which Escape presses,
    result 0. The first button is the default: it has the focus as the alert opens, a focused button
    shows a ring, and Return presses the focused button. onResult may be empty.
    The alert has no icon: the framework's is cut off at the size of a short message. */
void showAlert (juce::Component& owner, const juce::String& title, const juce::String& message,
                const juce::StringArray& buttons, std::function<void (int)> onResult);
/** Asks before something the user may not want, with "Cancel" as the default: "Cancel" comes first
    and has the focus, so Return presses it as the alert opens, and Escape always does (result 0);
    the action's button (result 1) is pressed by a click, or by Return or space once the focus was
    moved to it. Shown as showAlert shows. */
void askCancelFirst (juce::Component& owner, const juce::String& title, const juce::String& message,
                     const juce::String& action, std::function<void (int)> onResult);
} // namespace quiapp
