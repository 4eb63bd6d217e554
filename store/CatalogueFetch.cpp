#include "store/CatalogueFetch.h"
#include "app/DataFolder.h"
#include "store/StoreClient.h"

namespace quiapp
{
juce::File catalogueCacheFile()
{
    return dataFolder().getChildFile ("Cache").getChildFile ("catalog.json");
}

CatalogueFetch fetchCatalogue()
{
    auto reply = call ("GET", "/api/catalog", {}, {});
    auto error = reply.error;

    // An answer that is no catalogue at all must not replace the list and the cache with nothing.
    if (error.isEmpty() && reply.json.getDynamicObject() == nullptr)
        error = unreadableAnswerText;

    if (error.isNotEmpty())
        return { {}, error };

    const auto cache = catalogueCacheFile();
    cache.getParentDirectory().createDirectory();
    cache.replaceWithText (juce::JSON::toString (reply.json));

    return { reply.json, {} };
}

juce::var cachedCatalogue()
{
    const auto cache = catalogueCacheFile();

    if (! cache.existsAsFile())
        return {};

    auto catalogue = juce::JSON::parse (cache);
    return catalogue.getDynamicObject() != nullptr ? catalogue : juce::var();
}

juce::Array<ProductState> productsOf (const juce::var& catalogue)
{
    juce::Array<ProductState> products;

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
