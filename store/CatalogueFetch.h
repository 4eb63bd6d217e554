#pragma once

#include "store/ProductState.h"

#include <juce_core/juce_core.h>

namespace quiapp
{
/** The result of one catalogue request: the catalogue, or the text of what went wrong. */
struct CatalogueFetch
{
    juce::var catalogue;
    juce::String error; // empty on success
};

/** "Cache/catalog.json" in the data folder: the last catalogue the store sent. */
juce::File catalogueCacheFile();

/** Asks the store for the catalogue once and, when the answer is a catalogue, keeps it in the cache.
    An answer that is no catalogue at all (say, a captive portal's page) is an error and leaves the
    cache as it was. Blocking: worker thread only. */
CatalogueFetch fetchCatalogue();

/** The cached catalogue, or a void var when there is none that reads as a catalogue. */
juce::var cachedCatalogue();

/** The catalogue's products in order, as records with no state yet. A product whose id could not
    name a file in "Installed" is left out. */
juce::Array<ProductState> productsOf (const juce::var& catalogue);
} // namespace quiapp
