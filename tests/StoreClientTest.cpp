#include "store/StoreClient.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "app/AppView.h"
#include "localstore/StoreServer.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/socket.h>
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
        // Declared JSON, with or without parameters, must be JSON: a broken one is no answer.
        { "200 with broken JSON", { 200, R"({"token": )" }, 200, "The Quillane store sent an answer the app could not read.", false },
        { "200 with broken JSON, with a charset", { 200, R"({"token": )", "application/json; charset=utf-8" }, 200, "The Quillane store sent an answer the app could not read.", false },
        { "200 with broken JSON, in capitals with a space", { 200, R"({"token": )", "Application/JSON ; charset=UTF-8" }, 200, "The Quillane store sent an answer the app could not read.", false },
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

namespace
{
const juce::String unreadable = "The Quillane store sent an answer the app could not read.";

/** Shortens the store's idle limit for the life of the object. */
struct ScopedIdleLimit
{
    explicit ScopedIdleLimit (int ms) { quiapp::setStoreIdleLimitForTests (ms); }
    ~ScopedIdleLimit() { quiapp::setStoreIdleLimitForTests (0); }
};

/** Shortens the store's total limit for the life of the object. */
struct ScopedTotalLimit
{
    explicit ScopedTotalLimit (int ms) { quiapp::setStoreTotalLimitForTests (ms); }
    ~ScopedTotalLimit() { quiapp::setStoreTotalLimitForTests (0); }
};

localstore::Fault redirectTo (const std::string& location, int status = 302)
{
    localstore::Fault fault;
    fault.status = status;
    fault.body = "{}";
    fault.location = location;
    return fault;
}

// An array of as many items as counted: the values below the top level.
std::string items (int count)
{
    std::string text = "[";

    for (int i = 1; i < count; ++i)
        text += "0,";

    return text + "0]";
}

std::string nested (int depth, const std::string& inside = {})
{
    return std::string ((size_t) depth, '[') + inside + std::string ((size_t) depth, ']');
}

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    text.reserve (piece.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        text += piece;

    return text;
}

// An object of this many members, each with a name of its own or all with the same one.
std::string object (int members, bool oneName = false)
{
    std::string text = "{";

    for (int i = 0; i < members; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + (oneName ? std::string() : std::to_string (i)) + "\":0";

    return text + "}";
}
} // namespace

TEST_F (StoreClient, SilenceOrTheWholeTimeEndsAsUnreachableButASlowAnswerWithinThemIsNotCut)
{
    // What every request applies: 30 s of silence and 60 s in all, unless a test shortens them, as here.
    EXPECT_EQ (quiapp::storeIdleLimitMs, 30000);
    EXPECT_EQ (quiapp::storeTotalLimitMs, 60000);
    EXPECT_EQ (quiapp::storeIdleLimitInUse(), 30000);
    const ScopedIdleLimit limit (400);
    EXPECT_EQ (quiapp::storeIdleLimitInUse(), 400);

    localstore::Fault hang;
    hang.hang = true;

    localstore::Fault headersThenSilence;
    headersThenSilence.body = R"({"products": []})";
    headersThenSilence.trickleMs = 1500;

    // 20 pieces, 100 ms apart: five times the limit in all, never silent for as long as the limit.
    localstore::Fault slow;
    slow.body = R"({"products": [)" + std::string (286, ' ') + "]}";
    slow.trickleMs = 100;
    ASSERT_EQ (slow.body.size(), 302u);

    // A redirect after 300 ms (within the idle limit) to 8 pieces 100 ms apart: each hop within a
    // second, both not.
    localstore::Fault redirected;
    redirected.status = 302;
    redirected.body = "{}";
    redirected.location = "/slow-catalog";
    redirected.stallMs = 300;

    localstore::Fault shortSlow;
    shortSlow.body = R"({"products": [)" + std::string (112, ' ') + "]}";
    shortSlow.trickleMs = 100;
    ASSERT_EQ (shortSlow.body.size(), 128u);

    struct Case
    {
        const char* name;
        localstore::Fault fault;
        int totalMs;
        juce::String error;
        juce::uint32 atLeastMs, atMostMs;
    };
    const Case cases[] = {
        { "no answer at all", hang, 0, unreachable, 350, 3000 },
        { "headers, then nothing", headersThenSilence, 0, unreachable, 350, 1400 },
        { "slow but moving", slow, 0, "", 1500, 10000 },
        { "slow and moving, past the total", slow, 1000, unreachable, 950, 10000 },
        { "redirected, then slow, past the total of both", redirected, 1000, unreachable, 950, 10000 },
    };

    store.setFault ("/slow-catalog", shortSlow);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedTotalLimit total (c.totalMs);
        store.setFault ("/api/catalog", c.fault);
        const auto started = juce::Time::getMillisecondCounter();

        const auto reply = quiapp::call ("GET", "/api/catalog", {}, {});

        const auto took = juce::Time::getMillisecondCounter() - started;
        EXPECT_EQ (reply.error, c.error);
        EXPECT_EQ (reply.json.isVoid(), c.error.isNotEmpty());
        EXPECT_GE (took, c.atLeastMs);
        EXPECT_LE (took, c.atMostMs);
    }
}

