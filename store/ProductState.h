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
    juce::String lastError; // why the last install failed, until the next try or a new catalogue

    // Where this product's install job stands: the card offers a cancel only before its installer starts.
    enum class InstallStage
    {
        none,
        cancellable, // queued or downloading
        cancelling, // asked to stop; its result is on its way
        installing
    };

    InstallStage installStage = InstallStage::none;

    bool updateAvailable() const;

    // The same catalogue object (not a copy with equal content) and the same texts.
    bool operator== (const ProductState& other) const;
    bool operator!= (const ProductState& other) const { return ! operator== (other); }
};
} // namespace quiapp
