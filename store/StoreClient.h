#pragma once

#include "store/JsonReader.h"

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

/** The error of an answer the app will not read: too large, nested too deep, declared as JSON
    but not JSON, or sent on by a redirect that may not be followed. */
extern const char* const unreadableAnswerText;

/** The largest store answer read; what it may hold is bounded by store/JsonReader's limits. */
constexpr size_t maxStoreAnswerBytes = 16 * 1024 * 1024;

/** How long a store request may receive nothing before it ends as unreachable: there is one job
    queue, and a silent store must not hold every install and login behind it. */
constexpr int storeIdleLimitMs = 30000;

/** The idle limit every store request applies: storeIdleLimitMs, or what a test has set. */
int storeIdleLimitInUse();

/** Test seam: the idle limit in ms from now on (0: storeIdleLimitMs again). */
void setStoreIdleLimitForTests (int ms);

/** How long a store request may take in all, its redirects included, however steadily a slow
    store keeps sending: after that it ends as unreachable. */
constexpr int storeTotalLimitMs = 60000;

/** Test seam: the total limit in ms from now on (0: storeTotalLimitMs again). */
void setStoreTotalLimitForTests (int ms);

/** Test seam: store requests trust the certificates of this PEM file instead of the system's
    (a default-constructed File: the system's again). */
void setStoreCertificatesForTests (const juce::File& pemFile);

/** Whether a store GET may go on from one address to the one a redirect names: to the same
    scheme, host and port, or to any https address, never from https to plain http. */
bool mayFollowStoreRedirect (const juce::String& from, const juce::String& to);

/** Sends one request to the store's JSON API and reads the whole answer. Blocks: worker thread only. */
StoreReply call (const juce::String& method, const juce::String& path, const juce::var& body, const juce::String& token);
} // namespace quiapp
