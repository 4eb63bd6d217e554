#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Thins download fractions out to one "Downloading N %" text per whole percentage. */
class DownloadPercent
{
public:
    /** The text to show for this fraction, or empty when the whole percentage has not changed. */
    juce::String next (double fraction)
    {
        const auto percent = (int) (fraction * 100.0);

        if (percent == last)
            return {};

        last = percent;
        return "Downloading " + juce::String (percent) + " %";
    }

private:
    int last = -1;
};
} // namespace quiapp
