#include "store/StoreClient.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "localstore/StoreServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
const juce::String unreachable = "Could not reach the Quillane store. Check the internet connection.";

class StoreClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT (store.start(), 0);
        home.pointStoreAt (store.baseUrl());
    }

    localstore::ReceivedRequest onlyRequest() const
    {
        const auto received = store.requests();
        EXPECT_EQ (received.size(), 1u);
        return received.empty() ? localstore::ReceivedRequest {} : received.back();
    }

    testsupport::TempHome home;
    localstore::StoreServer store { "/nonexistent/catalog.json", "/nonexistent" };
};

TEST_F (StoreClient, GetCarriesAcceptAndNoBodyTypeOrToken)
{
    store.setFault ("/api/thing", { 200, R"({"a": 1})" });

    const auto reply = quiapp::call ("GET", "/api/thing", juce::var ("ignored for GET"), {});

    EXPECT_EQ (reply.error, "");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ ((int) reply.json["a"], 1);

    const auto request = onlyRequest();
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.path, "/api/thing");
    EXPECT_EQ (request.header ("Accept"), "application/json");
    EXPECT_FALSE (request.hasHeader ("Content-Type"));
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    EXPECT_EQ (request.body, "");
}

TEST_F (StoreClient, PostSendsJsonWithTokenAndVoidBodyBecomesEmptyObject)
{
    store.setFault ("/api/account/logout", { 200, "{}" });

    auto body = juce::var (new juce::DynamicObject());
    body.getDynamicObject()->setProperty ("email", "ann@example.org");

    struct Case
    {
        juce::var body;
        juce::String token;
        std::string expectedBody;
        std::string expectedAuth;
    };
    const Case cases[] = {
        { {}, "tok-123", juce::JSON::toString (juce::var (new juce::DynamicObject())).toStdString(), "Bearer tok-123" },
        { body, {}, juce::JSON::toString (body).toStdString(), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedBody);
        store.clearRequests();

        const auto reply = quiapp::call ("POST", "/api/account/logout", c.body, c.token);
        EXPECT_EQ (reply.error, "");

        const auto request = onlyRequest();
        EXPECT_EQ (request.method, "POST");
        EXPECT_EQ (request.header ("Content-Type"), "application/json");
        EXPECT_EQ (request.header ("Accept"), "application/json");
        EXPECT_EQ (request.body, c.expectedBody);
        EXPECT_EQ (request.hasHeader ("Authorization"), ! c.expectedAuth.empty());
        EXPECT_EQ (request.header ("Authorization"), c.expectedAuth);
    }

    // Only exactly "POST" posts.
    store.clearRequests();
    quiapp::call ("post", "/api/account/logout", body, {});
    EXPECT_EQ (onlyRequest().method, "GET");
}

