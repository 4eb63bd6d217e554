#pragma once

#include "install/Downloader.h"

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Megabytes (1,000,000 bytes) with one decimal: "1.2 of 3.0 MB", or "1.2 MB" without a known
    total; below a tenth of a megabyte kilobytes (1,000 bytes) in the same way, and below one of
    those the bytes themselves ("512 of 800 bytes"). The unit follows the total when there is one,
    so both numbers share it. The received part is cut, never rounded up, so it never reads more
    than has arrived. */
inline juce::String downloadedText (juce::int64 received, juce::int64 total)
{
    const auto scale = total > 0 ? total : received;
    const auto unit = scale >= 100000 ? 1.0e6 : scale >= 1000 ? 1.0e3
                                                              : 1.0;
    const auto name = unit == 1.0e6 ? " MB" : unit == 1.0e3 ? " kB"
                                                            : " bytes";
    const auto tenths = [unit] (juce::int64 bytes) { return unit == 1.0 ? juce::String (bytes) : juce::String ((double) bytes / unit, 1); };
    const auto step = (juce::int64) (unit / 10.0);
    const auto got = tenths (step > 1 ? received / step * step : received);

    return total > 0 ? got + " of " + tenths (total) + name : got + name;
}

/** Thins a download's progress out to one "Downloading N %" text per whole percentage, or,
    without a known length, one "Downloading 1.2 MB" per step of the number it shows. */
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
