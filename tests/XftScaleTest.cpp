/*
 * Checks how the desktop's scale is found and applied. The DPI is read either from an XSETTINGS
 * property or from the Xft.dpi line of the X resources, turned into a scale, and compared with the
 * scale the display already has. SettingsBytes builds the binary properties for the first test, in
 * either byte order; the other tests use tables of plain values. Throughout, 0 means that no
 * usable value was found.
 */
#include "ui/XftScale.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
/** An _XSETTINGS_SETTINGS property in the given byte order. */
class SettingsBytes
{
public:
    // Writes the 12-byte header: the byte order mark with three bytes of padding, the serial at
    // offset 4 and the count at offset 8.
    explicit SettingsBytes (bool bigEndian)
        : big (bigEndian)
    {
        bytes.push_back (big ? 1 : 0);
        bytes.insert (bytes.end(), 3, 0);
        card32 (7); // serial
        card32 (0); // count, set as settings are added
    }

    SettingsBytes& integer (const std::string& name, juce::uint32 value) { return head (0, name).card32 (value); }
    // The length written is that of the text itself, without the padding that follows it. A reader
    // has to round it up to find the next setting.
    SettingsBytes& text (const std::string& name, const std::string& value)
    {
        head (1, name).card32 ((juce::uint32) value.size());
        bytes.insert (bytes.end(), value.begin(), value.end());
        return pad();
    }
    // A colour's value is eight bytes long, written here as two zero words.
    SettingsBytes& colour (const std::string& name)
    {
        head (2, name).card32 (0).card32 (0);
        return *this;
    }

    // Returns a copy of the first cutTo bytes, or of everything if cutTo is larger, so one builder
    // can serve many cut lengths.
    juce::MemoryBlock block (size_t cutTo = SIZE_MAX) const { return { bytes.data(), std::min (cutTo, bytes.size()) }; }

private:
    // Starts a setting with the part that all types share; the caller must append the value next.
    SettingsBytes& head (juce::uint8 type, const std::string& name)
    {
        ++count;

        // Rewrites the count in the header for each setting added. A count of 3 becomes 0 0 0 3 in
        // big-endian order and 3 0 0 0 in little-endian order.
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (8 + i)] = (juce::uint8) (count >> (big ? 24 - 8 * i : 8 * i));

        bytes.push_back (type);
        bytes.push_back (0);
        card16 ((juce::uint16) name.size());
        bytes.insert (bytes.end(), name.begin(), name.end());
        return pad().card32 (1); // last-change serial
    }

    SettingsBytes& pad()
    {
        // Padding by the total size works because each setting starts at a multiple of 4.
        // "Xft/DPI" has 7 characters after 4 bytes of head, so one zero is added.
        while (bytes.size() % 4 != 0)
            bytes.push_back (0);

        return *this;
    }

    SettingsBytes& card16 (juce::uint16 v)
    {
        const juce::uint8 b[] = { (juce::uint8) (v >> 8), (juce::uint8) v };
        big ? bytes.insert (bytes.end(), { b[0], b[1] }) : bytes.insert (bytes.end(), { b[1], b[0] });
        return *this;
    }

    SettingsBytes& card32 (juce::uint32 v)
    {
        const juce::uint8 b[] = { (juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v };
        big ? bytes.insert (bytes.end(), { b[0], b[1], b[2], b[3] }) : bytes.insert (bytes.end(), { b[3], b[2], b[1], b[0] });
        return *this;
    }

    bool big;
    juce::uint32 count = 0;
    std::vector<juce::uint8> bytes;
};
} // namespace

