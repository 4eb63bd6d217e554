#pragma once

namespace quiapp
{
// The few window properties the framework does not set, or sets slowly, through Xlib directly.
// Apart from the framework, as Xlib's macros clash with its names.

/** Marks an X11 window as the dialog of another (WM_TRANSIENT_FOR and the dialog window type), so
    the window manager keeps it in front of its parent. Call it before the window is mapped; does
    nothing without a display. */
void markAsDialogOf (unsigned long dialogWindow, unsigned long parentWindow);

/** Sets the window's _NET_WM_ICON from width x height pixels, each 0xAARRGGBB, row by row. JUCE 7
    converts an icon pixel by pixel and also builds legacy pixmaps, which costs a 256 x 256 icon
    about ten milliseconds of start-up. Does nothing without a display. */
void setWindowIcon (unsigned long window, int width, int height, const unsigned long* argb);

/** Asks the window manager for the size of the frame it will put around the window, before the
    window is mapped (_NET_REQUEST_FRAME_EXTENTS), and waits up to timeoutMs for the answer. True
    when _NET_FRAME_EXTENTS is on the window; false at once without a window manager that offers it. */
bool fetchFrameExtents (unsigned long window, int timeoutMs);

/** What placeContentAt found. */
enum class ContentPlace
{
    notYet, // the window manager has not shown the window, or not told its frame's size, yet
    thereAlready,
    moved, // asked the window manager to move the frame so the content lands at the place
    unknowable // no display, or a window manager that never tells the frame's size
};

/** Once the window manager has shown the window and told the size of its frame, moves the frame so
    that the content's top left is at (x, y) on the screen (physical pixels), unless it is there already.
    The answer may come late on a busy desktop: this is for asking again until it is no longer notYet. */
ContentPlace placeContentAt (unsigned long window, int x, int y);

/** Asks the window manager to mark a mapped window as wanting attention (the taskbar entry
    flashes), or to take the mark away: _NET_WM_STATE_DEMANDS_ATTENTION. Does nothing without a display. */
void setDemandsAttention (unsigned long window, bool demands);

/** Whether the key with this X keysym is down on the keyboard now, as the server knows it; false
    without a display. The framework knows only the presses and releases that reached its windows. */
bool keyIsDownNow (unsigned long keysym);
} // namespace quiapp
