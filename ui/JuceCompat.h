#pragma once

#include <juce_graphics/juce_graphics.h>

// The few font calls that differ between JUCE 7 (which this project builds on) and JUCE 8.
namespace quiapp::compat
{
/** A font of the given pixel height and style flags, without a typeface name
        (JUCE 8: juce::Font (juce::FontOptions (height, styleFlags))). */
inline juce::Font makeFont (float height, int styleFlags)
{
    return juce::Font (height, styleFlags);
}

/** Width of a single line of text in the font
        (JUCE 8: juce::GlyphArrangement::getStringBounds). */
inline float stringWidthFloat (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

/** The same, truncated to whole pixels. */
inline int stringWidth (const juce::Font& font, const juce::String& text)
{
    return (int) stringWidthFloat (font, text);
}
} // namespace quiapp::compat
