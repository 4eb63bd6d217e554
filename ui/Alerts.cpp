#include "ui/Alerts.h"
#include "ui/X11Window.h"

namespace quiapp
{
namespace
{
    unsigned long nativeWindowOf (juce::Component& component)
    {
        if (auto* peer = component.getPeer())
            return (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());

        return 0;
    }

    // Return presses the focused button, or the default one when the focus is on the alert itself.
    // Not a shortcut: the framework presses a shortcut's button as the key comes up, even when the
    // focused button took the key as it went down, and the faster of the two would win.
    class Alert final : public juce::AlertWindow
    {
    public:
        Alert (const juce::String& title, const juce::String& message, juce::Component* associated)
            : AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, associated)
        {
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            if (key == juce::KeyPress (juce::KeyPress::returnKey))
            {
                juce::Array<juce::Button*> alertButtons;

                for (auto* child : getChildren())
                    if (auto* button = dynamic_cast<juce::TextButton*> (child))
                        alertButtons.add (button);

                auto* pressed = alertButtons[0];

                for (auto* button : alertButtons)
                    if (button->hasKeyboardFocus (false))
                        pressed = button;

                if (pressed != nullptr)
                {
                    pressed->triggerClick();
                    return true;
                }
            }

            return AlertWindow::keyPressed (key);
        }
    };

    // Built here rather than by the framework's showAsync: that one centres over whichever window is
    // active at that moment, or over the screen when none is yet.
    std::unique_ptr<juce::AlertWindow> makeAlert (juce::Component& owner, const juce::String& title, const juce::String& message)
    {
        auto* window = owner.getTopLevelComponent();
        return std::make_unique<Alert> (title, message, window->isOnDesktop() ? window : nullptr);
    }

    void present (juce::Component& owner, std::unique_ptr<juce::AlertWindow> alert, std::function<void (int)> onResult)
    {
        auto* window = owner.getTopLevelComponent();
        const auto onDesktop = window->isOnDesktop();

        // The framework's own ring shows which button Return or space presses; the framework gives the
        // first one the focus as the alert takes it.
        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                button->setHasFocusOutline (true);

        if (onDesktop)
        {
            alert->setCentrePosition (window->getScreenBounds().getCentre());

            if (const auto dialog = nativeWindowOf (*alert), parent = nativeWindowOf (*window); dialog != 0 && parent != 0)
                markAsDialogOf (dialog, parent);
        }

        alert->enterModalState (true, juce::ModalCallbackFunction::create ([fn = std::move (onResult)] (int result) {
                                    if (fn)
                                        fn (result);
                                }),
                                true);

        // The focus is asked for as the window is mapped, which the window manager may not have done
        // yet; then Return and Escape would go to the main window. Ask again until the alert has it.
        juce::Component::SafePointer<juce::Component> shown (alert.release());

        for (const auto delayMs : { 100, 300, 700 })
            juce::Timer::callAfterDelay (delayMs, [shown] {
                if (auto* peer = shown != nullptr ? shown->getPeer() : nullptr; peer != nullptr && ! peer->isFocused())
                    shown->toFront (true);
            });
    }
} // namespace

void showAlert (juce::Component& owner, const juce::String& title, const juce::String& message,
                const juce::StringArray& buttons, std::function<void (int)> onResult)
{
    auto alert = makeAlert (owner, title, message);

    if (buttons.size() == 1)
    {
        alert->addButton (buttons[0], 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }
    else if (buttons.size() == 2)
    {
        alert->addButton (buttons[0], 1);
        alert->addButton (buttons[1], 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }

    present (owner, std::move (alert), std::move (onResult));
}

void askCancelFirst (juce::Component& owner, const juce::String& title, const juce::String& message,
                     const juce::String& action, std::function<void (int)> onResult)
{
    auto alert = makeAlert (owner, title, message);

    // The framework focuses the first button, so "Cancel" leads.
    alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    alert->addButton (action, 1);

    present (owner, std::move (alert), std::move (onResult));
}
} // namespace quiapp
