#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quiapp
{
/** The ring around the focused control of a component tree, shown only while the focus came from
    the keyboard: a key press arms it, a mouse click anywhere takes it away. The ring itself comes
    from the focused control's look-and-feel (createFocusOutlineForComponent). */
class FocusRing final : private juce::FocusChangeListener,
                        private juce::MouseListener
{
public:
    explicit FocusRing (juce::Component& root);
    ~FocusRing() override;

    /** A key was pressed: the focus changes that follow are the keyboard's. */
    void keyboardUsed();

    /** True from a key press until the next mouse click. */
    bool keyboardInUse() const { return fromKeyboard; }

    /** The control the ring is drawn around, or nullptr. */
    juce::Component* ringed() const;

    /** The last control in the tree that had the focus, even if it has lost it since. */
    juce::Component* lastFocused() const { return last.get(); }

    /** Called when a control in the tree takes the focus from the keyboard. */
    std::function<void (juce::Component&)> onKeyboardFocus;

private:
    void globalFocusChanged (juce::Component* focused) override;
    void mouseDown (const juce::MouseEvent&) override;

    juce::Component& root;
    bool fromKeyboard = false;
    juce::WeakReference<juce::Component> last, owner;
    std::unique_ptr<juce::FocusOutline> outline;

    JUCE_DECLARE_NON_COPYABLE (FocusRing)
};
} // namespace quiapp
