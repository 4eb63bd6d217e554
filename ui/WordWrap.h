#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quiapp
{
/** The text in lines no wider than width, broken only between words (and at line breaks of its own).
    At most maxLines lines; when text is left over, the last line ends in "..." instead. A single word
    wider than width keeps a line of its own and is cut when drawn. */
juce::StringArray wrapWords (const juce::Font& font, const juce::String& text, float width, int maxLines);

/** Draws wrapWords' lines from the top left of the box, one font height apart, as many as fit whole. */
void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, int maxLines);
} // namespace quiapp
