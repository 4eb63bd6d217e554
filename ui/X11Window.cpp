#include "ui/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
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

bool fetchFrameExtents (unsigned long window, int timeoutMs)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto root = DefaultRootWindow (display);
    const auto extentsAtom = XInternAtom (display, "_NET_FRAME_EXTENTS", False);
    const auto requestAtom = XInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);

    const auto hasProperty = [display] (::Window w, Atom property, Atom type, Atom wanted) {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;

        if (XGetWindowProperty (display, w, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            const auto* values = reinterpret_cast<const unsigned long*> (data);
            found = wanted == None ? count == 4 : std::find (values, values + count, wanted) != values + count;
        }

        if (data != nullptr)
            XFree (data);

        return found;
    };

    // Without a window manager that offers it nobody would ever answer.
    bool present = hasProperty (root, XInternAtom (display, "_NET_SUPPORTED", False), XA_ATOM, requestAtom);

    if (present)
    {
        XSelectInput (display, window, PropertyChangeMask);

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = requestAtom;
        event.xclient.format = 32;
        XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush (display);

        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! (present = hasProperty (window, extentsAtom, XA_CARDINAL, None)))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                break;

            pollfd fd { ConnectionNumber (display), POLLIN, 0 };
            poll (&fd, 1, (int) left);

            while (XPending (display) > 0)
            {
                XEvent ignored;
                XNextEvent (display, &ignored);
            }
        }

        XSelectInput (display, window, NoEventMask);
    }

    XCloseDisplay (display);
    return present;
}

ContentPlace placeContentAt (unsigned long window, int x, int y)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return ContentPlace::unknowable;

    const auto cardinals = [display] (::Window w, const char* name, Atom type) {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;

        if (XGetWindowProperty (display, w, XInternAtom (display, name, False), 0, 4096, False, type, &actualType, &format, &count, &after, &data) == Success
            && data != nullptr && format == 32)
            values.assign (reinterpret_cast<const unsigned long*> (data), reinterpret_cast<const unsigned long*> (data) + count);

        if (data != nullptr)
            XFree (data);

        return values;
    };

    const auto root = DefaultRootWindow (display);
    const auto supported = cardinals (root, "_NET_SUPPORTED", XA_ATOM);
    const auto extentsAtom = XInternAtom (display, "_NET_FRAME_EXTENTS", False);
    auto result = ContentPlace::unknowable;

    // Without a window manager the window stands where it was put; one that keeps the frame's size
    // to itself leaves nothing to work with.
    if (std::find (supported.begin(), supported.end(), extentsAtom) != supported.end())
    {
        XWindowAttributes attributes {};
        const auto extents = cardinals (window, "_NET_FRAME_EXTENTS", XA_CARDINAL); // left, right, top, bottom
        ::Window child = None;
        int contentX = 0, contentY = 0;
        result = ContentPlace::notYet;

        // Viewable: the window manager has framed and placed it, and shown it.
        if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable && extents.size() == 4
            && XTranslateCoordinates (display, window, root, 0, 0, &contentX, &contentY, &child) != 0)
        {
            result = ContentPlace::thereAlready;

            // The window's gravity is the default (north-west): a move places the frame's corner.
            if (contentX != x || contentY != y)
            {
                XMoveWindow (display, window, x - (int) extents[0], y - (int) extents[2]);
                XSync (display, False);
                result = ContentPlace::moved;
            }
        }
    }

    XCloseDisplay (display);
    return result;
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
bool keyIsDownNow (unsigned long keysym)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    char keys[32] {};
    XQueryKeymap (display, keys);
    const auto code = XKeysymToKeycode (display, (KeySym) keysym);
    XCloseDisplay (display);

    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}
} // namespace quiapp
