#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** The line of an error that fits the status line: its first non-empty line, without the colon
    that introduces the lines after it ("The installer failed:"). */
juce::String firstLineOf (const juce::String& error);
} // namespace quiapp
