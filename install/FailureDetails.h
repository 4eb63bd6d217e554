#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** The line of an error that fits the status line: its first non-empty line, without the colon
    that introduces the lines after it ("The installer failed:"), and where a kept copy of the old
    bundle is stuck when that was said on a later line: the user has to act on it. */
juce::String firstLineOf (const juce::String& error);
} // namespace quiapp
