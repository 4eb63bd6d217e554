/*
 * Listens to focus and mouse events across the desktop and rebuilds the ring at each focus change.
 * keyboardUsed only sets the flag that globalFocusChanged reads, so it must run before the focus
 * moves; alone it draws nothing.
 */
#include "ui/FocusRing.h"

namespace quiapp
{
FocusRing::FocusRing (juce::Component& rootToWatch)
    : root (rootToWatch)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusRing::keyboardUsed()
{
    fromKeyboard = true;
}

juce::Component* FocusRing::ringed() const
{
    return outline != nullptr ? owner.get() : nullptr;
}

void FocusRing::globalFocusChanged (juce::Component* focused)
{
    outline = nullptr;
    owner = nullptr;

    if (focused == nullptr || ! root.isParentOf (focused))
        return;

    // Set before the keyboard check, so focus from a click is remembered too. Focus that leaves
    // the tree has returned above and keeps the old value.
    last = focused;

    if (! fromKeyboard)
        return;

    owner = focused;
    outline = focused->getLookAndFeel().createFocusOutlineForComponent (*focused);

    if (outline != nullptr)
        outline->setOwner (focused);

    if (onKeyboardFocus)
        onKeyboardFocus (*focused);
}

void FocusRing::mouseDown (const juce::MouseEvent&)
{
    // A click on the control that already has the focus changes no focus, so the ring goes here.
    fromKeyboard = false;
    outline = nullptr;
    owner = nullptr;
}
} // namespace quiapp
