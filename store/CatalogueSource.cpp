/*
 * Fetches the catalogue, keeps a copy on disk and turns either into product records. Fetching
 * leaves the cache alone: the caller writes it after a reply without an error.
 */
#include "store/CatalogueSource.h"
#include "app/DataFolder.h"

namespace quiapp
{
juce::File catalogueCacheFile()
{
    return dataFolder().getChildFile ("Cache").getChildFile ("catalog.json");
}

StoreReply fetchCatalogue()
{
    auto reply = call ("GET", "/api/catalog", {}, {});

    // A reply that already failed keeps its own error text.
    if (reply.error.isEmpty() && reply.json.getDynamicObject() == nullptr)
        reply.error = unreadableAnswerText;

    return reply;
}

juce::var readCachedCatalogue()
{
    return readJsonFile (catalogueCacheFile()).value;
}

void writeCachedCatalogue (const juce::var& catalogue)
{
    const auto cache = catalogueCacheFile();
    // The folder may not exist before the first write.
    cache.getParentDirectory().createDirectory();
    cache.replaceWithText (juce::JSON::toString (catalogue));
}

juce::Array<ProductState> productsOf (const juce::var& catalogue)
{
    juce::Array<ProductState> products;

    // Gives null when "products" is missing or no array, so a void catalogue yields an empty list.
    if (const auto* elements = catalogue["products"].getArray())
    {
        products.ensureStorageAllocated (elements->size());

        for (const auto& element : *elements)
        {
            // The id names a file in "Installed", so it must not lead out of that folder.
            if (! isPlainFileName (element["id"].toString()))
                continue;

            ProductState record;
            record.item = element;
            products.add (std::move (record));
        }
    }

    return products;
}
} // namespace quiapp
