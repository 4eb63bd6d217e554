/*
 * Works out how much larger than 96 dpi the desktop wants text drawn, from settings other programs
 * publish on the X server. xftScale opens its own display connection, hands the settings property
 * to parseXSettings and, if that gives no usable scale, the resources text to xftDpiFromResources.
 * Both results go through scaleForDpi, so 0 means "no scale" throughout. extraScaleFor then turns
 * a wanted scale into the factor still missing on a given display.
 */
#include "ui/XftScale.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>

namespace quiapp
{
// A truncated or malformed property ends the walk early, and whatever was read before that point
// is still returned.
XSettingsScale parseXSettings (const juce::MemoryBlock& property)
{
    XSettingsScale found;
    const auto* bytes = static_cast<const juce::uint8*> (property.getData());
    const auto size = property.getSize();
    size_t at = 0;

    // Every read is checked against the end: the property is written by another program.
    const auto has = [&] (size_t count) { return count <= size && at <= size - count; };
    // The first byte names the byte order of every number that follows, so card16 and card32
    // depend on it. Neither checks bounds: call has first.
    const auto bigEndian = size > 0 && bytes[0] == MSBFirst;
    const auto card16 = [&] { const auto v = bigEndian ? (bytes[at] << 8 | bytes[at + 1]) : (bytes[at] | bytes[at + 1] << 8); at += 2; return (juce::uint32) v; };
    const auto card32 = [&] {
        const auto v = bigEndian ? ((juce::uint32) bytes[at] << 24 | (juce::uint32) bytes[at + 1] << 16 | (juce::uint32) bytes[at + 2] << 8 | bytes[at + 3])
                                 : ((juce::uint32) bytes[at + 3] << 24 | (juce::uint32) bytes[at + 2] << 16 | (juce::uint32) bytes[at + 1] << 8 | bytes[at]);
        at += 4;
        return v;
    };
    // Names and strings are filled up to a multiple of 4 bytes, so a length of 5 takes 8.
    const auto padded = [] (size_t n) { return (n + 3) & ~(size_t) 3; };

    // Byte order, three unused bytes, the serial, the number of settings.
    if (! has (12))
        return found;

    at = 8;
    const auto count = card32();

    // The count comes from the property, so has (4) also ends the loop when it promises more
    // settings than there are bytes.
    for (juce::uint32 i = 0; i < count && has (4); ++i)
    {
        const auto type = bytes[at];
        at += 2;
        const auto nameLength = (size_t) card16();

        if (! has (padded (nameLength) + 4))
            break;

        const juce::String name (reinterpret_cast<const char*> (bytes + at), nameLength);
        at += padded (nameLength) + 4; // the name and the serial of its last change

        if (type == 0) // an integer
        {
            if (! has (4))
                break;

            const auto value = (int) card32();

            if (name == "Gdk/WindowScalingFactor")
                found.windowScalingFactor = value;
            else if (name == "Xft/DPI")
                found.xftDpi = value;
        }
        else if (type == 1) // a string
        {
            if (! has (4))
                break;

            const auto length = (size_t) card32();

            if (! has (padded (length)))
                break;

            at += padded (length);
        }
        else if (type == 2) // a colour
        {
            if (! has (8))
                break;

            at += 8;
        }
        else
        {
            // The length of an unknown type's value is unknown too, so the next setting cannot be
            // found.
            break;
        }
    }

    return found;
}

double xftDpiFromResources (const juce::String& resources)
{
    // The first line with exactly this name decides; a negative value becomes 0.
    for (const auto& line : juce::StringArray::fromLines (resources))
        if (line.upToFirstOccurrenceOf (":", false, false).trim() == "Xft.dpi")
            return juce::jmax (0.0, line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue());

    return 0.0;
}

double xftScale()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return 0.0;

    XSettingsScale settings;
    const auto selection = XInternAtom (display, ("_XSETTINGS_S" + juce::String (DefaultScreen (display))).toRawUTF8(), False);

    if (const auto owner = XGetSelectionOwner (display, selection); owner != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, owner, XInternAtom (display, "_XSETTINGS_SETTINGS", False), 0, 1 << 16, False,
                                AnyPropertyType, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr)
        {
            // Items are bytes only in format 8; any other format is passed on as an empty block,
            // which parses to zeros.
            settings = parseXSettings (juce::MemoryBlock (data, format == 8 ? items : 0));
            XFree (data);
        }
    }

    // 147456 / 1024 is 144 dpi, a scale of 1.5. A missing or out-of-range value gives 0 and leads
    // to the resources.
    auto scale = scaleForDpi (settings.xftDpi / 1024.0);

    if (scale <= 0.0)
        if (const auto* resources = XResourceManagerString (display))
            scale = scaleForDpi (xftDpiFromResources (resources));

    // The resources string belongs to the display, so it must be used before this.
    XCloseDisplay (display);

    // Even a factor of 1 counts here and overrides any Xft.dpi found.
    if (settings.windowScalingFactor > 0)
        return 0.0;

    return scale;
}

double scaleForDpi (double dpi)
{
    // Written by anyone who can set a property on the root window: a window 1 pixel or 20,000 pixels
    // wide is nobody's wish, and a scale past these bounds is taken as none.
    const auto scale = dpi / 96.0;
    return std::isfinite (scale) && scale >= 1.0 && scale <= 4.0 ? scale : 0.0;
}

double extraScaleFor (double wanted, double displayScale)
{
    // Wanted 2 on a display at 1.5 gives about 1.33; a wanted scale of 0 gives 1.
    return displayScale > 0.0 && wanted > displayScale ? wanted / displayScale : 1.0;
}
} // namespace quiapp
