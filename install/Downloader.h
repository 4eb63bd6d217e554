#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** Downloads url into target through a ".part" sibling; progress (may be empty) gets the fraction
    received, or 0.0 without a known length, and cancels by returning false.
    Returns an empty string on success, otherwise a message for the user. */
juce::String download (const juce::String& url, const juce::File& target,
                       std::function<bool (double)> progress);
} // namespace quiapp
