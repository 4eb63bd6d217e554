#include "ui/Fonts.h"

#include <BinaryData.h>

#include <cstdlib>
#include <system_error>

namespace quifont
{
FontLnF::~FontLnF() = default;

juce::Typeface::Ptr FontLnF::getTypefaceForFont (const juce::Font& font)
{
    const auto style = font.getTypefaceStyle();
    juce::StringArray words;
    words.addTokens (style, " ", "");
    const bool bold = words.contains ("bold", true);

    if (auto face = typeface (bold))
        return face;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Typeface::Ptr typeface (bool bold)
{
    // Function statics: created once, the regular face first, under the compiler's init guard.
    static const juce::Typeface::Ptr regular = juce::Typeface::createSystemTypefaceFor (BinaryData::InterRegular_otf,
                                                                                        (size_t) BinaryData::InterRegular_otfSize);
    static const juce::Typeface::Ptr heavy = juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_otf,
                                                                                      (size_t) BinaryData::InterBold_otfSize);
    return bold ? heavy : regular;
}

FacesLoading::FacesLoading()
{
    if (const auto* value = std::getenv ("JUCE_FONT_PATH"))
        previous = value;

    // Not a folder, so it can never hold a font file; nothing is created on disk.
    setenv ("JUCE_FONT_PATH", "/dev/null", 1);

    try
    {
        faces = std::async (std::launch::async, [] {
            // Each glyph's outline is read on first use: the printable ASCII ones, which the first
            // frame's words are made of, are read here too rather than when the view is laid out.
            juce::String ascii;

            for (juce::juce_wchar c = 32; c < 127; ++c)
                ascii += juce::String::charToString (c);

            for (const auto bold : { false, true })
                if (const auto face = typeface (bold))
                    face->getStringWidth (ascii);
        });
    }
    catch (const std::system_error&)
    {
        typeface (false); // no thread to be had: here, then
    }
}

FacesLoading::~FacesLoading()
{
    if (faces.valid())
        faces.wait();

    if (previous.has_value())
        setenv ("JUCE_FONT_PATH", previous->c_str(), 1);
    else
        unsetenv ("JUCE_FONT_PATH");
}

void install()
{
    static FontLnF lnf;

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lnf)
        return;

    juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
    juce::Typeface::clearTypefaceCache();
}
} // namespace quifont
