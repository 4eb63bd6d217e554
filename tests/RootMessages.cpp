/*
 * Records the client messages that reach the X root window and turns the _NET_WM_STATE ones for a
 * given window into readable text. The constructor subscribes, so the object must exist before the
 * requests are sent. Without a display, isOpen() is false and the request list is empty.
 */
#include "RootMessages.h"

#include <X11/Xlib.h>

namespace testsupport
{
struct RootMessages::Connection
{
    Display* display = nullptr;
    std::vector<XClientMessageEvent> received;
};

RootMessages::RootMessages()
    : connection (std::make_unique<Connection>())
{
    connection->display = XOpenDisplay (nullptr);

    // SubstructureNotify is enough to get a copy: only the window manager's redirect is exclusive.
    if (connection->display != nullptr)
    {
        XSelectInput (connection->display, DefaultRootWindow (connection->display), SubstructureNotifyMask);
        // Waits until the server has handled the subscription, so that messages sent after
        // construction are not missed.
        XSync (connection->display, False);
    }
}

RootMessages::~RootMessages()
{
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

bool RootMessages::isOpen() const { return connection->display != nullptr; }

std::vector<std::string> RootMessages::stateRequestsFor (unsigned long window)
{
    std::vector<std::string> requests;
    auto* display = connection->display;

    if (display == nullptr)
        return requests;

    XSync (display, False);

    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);

        // Kept across calls, so a later call returns the earlier requests again, for whichever
        // window it asks about.
        if (event.type == ClientMessage)
            connection->received.push_back (event.xclient);
    }

    const auto stateAtom = XInternAtom (display, "_NET_WM_STATE", False);

    for (const auto& message : connection->received)
    {
        if (message.window != window || message.message_type != stateAtom)
            continue;

        char* name = XGetAtomName (display, (Atom) message.data.l[1]);
        // An action of 1 with the atom _NET_WM_STATE_ABOVE becomes "add _NET_WM_STATE_ABOVE".
        requests.push_back (std::string (message.data.l[0] == 1 ? "add " : "remove ") + (name != nullptr ? name : "?"));

        if (name != nullptr)
            XFree (name);
    }

    return requests;
}
} // namespace testsupport
