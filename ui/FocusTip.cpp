/*
 * Draws a tooltip tied to the keyboard focus and not to the pointer. The constructor hooks the
 * desktop's focus and mouse listeners, which the destructor takes off again; show() records the
 * anchor, the focus callback tests against it, and a mouse press hides the tip without asking.
 */
#include "ui/FocusTip.h"

namespace quiapp
{
FocusTip::FocusTip (juce::Component& parent)
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
    parent.addChildComponent (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

FocusTip::~FocusTip()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusTip::show (juce::Component& newAnchor, juce::Point<int> position, const juce::String& newText)
{
    auto* parent = getParentComponent();

    if (parent == nullptr || newText.isEmpty())
        return hide();

    anchor = &newAnchor;
    text = newText;
    setBounds (getLookAndFeel().getTooltipBounds (text, position, parent->getLocalBounds()));
    setVisible (true);
    toFront (false);
    repaint();
}

void FocusTip::hide()
{
    anchor = nullptr;
    text.clear();
    setVisible (false);
}

void FocusTip::paint (juce::Graphics& g)
{
    getLookAndFeel().drawTooltip (g, text, getWidth(), getHeight());
}

void FocusTip::globalFocusChanged (juce::Component* focused)
{
    // The weak anchor turns null when its component is deleted, so the next focus change hides the
    // tip instead of following a dangling pointer.
    if (isVisible() && (anchor == nullptr || focused == nullptr || ! (focused == anchor.get() || anchor->isParentOf (focused))))
        hide();
}

void FocusTip::mouseDown (const juce::MouseEvent&)
{
    if (isVisible())
        hide();
}
} // namespace quiapp
