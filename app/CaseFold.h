#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** The text with every letter in its lower case, in any script (Ü to ü, É to é, Δ to δ), whatever
    character-type locale the program was started in. */
juce::String foldCase (const juce::String& text);

/** True when text holds part, ignoring case as foldCase does; an empty part is in every text. */
bool containsFolded (const juce::String& text, const juce::String& foldedPart);
} // namespace quiapp
