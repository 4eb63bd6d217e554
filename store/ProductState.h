#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** One product of the current catalogue and its state on this computer. */
struct ProductState
{
    juce::var item; // the catalogue's product object, shared, read by member name
    juce::String installedVersion; // empty when not installed
    juce::String busyText; // progress line of a running job, empty when idle

    bool updateAvailable() const;
};

/** An id names the file "Installed/<id>.txt", so an empty one, or one that could
    leave that folder (a path separator, "." or "..", or a leading "~" that the framework reads
    as a home folder) is not usable. */
bool isUsableProductId (const juce::String& id);
} // namespace quiapp
