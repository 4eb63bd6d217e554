#pragma once

#include "install/Downloader.h"

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Megabytes (1,000,000 bytes) with one decimal: "1.2 of 3.0 MB", or "1.2 MB" without a known
    total. The received part is cut, never rounded up, so it never reads more than has arrived. */
inline juce::String downloadedText (juce::int64 received, juce::int64 total)
{
    const auto tenths = [] (juce::int64 bytes) { return juce::String ((double) bytes / 1.0e6, 1); };
    const auto got = tenths (received / 100000 * 100000);

    return total > 0 ? got + " of " + tenths (total) + " MB" : got + " MB";
}

/** Thins a download's progress out to one "Downloading N %" text per whole percentage, or,
    without a known length, one "Downloading 1.2 MB" per tenth of a megabyte. */
class DownloadPercent
{
public:
    /** The text to show for this progress, or empty when it reads the same as the last one. */
    juce::String next (const DownloadProgress& progress)
    {
        const auto text = progress.total > 0 ? "Downloading " + juce::String ((int) (progress.fraction * 100.0)) + " %"
                                             : "Downloading " + downloadedText (progress.received, -1);

        if (text == last)
            return {};

        last = text;
        return text;
    }

private:
    juce::String last;
};
} // namespace quiapp
