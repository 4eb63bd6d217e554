#pragma once

#include "store/ProductState.h"

namespace quiapp
{
/** The positions of the products that "Update all" updates, in list order: installed, with a newer
    version on offer, a Linux download, and no job of their own under way. */
juce::Array<int> updatableProducts (const juce::Array<ProductState>& products);
} // namespace quiapp
