#include "app/AppView.h"
#include "store/StoreClient.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
const char* const defaultStoreUrl = "https://store.quillane-audio.com";
StoreReply call (const juce::String&, const juce::String&, const juce::var&, const juce::String&) { return {}; }
} // namespace quiapp
