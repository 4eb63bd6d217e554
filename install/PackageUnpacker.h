#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** Empties target, unpacks the zip into it and makes scripts and programs executable. Every entry
    is listed and checked before anything is written: a package holding a device, FIFO or socket
    entry, or whose central directory does not list the same entries as the archive reader, is
    refused, and so is an entry that was not in that first listing when the files are written.
    Returns an empty string on success, otherwise a message for the user. Run as a pool job that
    is asked to stop, it ends between two blocks with "Cancelled.". */
juce::String unzip (const juce::File& zip, const juce::File& target);

/** Test seam: called by unzip between its checks and the first write (empty: nothing). */
void setBeforeWritingForTests (std::function<void()> hook);
} // namespace quiapp
