#pragma once

namespace quiapp
{
/** Marks an X11 window as the dialog of another (WM_TRANSIENT_FOR and the dialog window type), so
    the window manager keeps it in front of its parent. Call it before the window is mapped; does
    nothing without a display. Apart from the framework, as Xlib's macros clash with its names. */
void markAsDialogOf (unsigned long dialogWindow, unsigned long parentWindow);
} // namespace quiapp