TEST (StoreSilence, AnInstallQueuedBehindAHungRefreshStillRuns)
{
    testsupport::TempHome home;
    installtest::PackageStore packages { home.home().getChildFile ("store") };
    home.pointStoreAt (packages.server.baseUrl());
    const ScopedIdleLimit limit (500);

    const auto script = juce::File (QUILLANE_SOURCE_DIR).getChildFile ("localstore/packages/plugin-install.sh").loadFileAsString();
    installtest::writeZip (packages.folder.getChildFile ("Synth.zip"),
                           { { "pkg/install.sh", script.toStdString() },
                             { "pkg/Synth.vst3/Contents/x86_64-linux/Synth.so", "binary" } });
    packages.server.setCatalogue (R"({"products": [{"id": "synth", "name": "Synth", "version": "1.0.0",
                                      "downloads": {"linux": "{{store}}/packages/Synth.zip"}}]})");

    auto view = std::make_unique<quiapp::AppView>();
    view->systemPluginFolder = home.home().getChildFile ("system-vst3");
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products.size() == 1 && view->statusText.isEmpty(); }));

    localstore::Fault hang;
    hang.hang = true;
    packages.server.setFault ("/api/catalog", hang);
    view->reloadCatalogue();
    view->install (0);

    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ! view->progressBar.isVisible(); }, 15000));
    EXPECT_TRUE (view->statusText.startsWith ("Synth 1.0.0 is installed.")) << view->statusText;
    EXPECT_EQ (home.dataFolder().getChildFile ("Installed/synth.txt").loadFileAsString(), "1.0.0");
    view.reset();
}

