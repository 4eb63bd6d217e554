#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** True when the offered dotted version is newer than the installed one, compared part by part as numbers. */
bool isNewerVersion (const juce::String& offered, const juce::String& installed);
} // namespace quiapp
