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
    cache.getParentDirectory().createDirectory();
    cache.replaceWithText (juce::JSON::toString (catalogue));
}
} // namespace quiapp
