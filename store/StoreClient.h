#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Result of one store request; good exactly when error is empty. */
struct StoreReply
{
    juce::var json;
    int status = 0;
    juce::String error;
};

/** The store's address when "server.txt" does not name another one. */
extern const char* const defaultStoreUrl;

/** Sends one request to the store's JSON API and reads the whole answer. Blocks: worker thread only. */
StoreReply call (const juce::String& method, const juce::String& path, const juce::var& body, const juce::String& token);
} // namespace quiapp
