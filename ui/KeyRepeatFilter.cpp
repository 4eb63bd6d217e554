#include "ui/KeyRepeatFilter.h"
#include "ui/X11Window.h"

namespace quiapp
{
namespace
{
    bool pressesButtons (int keyCode)
    {
        return keyCode == juce::KeyPress::spaceKey || keyCode == juce::KeyPress::returnKey;
    }

    // A held key in a text field types the same character again, as it should.
    bool typesInto (const juce::Component* origin, int keyCode)
    {
        const auto* editor = dynamic_cast<const juce::TextEditor*> (origin);

        return editor != nullptr && ! editor->isReadOnly()
               && (keyCode == juce::KeyPress::spaceKey || (editor->isMultiLine() && editor->getReturnKeyStartsNewLine()));
    }

    unsigned long keysymOf (int keyCode)
    {
        return keyCode == juce::KeyPress::returnKey ? 0xff0d /* XK_Return */ : 0x20 /* XK_space */;
    }
} // namespace

KeyRepeatFilter::KeyRepeatFilter()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

KeyRepeatFilter::~KeyRepeatFilter()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    if (watched != nullptr)
        watched->removeKeyListener (this);
}

void KeyRepeatFilter::globalFocusChanged (juce::Component* focused)
{
    if (focused == watched.get())
        return;

    // A key that went down where the focus was, say on a menu item that opened an alert, may come up
    // in a window that is gone by then: what the keyboard no longer holds is free to press again.
    if (! held.isEmpty())
        held.removeIf ([] (int code) { return ! keyIsDownNow (keysymOf (code)); });

    if (watched != nullptr)
        watched->removeKeyListener (this);

    // Added last, so the focused component asks this listener before any other and before itself.
    watched = focused;

    if (focused != nullptr)
        focused->addKeyListener (this);
}

bool KeyRepeatFilter::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    const auto code = key.getKeyCode();

    if (! pressesButtons (code))
        return false;

    // A key pressed again without a release in between is the system repeating a held key, which
    // it does at least every repeatDelayMs. A press after a longer pause is a new one whose release
    // was lost, say to a menu that closed as the key went down.
    const auto now = juce::Time::getMillisecondCounter();
    auto& last = lastPressMs[code == juce::KeyPress::returnKey ? 0 : 1];
    const auto repeat = held.contains (code) && now - last < repeatDelayMs;
    last = now;
    held.addIfNotAlreadyThere (code);

    return repeat && ! typesInto (origin, code);
}

bool KeyRepeatFilter::keyStateChanged (bool isKeyDown, juce::Component*)
{
    // A release does not say which key went up; the ones no longer down are free to press again.
    if (! isKeyDown)
        held.removeIf ([] (int code) { return ! juce::KeyPress::isKeyCurrentlyDown (code); });

    return false;
}
} // namespace quiapp
