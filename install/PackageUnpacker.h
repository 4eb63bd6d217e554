#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Empties target, unpacks the zip into it and makes scripts and programs executable. A package
    holding a device, FIFO or socket entry is refused before anything is written.
    Returns an empty string on success, otherwise a message for the user. Run as a pool job that
    is asked to stop, it ends between two blocks with "Cancelled.". */
juce::String unzip (const juce::File& zip, const juce::File& target);
} // namespace quiapp
