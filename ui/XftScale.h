#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
// The scale that desktops without a window-scaling factor (XFCE, KDE, i3) ask for through Xft.dpi.
// Apart from the framework, as Xlib's macros clash with its names.

/** What an XSETTINGS manager holds that matters here; 0 where it says nothing. */
struct XSettingsScale
{
    int windowScalingFactor = 0; // "Gdk/WindowScalingFactor", which the framework follows itself
    int xftDpi = 0; // "Xft/DPI", in 1024ths of a dot per inch
};

/** Reads the two settings from the bytes of an _XSETTINGS_SETTINGS property. */
XSettingsScale parseXSettings (const juce::MemoryBlock& property);

/** The Xft.dpi value of an X resources text (RESOURCE_MANAGER), or 0 when it has none. */
double xftDpiFromResources (const juce::String& resources);

/** dpi / 96 when that is a scale from 1 to 4, else 0 (none): 0 also for infinity and not-a-number. */
double scaleForDpi (double dpi);

/** Xft.dpi / 96 from XSETTINGS' Xft/DPI, else from the X resources' Xft.dpi, on the default display,
    each taken only as scaleForDpi takes it; 0 when neither gives one, and also when XSETTINGS gives
    a window-scaling factor. */
double xftScale();

/** The factor to scale the whole desktop by so that it draws at the wanted scale, given the scale
    the framework found for the display itself: 1 when that is already as large, so a high-density
    monitor that the framework scales is not scaled twice. */
double extraScaleFor (double wanted, double displayScale);
} // namespace quiapp