TEST_F (StoreClient, AnswersBecomeErrorTexts)
{
    struct Case
    {
        const char* name;
        localstore::Fault fault;
        int status;
        juce::String error;
        bool hasJson;
    };
    const Case cases[] = {
        { "401 with error", { 401, R"({"error": "Your session has ended."})" }, 401, "Your session has ended.", true },
        { "500 without JSON", { 500, "<html>Internal</html>", "text/html" }, 500, "The store answered with an error (500).", false },
        { "404 JSON without error", { 404, R"({"detail": "x"})" }, 404, "The store answered with an error (404).", true },
        { "200 with error", { 200, R"({"error": "Try again later."})" }, 200, "Try again later.", true },
        { "200 with numeric error", { 200, R"({"error": 42})" }, 200, "42", true },
        { "200 with empty error", { 200, R"({"error": ""})" }, 200, "", true },
        { "200 without JSON", { 200, "<html>Hotel login</html>", "text/html" }, 200, "", false },
        { "200 with a JSON array", { 200, "[1, 2]" }, 200, "", true },
        { "200 with a bare string", { 200, "\"text\"" }, 200, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.setFault ("/api/x", c.fault);

        const auto reply = quiapp::call ("GET", "/api/x", {}, {});

        EXPECT_EQ (reply.status, c.status);
        EXPECT_EQ (reply.error, c.error);
        EXPECT_EQ (! reply.json.isVoid(), c.hasJson);
    }
}

TEST_F (StoreClient, ServerFileForms)
{
    const auto base = store.baseUrl();

    struct Case
    {
        juce::String text;
        bool usesStore;
    };
    const Case cases[] = {
        { base, true },
        { " \n\t" + base + "///\r\n\n", true },
        { base + "/", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        store.clearRequests();
        home.dataFolder().getChildFile ("server.txt").replaceWithText (c.text);

        EXPECT_EQ (quiapp::call ("GET", "/api/catalog", {}, {}).status, 500);
        EXPECT_EQ (onlyRequest().path, "/api/catalog");
    }
}

TEST_F (StoreClient, UnreachableStore)
{
    home.pointStoreAt (testsupport::closedPortUrl());

    const auto reply = quiapp::call ("GET", "/api/catalog", {}, {});

    EXPECT_EQ (reply.error, unreachable);
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.json.isVoid());
}

TEST_F (StoreClient, AnAnswerCutShortIsNoAnswer)
{
    // Parsing part of an answer could turn a cut list into a shorter one that looks whole.
    localstore::Fault cut;
    cut.body = R"({"products": [)";
    cut.noContentLength = true;
    cut.cutBeforeEnd = true;
    store.setFault ("/api/catalog", cut);

    const auto reply = quiapp::call ("GET", "/api/catalog", {}, {});

    EXPECT_EQ (reply.error, unreachable);
    EXPECT_TRUE (reply.json.isVoid());
}

TEST_F (StoreClient, ARequestToASilentStoreEndsWhenItsJobIsAskedToStop)
{
    installtest::SilentServer silent;
    home.pointStoreAt (silent.url (""));
    juce::ThreadPool pool (1);
    quiapp::StoreReply reply;
    reply.error = "not finished";

    pool.addJob ([&] { reply = quiapp::call ("GET", "/api/catalog", {}, {}); });
    juce::Thread::sleep (300);

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);
    EXPECT_EQ (reply.error, unreachable);
}

/** Stands in for an HTTPS proxy on loopback and records the first line the client sends,
    so the built-in address can be seen without any traffic leaving the machine. */
class ProxyProbe
{
public:
    ProxyProbe()
    {
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] {
            if (std::unique_ptr<juce::StreamingSocket> client { listener.waitForNextConnection() })
            {
                char buffer[512] = {};

                if (client->waitUntilReady (true, 5000) == 1)
                    client->read (buffer, (int) sizeof (buffer) - 1, false);

                firstLine = juce::String (buffer).upToFirstOccurrenceOf ("\r\n", false, false);
            }
        });

        setenv ("https_proxy", ("http://127.0.0.1:" + juce::String (listener.getBoundPort())).toRawUTF8(), 1);
        unsetenv ("HTTPS_PROXY");
        unsetenv ("no_proxy");
        unsetenv ("NO_PROXY");
    }

    ~ProxyProbe()
    {
        unsetenv ("https_proxy");
        listener.close();

        if (thread.joinable())
            thread.join();
    }

    /** Waits for the one connection and returns what it asked for first. */
    juce::String finish()
    {
        thread.join();
        return firstLine;
    }

private:
    juce::StreamingSocket listener;
    std::thread thread;
    juce::String firstLine;
};

TEST_F (StoreClient, IgnoredServerFilesFallBackToTheBuiltInHttpsOrigin)
{
    const juce::String defaultUrl (quiapp::defaultStoreUrl);
    ASSERT_TRUE (defaultUrl.startsWith ("https://"));
    ASSERT_FALSE (defaultUrl.endsWith ("/"));
    const auto host = juce::URL (defaultUrl).getDomain();

    auto serverFile = home.dataFolder().getChildFile ("server.txt");

    struct Case
    {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        { "no file", [&] { serverFile.deleteFile(); } },
        { "capital HTTP", [&] { serverFile.replaceWithText ("HTTP://127.0.0.1:" + juce::String (store.port())); } },
        { "no address", [&] { serverFile.replaceWithText ("  127.0.0.1 \n"); } },
        { "folder of that name", [&] { serverFile.deleteFile(); serverFile.createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        store.clearRequests();

        ProxyProbe proxy;
        EXPECT_EQ (quiapp::call ("GET", "/api/catalog", {}, {}).error, unreachable);
        EXPECT_EQ (proxy.finish(), "CONNECT " + host + ":443 HTTP/1.1");
        EXPECT_TRUE (store.requests().empty());

        serverFile.deleteRecursively();
    }
}
} // namespace
