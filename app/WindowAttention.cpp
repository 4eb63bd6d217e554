/*
 * Flags the window to the desktop when a job ends while the user is elsewhere. A property on the
 * top-level component records the mark, and clearAttention acts only where it finds that record.
 */
#include "app/WindowAttention.h"
#include "app/AppView.h"
#include "ui/X11Window.h"

namespace quiapp
{
namespace
{
    const juce::Identifier askedProperty { "askedForAttention" };

    unsigned long nativeWindowOf (juce::Component& window)
    {
        auto* peer = window.getPeer();
        return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    }
} // namespace

void askForAttention (juce::Component& inWindow)
{
    auto* window = inWindow.getTopLevelComponent();
    const auto native = nativeWindowOf (*window);

    // A minimised window is not showing, so it is marked even if its peer still reports focus.
    if (native == 0 || (window->isShowing() && window->getPeer()->isFocused()))
        return;

    setDemandsAttention (native, true);
    window->getProperties().set (askedProperty, true);
}

void clearAttention (juce::Component& window)
{
    const auto native = nativeWindowOf (window);

    // The property sits on the top-level component, so a child passed here changes nothing.
    if (native == 0 || ! window.getProperties().contains (askedProperty))
        return;

    window.getProperties().remove (askedProperty);
    setDemandsAttention (native, false);
}

void AppView::jobEnded()
{
    askForAttention (*this);
}
} // namespace quiapp
