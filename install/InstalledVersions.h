#pragma once

#include "store/ProductState.h"

namespace quiapp
{
/** Sets every product's installedVersion from its file in the data folder's "Installed" folder
    (the id with ".txt"): the trimmed text of a regular file, or empty when there is none. Reads
    afresh on every call, so a version written or deleted by anyone shows at once. */
void readInstalledVersions (juce::Array<ProductState>& products);

/** The installed version of one product, read as readInstalledVersions reads it; empty for none. */
juce::String installedVersionOf (const juce::String& id);
} // namespace quiapp
