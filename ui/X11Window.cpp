#include "ui/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace quiapp
{
// A connection of our own: the framework keeps its display to itself. Window properties live in the
// server, so the window manager sees them whichever client set them.
void markAsDialogOf (unsigned long dialogWindow, unsigned long parentWindow)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    XSetTransientForHint (display, dialogWindow, parentWindow);

    const auto typeAtom = XInternAtom (display, "_NET_WM_WINDOW_TYPE", False);
    auto dialogType = XInternAtom (display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty (display, dialogWindow, typeAtom, XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (&dialogType), 1);

    // Before the framework maps the window on its own connection.
    XSync (display, False);
    XCloseDisplay (display);
}

void setWindowIcon (unsigned long window, int width, int height, const unsigned long* argb)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr || width <= 0 || height <= 0)
    {
        if (display != nullptr)
            XCloseDisplay (display);

        return;
    }

    // The property is the width, the height, then the pixels, each in a long as Xlib wants them.
    std::vector<unsigned long> data;
    data.reserve ((size_t) (width * height + 2));
    data.push_back ((unsigned long) width);
    data.push_back ((unsigned long) height);
    data.insert (data.end(), argb, argb + width * height);

    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (data.data()), (int) data.size());
    XSync (display, False);
    XCloseDisplay (display);
}

void setDemandsAttention (unsigned long window, bool demands)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    // A mapped window's state belongs to the window manager: it is asked through the root window.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = demands ? 1 : 0; // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = (long) XInternAtom (display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    event.xclient.data.l[3] = 1; // from an application

    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
}
} // namespace quiapp
