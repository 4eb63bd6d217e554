#include "ui/X11Dialog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
} // namespace quiapp