TEST_F (StoreClient, AnswersTooLargeOrNestedTooDeepAreNotRead)
{
    // Exactly as large as allowed, and one byte more.
    const auto padding = quiapp::maxStoreAnswerBytes - std::string (R"({"a":""})").size();
    const auto atLimit = R"({"a":")" + std::string (padding, 'x') + R"("})";
    ASSERT_EQ (atLimit.size(), quiapp::maxStoreAnswerBytes);

    // Shallow all along: only its size stops it.
    localstore::Fault huge;
    huge.repeated = "[],";
    huge.repeatedLength = 300LL * 1024 * 1024;

    const auto depth = quiapp::maxStoreAnswerDepth;
    ASSERT_EQ (depth, 256);

    struct Case
    {
        const char* name;
        std::string body;
        bool read;
    };
    const Case cases[] = {
        { "16 MiB", atLimit, true },
        { "16 MiB and one byte", atLimit + " ", false },
        { "256 levels", nested (depth), true },
        { "257 levels", nested (depth + 1), false },
        { "257 levels of objects and arrays", R"({"a":)" + nested (depth - 2, R"({"b":[]})") + "}", false },
        { "brackets and escaped quotes inside strings", nested (depth, R"("[[{\"[\\", "[", "\\\"")"), true },
        { "a double quote inside a single-quoted string", nested (depth, R"('"', [])"), false },
        { "many levels one after another", "[" + nested (depth - 1) + "," + nested (depth - 1) + "]", true },
        { "closers first do not make room", "]]]]" + nested (depth + 1), false },
        { "as many items as allowed", items (quiapp::maxStoreAnswerItems), true },
        { "one item more", items (quiapp::maxStoreAnswerItems + 1), false },
        { "commas inside strings are no items", "[\"" + std::string ((size_t) quiapp::maxStoreAnswerItems, ',') + "\"]", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.setFault ("/api/x", { 200, c.body });

        const auto reply = quiapp::call ("GET", "/api/x", {}, {});

        EXPECT_EQ (reply.error, c.read ? "" : unreadable);
        EXPECT_EQ (reply.json.isVoid(), ! c.read);
        EXPECT_EQ (reply.status, 200);
    }

    // Streamed by the store, never held whole; the client stops reading early.
    SCOPED_TRACE ("300 MB");
    store.setFault ("/api/x", huge);
    const auto reply = quiapp::call ("GET", "/api/x", {}, {});
    EXPECT_EQ (reply.error, unreadable);
    EXPECT_TRUE (reply.json.isVoid());
}

TEST_F (StoreClient, AnswersBeyondTheParsersLimitsOrBrokenAreRefusedWithoutACrash)
{
    struct Case
    {
        const char* name;
        std::string body;
        bool read;
    };
    const Case cases[] = {
        { "a minus before a quote, then 2,000,000 levels", R"({"x":[-",)" + std::string (2000000, '['), false },
        { "a minus before a quote, then 300 levels", R"({"x":[-",)" + nested (300), false },
        { "[-], 99,000 times", repeated ("[-],", 99000), false },
        { "[-], 300 times, then 300 levels", repeated ("[-],", 300) + nested (300), false },
        { "2,000,000 levels, never closed", std::string (2000000, '['), false },
        { "an object of 199,000 members", object (199000), false },
        { "256 members", object (256), true },
        { "257 members", object (257), false },
        { "257 members of one name", object (257, true), false },
        { "256 members in each of two objects", "[" + object (256) + "," + object (256) + "]", true },
        { "a member without a name", R"({"": 1})", false },
        { "a NUL in a name", R"({"a\u0000": 1})", false },
        { "a NUL in a text", R"(["a\u0000"])", false },
        { "more after the value", R"({"a": 1} {)", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.setFault ("/api/x", { 200, c.body });

        const auto reply = quiapp::call ("GET", "/api/x", {}, {});

        EXPECT_EQ (reply.error, c.read ? "" : unreadable);
        EXPECT_EQ (reply.json.isVoid(), ! c.read);
    }
}

TEST_F (StoreClient, NumbersKeepTheirValuesAndKinds)
{
    enum Kind
    {
        isInt,
        isInt64,
        isDouble
    };
    struct Case
    {
        const char* text;
        Kind kind;
        const char* value;
    };
    const Case cases[] = {
        { "0", isInt, "0" },
        { "-0", isInt, "0" },
        { "-1", isInt, "-1" },
        { "-2147483647", isInt, "-2147483647" },
        { "-2147483648", isInt64, "-2147483648" },
        { "2147483647", isInt, "2147483647" },
        { "2147483648", isInt64, "2147483648" },
        { "-12345678901234", isInt64, "-12345678901234" },
        { "9223372036854775807", isInt64, "9223372036854775807" },
        { "9223372036854775808", isDouble, "9.223372036854776e18" },
        { "-2.5", isDouble, "-2.5" },
        { "-1.123e3", isDouble, "-1123.0" },
        { "1E2", isDouble, "100.0" },
    };

    std::string body = "[";

    for (const auto& c : cases)
        body += std::string (body.size() > 1 ? "," : "") + c.text;

    store.setFault ("/api/x", { 200, body + "]" });
    const auto reply = quiapp::call ("GET", "/api/x", {}, {});
    ASSERT_EQ (reply.error, "");
    ASSERT_EQ (reply.json.size(), (int) std::size (cases));

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto& v = reply.json[i];
        SCOPED_TRACE (c.text);

        EXPECT_EQ (v.isInt(), c.kind == isInt);
        EXPECT_EQ (v.isInt64(), c.kind == isInt64);
        EXPECT_EQ (v.isDouble(), c.kind == isDouble);
        EXPECT_EQ (v.toString(), c.value);
    }
}

TEST (StoreRedirect, FollowsOnlyToTheSameOriginOrToHttps)
{
    struct Case
    {
        const char* from;
        const char* to;
        bool follows;
    };
    const Case cases[] = {
        { "http://127.0.0.1:8080/api/catalog", "http://127.0.0.1:8080/other", true },
        { "http://Store.Example/a", "http://store.example:80/b", true },
        { "https://store.example/a", "https://store.example:443/b", true },
        { "http://127.0.0.1:8080/a", "https://cdn.example/catalog.json", true },
        { "https://store.example/a", "HTTPS://CDN.example/catalog.json", true },
        { "http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false },
        { "http://127.0.0.1:8080/a", "http://localhost:8080/a", false },
        { "http://127.0.0.1:8080/a", "http://127.0.0.1:8080@evil.example:8080/a", false },
        { "https://store.example/a", "http://store.example/a", false },
        { "https://store.example/a", "http://store.example:443/a", false },
        { "http://store.example/a", "ftp://store.example/a", false },
        { "http://store.example/a", "file:///etc/passwd", false },
        { "http://store.example/a", "not an address", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + c.to);
        EXPECT_EQ (quiapp::mayFollowStoreRedirect (c.from, c.to), c.follows);
    }
}

TEST_F (StoreClient, RedirectsAreFollowedHopByHopAndOnlyWhereAllowed)
{
    localstore::StoreServer other { "/nonexistent/catalog.json", "/nonexistent" };
    ASSERT_GT (other.start(), 0);
    other.setFault ("/api/x", { 200, R"({"from": "other"})" });

    const auto here = store.baseUrl();

    // A chain of n redirects on the store itself, ending at /end.
    const auto chain = [&] (int n) {
        store.clearFaults();
        store.setFault ("/end", { 200, R"({"from": "store"})" });

        for (int i = 1; i <= n; ++i)
            store.setFault ("/hop" + std::to_string (i), redirectTo (i == n ? "/end" : here + "/hop" + std::to_string (i + 1)));

        return n == 0 ? juce::String ("/end") : juce::String ("/hop1");
    };

    struct Case
    {
        const char* name;
        std::function<juce::String()> arrange; // gives the path to ask for
        juce::String error;
        size_t storeRequests;
    };
    const Case cases[] = {
        { "five redirects on the same origin", [&] { return chain (5); }, "", 6 },
        { "six redirects", [&] { return chain (6); }, unreadable, 6 },
        { "307 on the same origin", [&] { store.clearFaults(); store.setFault ("/end", { 200, R"({"from": "store"})" }); store.setFault ("/a", redirectTo ("/end", 307)); return juce::String ("/a"); }, "", 2 },
        { "to another http origin", [&] { store.clearFaults(); store.setFault ("/a", redirectTo (other.baseUrl() + "/api/x")); return juce::String ("/a"); }, unreadable, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = c.arrange();
        store.clearRequests();

        const auto reply = quiapp::call ("GET", path, {}, "tok-1");

        EXPECT_EQ (reply.error, c.error);
        EXPECT_EQ (reply.json["from"].toString(), c.error.isEmpty() ? "store" : "");

        const auto received = store.requests();
        EXPECT_EQ (received.size(), c.storeRequests);

        // The store's own origin gets the token on every hop.
        for (const auto& r : received)
            EXPECT_EQ (r.header ("Authorization"), "Bearer tok-1") << r.path;
    }

    EXPECT_TRUE (other.requests().empty());
}

namespace
{
/** An https server on loopback with a certificate of its own for 127.0.0.1, made afresh: it stands
    in for a content server of another origin. It records each request's head and answers every
    one with the same response. */
class TlsServer
{
public:
    TlsServer (const juce::File& certificateFile, std::string response)
        : answer (std::move (response))
    {
        std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)> key (EVP_EC_gen ("P-256"), &EVP_PKEY_free);
        std::unique_ptr<X509, decltype (&X509_free)> certificate (X509_new(), &X509_free);
        auto* cert = certificate.get();

        X509_set_version (cert, 2);
        ASN1_INTEGER_set (X509_get_serialNumber (cert), 1);
        X509_gmtime_adj (X509_getm_notBefore (cert), -3600);
        X509_gmtime_adj (X509_getm_notAfter (cert), 86400);
        X509_set_pubkey (cert, key.get());
        X509_NAME_add_entry_by_txt (X509_get_subject_name (cert), "CN", MBSTRING_ASC, (const unsigned char*) "127.0.0.1", -1, -1, 0);
        X509_set_issuer_name (cert, X509_get_subject_name (cert));

        X509V3_CTX v3;
        X509V3_set_ctx_nodb (&v3);
        X509V3_set_ctx (&v3, cert, cert, nullptr, nullptr, 0);

        for (auto [nid, value] : { std::pair { NID_subject_alt_name, "IP:127.0.0.1" }, std::pair { NID_basic_constraints, "critical,CA:TRUE" } })
        {
            auto* extension = X509V3_EXT_conf_nid (nullptr, &v3, nid, value);
            X509_add_ext (cert, extension, -1);
            X509_EXTENSION_free (extension);
        }

        X509_sign (cert, key.get(), EVP_sha256());

        if (auto* out = std::fopen (certificateFile.getFullPathName().toRawUTF8(), "w"))
        {
            PEM_write_X509 (out, cert);
            std::fclose (out);
        }

        context = SSL_CTX_new (TLS_server_method());
        SSL_CTX_use_certificate (context, cert);
        SSL_CTX_use_PrivateKey (context, key.get());

        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { serve(); });
    }

    ~TlsServer()
    {
        stopping = true;
        thread.join();
        listener.close();
        SSL_CTX_free (context);
    }

    juce::String url (const juce::String& path) const { return "https://127.0.0.1:" + juce::String (listener.getBoundPort()) + path; }

    std::vector<std::string> requests() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return received;
    }

private:
    void serve()
    {
        while (! stopping)
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> client { listener.waitForNextConnection() };

            if (client == nullptr)
                continue;

            const timeval timeout { 5, 0 };
            ::setsockopt (client->getRawSocketHandle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

            auto* ssl = SSL_new (context);
            SSL_set_fd (ssl, client->getRawSocketHandle());

            if (SSL_accept (ssl) == 1)
            {
                std::string head;
                char buffer[4096];

                while (head.find ("\r\n\r\n") == std::string::npos)
                {
                    const auto got = SSL_read (ssl, buffer, (int) sizeof (buffer));

                    if (got <= 0)
                        break;

                    head.append (buffer, (size_t) got);
                }

                {
                    const std::lock_guard<std::mutex> guard (lock);
                    received.push_back (head);
                }

                SSL_write (ssl, answer.data(), (int) answer.size());
                SSL_shutdown (ssl);
            }

            SSL_free (ssl);
        }
    }

    std::string answer;
    SSL_CTX* context = nullptr;
    juce::StreamingSocket listener;
    std::atomic<bool> stopping { false };
    std::thread thread;
    mutable std::mutex lock;
    std::vector<std::string> received;
};

std::string httpAnswer (const std::string& statusLine, const std::string& extraHeaders, const std::string& body)
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (body.size())
           + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

/** Store requests trust one test certificate for the life of the object. */
struct ScopedCertificates
{
    explicit ScopedCertificates (const juce::File& pem) { quiapp::setStoreCertificatesForTests (pem); }
    ~ScopedCertificates() { quiapp::setStoreCertificatesForTests ({}); }
};
} // namespace

TEST_F (StoreClient, AnHttpsServerOfAnotherOriginIsFollowedToButNeverGetsTheToken)
{
    unsetenv ("https_proxy");
    unsetenv ("HTTPS_PROXY");
    const auto pem = home.home().getChildFile ("content-server.pem");
    TlsServer content { pem, httpAnswer ("200 OK", {}, R"({"from": "content server"})") };
    const ScopedCertificates trust (pem);

    store.setFault ("/api/account/me", redirectTo (content.url ("/me").toStdString(), 307));

    const auto reply = quiapp::call ("GET", "/api/account/me", {}, "tok-1");

    EXPECT_EQ (reply.error, "");
    EXPECT_EQ (reply.json["from"].toString(), "content server");
    EXPECT_EQ (onlyRequest().header ("Authorization"), "Bearer tok-1");

    const auto reached = content.requests();
    ASSERT_EQ (reached.size(), 1u);
    EXPECT_TRUE (juce::String (reached[0]).startsWith ("GET /me HTTP/1.1\r\n"));
    EXPECT_FALSE (juce::String (reached[0]).containsIgnoreCase ("Authorization")) << reached[0];
    EXPECT_FALSE (juce::String (reached[0]).contains ("tok-1"));
}

TEST_F (StoreClient, FromHttpsBackToPlainHttpIsNeverFollowed)
{
    unsetenv ("https_proxy");
    unsetenv ("HTTPS_PROXY");
    const auto pem = home.home().getChildFile ("content-server.pem");
    const auto back = store.baseUrl() + "/api/end";
    TlsServer content { pem, httpAnswer ("302 Found", "Location: " + back + "\r\n", "{}") };
    const ScopedCertificates trust (pem);

    store.setFault ("/api/end", { 200, R"({"from": "store"})" });
    store.setFault ("/api/start", redirectTo (content.url ("/hop").toStdString()));

    const auto reply = quiapp::call ("GET", "/api/start", {}, {});

    EXPECT_EQ (reply.error, unreadable);
    EXPECT_TRUE (reply.json.isVoid());
    EXPECT_EQ (content.requests().size(), 1u);
    EXPECT_EQ (onlyRequest().path, "/api/start");
}
