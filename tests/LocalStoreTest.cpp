/*
 * Checks the store's test controls through JUCE's own HTTP client: forced answers, the record of
 * requests and the catalogue. fetch() makes one GET or POST and gathers status, headers and body,
 * and the fixture gives each test a started server with a small catalogue file. A forced answer
 * holds for its path until it is replaced or cleared, so the order of the calls within a test
 * decides what each fetch sees.
 */
#include "TestSupport.h"
#include "localstore/StoreServer.h"

#include <gtest/gtest.h>

namespace
{
// opened tells a request that gave no stream from one whose body was empty.
struct Answer
{
    int status = 0;
    juce::StringPairArray headers;
    juce::String body;
    bool opened = false;
};

// An empty postBody makes this a GET, so an empty POST cannot be sent with it.
Answer fetch (const std::string& url, const juce::String& postBody = {})
{
    Answer answer;
    auto target = juce::URL (juce::String (url));

    if (postBody.isNotEmpty())
        target = target.withPOSTData (postBody);

    // The probe header goes with each request so that the recording test can look for it. Status
    // and headers are written into answer through pointers while the stream is opened, so they can
    // be filled in even if no stream results.
    auto stream = target.createInputStream (juce::URL::InputStreamOptions (postBody.isNotEmpty() ? juce::URL::ParameterHandling::inPostData
                                                                                                 : juce::URL::ParameterHandling::inAddress)
                                                .withExtraHeaders ("X-Probe: 7")
                                                .withConnectionTimeoutMs (5000)
                                                .withStatusCode (&answer.status)
                                                .withResponseHeaders (&answer.headers));
    if (stream != nullptr)
    {
        answer.opened = true;
        answer.body = stream->readEntireStreamAsString();
    }

    return answer;
}

class LocalStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The file must exist before the server starts. It holds a placeholder for the address, as
        // the port is not known yet.
        catalogue.replaceWithText (R"({"products": [{"id": "a", "downloads": {"linux": "{{store}}/packages/A.zip"}}]})");
        ASSERT_GT (store.start(), 0);
    }

    // The temporary file is declared before the store, so it is deleted only after the store has
    // been destroyed.
    juce::TemporaryFile catalogueFile { ".json" };
    juce::File catalogue = catalogueFile.getFile();
    localstore::StoreServer store { catalogue.getFullPathName().toStdString(), "/nonexistent" };
};

TEST_F (LocalStore, ForcedAnswersReachTheAppsHttpClient)
{
    const auto url = store.baseUrl() + "/api/anything";

    // The body has 12 bytes but the header promises 1000, which looks to the client like a
    // connection that broke off.
    localstore::Fault shortBody { 200, R"({"ok": true})" };
    shortBody.declaredLength = 1000;

    localstore::Fault unsized { 200, R"({"ok": true})" };
    unsized.noContentLength = true;

    // An unusual status and a body that is not JSON show that both arrive unchanged. "not json" is
    // 8 bytes long, which is the Content-Length expected below.
    store.setFault ("/api/anything", { 418, "not json", "text/plain" });
    auto plain = fetch (url);
    EXPECT_EQ (plain.status, 418);
    EXPECT_EQ (plain.body, "not json");
    EXPECT_EQ (plain.headers["Content-Length"], "8");

    store.setFault ("/api/anything", shortBody);
    auto cut = fetch (url);
    EXPECT_EQ (cut.status, 200);
    EXPECT_EQ (cut.headers["Content-Length"], "1000");
    // The client reports the cut as a failed stream or hands over what came, depending on timing.
    EXPECT_EQ (cut.body, cut.opened ? R"({"ok": true})" : "");

    store.setFault ("/api/anything", unsized);
    auto chunked = fetch (url);
    // Without a length the client cannot know the size beforehand, but must still deliver the
    // whole body.
    EXPECT_FALSE (chunked.headers.containsKey ("Content-Length"));
    EXPECT_EQ (chunked.body, R"({"ok": true})");

    localstore::Fault stall { 200, "{}" };
    stall.stallMs = 600;
    store.setFault ("/api/anything", stall);
    // The counter is unsigned, so the difference stays right even if it wraps round between the
    // two readings.
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_EQ (fetch (url).body, "{}");
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 600u);
}

TEST_F (LocalStore, RecordsEveryRequestWithItsBody)
{
    // Of the three requests, one gets a forced answer, one goes to an unknown path and one to a
    // real route. All three must be recorded.
    store.setFault ("/api/forced", { 401, R"({"error": "no"})" });

    fetch (store.baseUrl() + "/api/forced", R"({"email": "a@b.c"})");
    fetch (store.baseUrl() + "/api/unknown", "plain body");
    fetch (store.baseUrl() + "/api/catalog");

    // Read at once: an answer arrives only after its request was recorded.
    const auto received = store.requests();
    // Fatal on failure, because the lines below index into the list.
    ASSERT_EQ (received.size(), 3u);

    EXPECT_EQ (received[0].method, "POST");
    EXPECT_EQ (received[0].path, "/api/forced");
    EXPECT_EQ (received[0].body, R"({"email": "a@b.c"})");
    // Sent as X-Probe and found in lower case, so the lookup ignores case.
    EXPECT_EQ (received[0].header ("x-probe"), "7");

    EXPECT_EQ (received[1].path, "/api/unknown");
    EXPECT_EQ (received[1].body, "plain body");

    EXPECT_EQ (received[2].method, "GET");
    EXPECT_EQ (received[2].body, "");

    store.clearRequests();
    EXPECT_TRUE (store.requests().empty());
}

TEST_F (LocalStore, CatalogueNamesTheStoresOwnAddressUntilAForcedAnswerReplacesIt)
{
    const auto url = store.baseUrl() + "/api/catalog";
    const auto expected = juce::String (store.baseUrl()) + "/packages/A.zip";

    // The placeholder is replaced by the address the server really has, so the link can be fetched
    // as it stands.
    EXPECT_EQ (juce::JSON::parse (fetch (url).body)["products"][0]["downloads"]["linux"].toString(), expected);

    store.setFault ("/api/catalog", { 503, "down", "text/plain" });
    EXPECT_EQ (fetch (url).status, 503);

    // The forced 503 would otherwise go on hiding the catalogue, the new one included.
    store.clearFaults();
    // A catalogue set at run time replaces the file's, and its placeholder is filled in too, here
    // outside the product list.
    store.setCatalogue (R"({"products": [], "app": {"download": "{{store}}/x"}})");
    EXPECT_EQ (juce::JSON::parse (fetch (url).body)["app"]["download"].toString(), juce::String (store.baseUrl()) + "/x");
}
} // namespace
