#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quiapp
{
/** Holding space or Return down presses the focused button once. The system repeats a held key as
    more presses; this listener rides on whichever component has the keyboard focus, ahead of its
    own key handling, and swallows those repeats, except where they type into a text field. */
class KeyRepeatFilter final : private juce::FocusChangeListener,
                              private juce::KeyListener
{
public:
    KeyRepeatFilter();
    ~KeyRepeatFilter() override;

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* origin) override;

    juce::WeakReference<juce::Component> watched;
    juce::Array<int> held; // pressing keys that have not been released since
    juce::uint32 lastPressMs[2] {}; // Return's, space's

    // Longer than any keyboard's delay before it repeats (X's default is 660 ms).
    static constexpr juce::uint32 repeatDelayMs = 1000;

    JUCE_DECLARE_NON_COPYABLE (KeyRepeatFilter)
};
} // namespace quiapp