TEST (XftScale, XSettingsAreReadInEitherByteOrderPastOtherSettings)
{
    for (const auto big : { false, true })
    {
        SCOPED_TRACE (big ? "big-endian" : "little-endian");
        SettingsBytes bytes (big);
        // The two wanted settings come after a text and a colour, so a wrong length for either
        // would spoil them. Xft/DPI is given in 1024ths: 147456 is 144 x 1024.
        bytes.text ("Net/ThemeName", "Adwaita").colour ("Gtk/Colour").integer ("Xft/DPI", 147456).integer ("Gdk/WindowScalingFactor", 2);

        const auto read = quiapp::parseXSettings (bytes.block());
        EXPECT_EQ (read.xftDpi, 147456);
        EXPECT_EQ (read.windowScalingFactor, 2);

        // Cut anywhere, the property yields what came whole before the cut and reads nothing past its end.
        const auto whole = bytes.block().getSize();

        for (size_t cut = 0; cut < whole; ++cut)
        {
            const auto part = quiapp::parseXSettings (bytes.block (cut));
            // Both results are right, depending on whether the cut falls before or after the end
            // of this value.
            EXPECT_TRUE (part.xftDpi == 0 || part.xftDpi == 147456) << cut;
            // The scaling factor's value is the last four bytes, so even the shortest cut damages
            // it.
            EXPECT_EQ (part.windowScalingFactor, 0) << cut;
        }
    }

    // A count larger than what follows ends the reading at the end of the property.
    SettingsBytes odd (false);
    odd.integer ("Xft/DPI", 98304);
    auto block = odd.block();
    // Byte 8 is the lowest byte of a little-endian count, so the count goes from 1 to 200 while
    // only one setting follows.
    static_cast<juce::uint8*> (block.getData())[8] = 200;
    EXPECT_EQ (quiapp::parseXSettings (block).xftDpi, 98304);
}

TEST (XftScale, TheResourcesXftDpiLine)
{
    // The name must match in full from the start of a line, which rules out "Xft.dpix" and
    // "*.Xft.dpi". The last line needs no line break, and a negative value counts as none.
    const std::pair<const char*, double> cases[] = {
        { "Xft.dpi:\t144\n", 144.0 },
        { "Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:   192\nXft.hinting:\t1\n", 192.0 },
        { "Xft.dpi:\t120.5", 120.5 },
        { "Xft.dpix:\t144\n*.Xft.dpi:\t144\n", 0.0 },
        { "Xft.dpi:\t-96\n", 0.0 },
        { "", 0.0 },
    };

    for (const auto& [resources, dpi] : cases)
    {
        SCOPED_TRACE (resources);
        EXPECT_EQ (quiapp::xftDpiFromResources (resources), dpi);
    }
}

TEST (XftScale, TheDesktopIsScaledOnlyByWhatTheDisplayScaleLacks)
{
    struct Case
    {
        double wanted, display, extra;
    };

    // The result is wanted divided by display, but not below 1: 3.0 on 2.0 leaves 1.5, while 1.5
    // on 2.0 would be 0.75 and gives 1. A zero on either side also gives 1.
    for (const auto& c : { Case { 1.5, 1.0, 1.5 }, Case { 2.0, 2.0, 1.0 }, Case { 1.5, 2.0, 1.0 }, Case { 3.0, 2.0, 1.5 },
                           Case { 0.0, 1.0, 1.0 }, Case { 0.5, 1.0, 1.0 }, Case { 2.0, 0.0, 1.0 } })
    {
        SCOPED_TRACE (juce::String (c.wanted) + " on " + juce::String (c.display));
        EXPECT_DOUBLE_EQ (quiapp::extraScaleFor (c.wanted, c.display), c.extra);
    }
}

TEST (XftScale, OnlyScalesFromOneToFourAreTaken)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The scale is the DPI divided by 96, and both ends of the range are included: 384 gives 4,
    // while 384.5 and 95 fall just outside. The entry divided by 1024 is the largest signed 32-bit
    // Xft/DPI value.
    const std::pair<double, double> cases[] = {
        { 96.0, 1.0 },
        { 144.0, 1.5 },
        { 192.0, 2.0 },
        { 384.0, 4.0 },
        { 384.5, 0.0 },
        { 2000.0, 0.0 },
        { 2147483647.0 / 1024.0, 0.0 },
        { inf, 0.0 },
        { -inf, 0.0 },
        { nan, 0.0 },
        { 95.0, 0.0 },
        { 48.0, 0.0 },
        { 0.0, 0.0 },
        { -192.0, 0.0 },
    };

    for (const auto& [dpi, scale] : cases)
    {
        SCOPED_TRACE (dpi);
        EXPECT_EQ (quiapp::scaleForDpi (dpi), scale);
    }

    // As xrdb would pass them on: whatever the line says reaches the bounds as a number.
    EXPECT_EQ (quiapp::scaleForDpi (quiapp::xftDpiFromResources ("Xft.dpi:\tinf\n")), 0.0);
    EXPECT_EQ (quiapp::scaleForDpi (quiapp::xftDpiFromResources ("Xft.dpi:\tnan\n")), 0.0);
    EXPECT_EQ (quiapp::scaleForDpi (quiapp::xftDpiFromResources ("Xft.dpi:\t2000\n")), 0.0);
}
