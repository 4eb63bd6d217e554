#pragma once

#include "store/ProductState.h"
#include "store/StoreClient.h"

namespace quiapp
{
/** "catalog.json" in the data folder's "Cache": the last catalogue the store sent. */
juce::File catalogueCacheFile();

/** Asks the store for its catalogue. An answer that is no JSON object (a captive portal's page,
    say) is unreadable, so that it never replaces a list. Blocks: worker thread only. */
StoreReply fetchCatalogue();

/** The cached catalogue, read within the same limits as a store answer; void when there is none
    or it cannot be read. Blocks: worker thread only. */
juce::var readCachedCatalogue();

/** Replaces the cache with the catalogue, written as the framework writes JSON. A failure to
    write is not reported: the catalogue is used all the same. */
void writeCachedCatalogue (const juce::var& catalogue);

/** The catalogue's products in order, as records with no state yet. A product whose id could not
    name a file in "Installed" is left out. */
juce::Array<ProductState> productsOf (const juce::var& catalogue);
} // namespace quiapp
