#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quiapp
{
/** A tooltip for a control that took the keyboard focus, drawn as the framework draws tooltips.
    The framework's own tooltip follows the pointer and hides as soon as the pointer is over nothing
    of the window; this one stays while the focus is inside its anchor (a card), and goes when the
    focus leaves the anchor or a mouse button is pressed anywhere. */
class FocusTip final : public juce::Component,
                       private juce::FocusChangeListener
{
public:
    /** Adds itself to parent, hidden. */
    explicit FocusTip (juce::Component& parent);
    ~FocusTip() override;

    /** Shows text with its top left near position (in the parent's coordinates), kept inside the
        parent, for as long as the focus stays inside anchor. */
    void show (juce::Component& anchor, juce::Point<int> position, const juce::String& text);
    void hide();

    juce::String getText() const { return text; }

    void paint (juce::Graphics&) override;

    /** Hears every press of a mouse button on the desktop (it takes none itself). */
    void mouseDown (const juce::MouseEvent&) override;

private:
    void globalFocusChanged (juce::Component* focused) override;

    juce::WeakReference<juce::Component> anchor;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE (FocusTip)
};
} // namespace quiapp
