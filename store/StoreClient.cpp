/*
 * Sends a request to the store through libcurl and turns the outcome into a StoreReply, with a
 * failure given as text in its error. The work is a loop of hops: each fetches one address, and a
 * redirect that passes the origin check supplies the next, until an answer is parsed or an error
 * ends the loop. One deadline, set before the first hop, covers them all. The limits and
 * certificates set by tests are shared by all requests, behind atomics and a mutex, because
 * requests run on a worker thread.
 */
#include "store/StoreClient.h"
#include "app/DataFolder.h"
#include "store/CurlRequest.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace quiapp
{
const char* const defaultStoreUrl = "https://store.quillane-audio.com";
const char* const unreadableAnswerText = "The Quillane store sent an answer the app could not read.";

namespace
{
    const char* const unreachableText = "Could not reach the Quillane store. Check the internet connection.";

    // Hops count from 0, so a GET makes at most six requests: a redirect answered by hop 5 is
    // refused.
    constexpr int maxRedirects = 5;

    // Zero means no override: the limits from the header apply.
    std::atomic<int> idleLimitForTests { 0 }, totalLimitForTests { 0 };
    std::mutex certificatesLock;
    juce::String certificatesForTests;

    struct Origin
    {
        // The port is filled in even when the URL names none, so an https address with ":443"
        // equals the same one without it.
        juce::String scheme, host, port;

        bool operator== (const Origin& other) const
        {
            return scheme == other.scheme && host == other.host && port == other.port;
        }
    };

    // libcurl's own parser, so that the origin compared is the one libcurl would connect to.
    std::optional<Origin> originOf (const CurlApi& lib, const juce::String& url)
    {
        auto* parsed = lib.urlInit();

        if (parsed == nullptr)
            return std::nullopt;

        std::optional<Origin> origin;
        // These stay null for parts that were never obtained, which libcurl's free accepts, so the
        // cleanup below serves success and failure alike.
        char *scheme = nullptr, *host = nullptr, *port = nullptr;

        if (lib.urlSet (parsed, CURLUPART_URL, url.toRawUTF8(), 0) == CURLUE_OK
            && lib.urlGet (parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
            && lib.urlGet (parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK
            && lib.urlGet (parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        {
            // Scheme and host ignore case in a URL, so both are lowered before they are compared.
            origin = Origin { juce::String::fromUTF8 (scheme).toLowerCase(),
                              juce::String::fromUTF8 (host).toLowerCase(),
                              juce::String::fromUTF8 (port) };
        }

        lib.free (scheme);
        lib.free (host);
        lib.free (port);
        lib.urlCleanup (parsed);
        return origin;
    }

    // An address that does not parse is never followed. The equality test matters for plain http:
    // a server on port 8080 may redirect to itself, but not to port 9090.
    bool mayFollow (const CurlApi& lib, const juce::String& from, const juce::String& to)
    {
        const auto a = originOf (lib, from);
        const auto b = originOf (lib, to);

        return a.has_value() && b.has_value() && (b->scheme == "https" || *a == *b);
    }

    // What one hop of a request brought back.
    struct Answer
    {
        CURLcode code = CURLE_OK;
        // Stays 0 when no HTTP response arrived.
        long status = 0;
        juce::String location; // where a redirect points, made absolute by libcurl
        juce::String contentType;
        std::string body;
        bool tooLarge = false;
        // Set when no request could be made. The code is then still CURLE_OK, so this flag has to
        // be checked before it.
        bool noHandle = false;
    };

    // libcurl calls this for each piece of the body. Returning fewer bytes than were offered makes
    // it abort the transfer with a write error. A body of exactly maxStoreAnswerBytes still fits.
    size_t appendBody (char* data, size_t size, size_t count, void* target)
    {
        auto& answer = *static_cast<Answer*> (target);
        const auto bytes = size * count;

        // Reading stops here: however much more the server would send never reaches memory.
        if (answer.body.size() + bytes > maxStoreAnswerBytes)
        {
            answer.tooLarge = true;
            return 0;
        }

        answer.body.append (data, bytes);
        return bytes;
    }

    // One request to one address; redirects are only reported, never followed by libcurl.
    Answer fetch (const juce::String& url, const juce::String* postText, const juce::String& token, juce::int64 timeLeftMs)
    {
        Answer answer;
        CurlRequest request;
        auto* curl = request.handle();

        if (curl == nullptr)
        {
            answer.noHandle = true;
            return answer;
        }

        const auto& lib = request.api();
        // libcurl keeps only a pointer to this list, so it must live until the request has been
        // performed.
        curl_slist* headers = lib.slistAppend (nullptr, "Accept: application/json");

        if (token.isNotEmpty())
            headers = lib.slistAppend (headers, ("Authorization: Bearer " + token).toRawUTF8());

        lib.easySetopt (curl, CURLOPT_URL, url.toRawUTF8());
        lib.easySetopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Each redirect has to come back to call(), which decides whether to follow it and whether
        // the token goes along.
        lib.easySetopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
        lib.easySetopt (curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
        // libcurl takes 0 as no timeout at all, so a used-up budget becomes 1 ms: with -40 ms
        // left, the request gets 1 and ends almost at once.
        lib.easySetopt (curl, CURLOPT_TIMEOUT_MS, (long) juce::jmax ((juce::int64) 1, timeLeftMs));
        lib.easySetopt (curl, CURLOPT_USERAGENT, "Quillane Audio app");

        if (const std::lock_guard<std::mutex> guard (certificatesLock); certificatesForTests.isNotEmpty())
            lib.easySetopt (curl, CURLOPT_CAINFO, certificatesForTests.toRawUTF8());

        if (postText != nullptr)
        {
            headers = lib.slistAppend (headers, "Content-Type: application/json");
            // An empty value removes the header libcurl may add to larger POSTs, which would make
            // it wait for the server's go-ahead before sending the body.
            headers = lib.slistAppend (headers, "Expect:");
            // The size must be set before the copy is made, since it tells libcurl how many bytes
            // to take. It counts UTF-8 bytes, not characters.
            lib.easySetopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postText->getNumBytesAsUTF8());
            lib.easySetopt (curl, CURLOPT_COPYPOSTFIELDS, postText->toRawUTF8());
        }
        else
        {
            lib.easySetopt (curl, CURLOPT_HTTPGET, 1L);
        }

        lib.easySetopt (curl, CURLOPT_HTTPHEADER, headers);
        lib.easySetopt (curl, CURLOPT_WRITEFUNCTION, &appendBody);
        lib.easySetopt (curl, CURLOPT_WRITEDATA, &answer);

        request.setIdleLimit (storeIdleLimitInUse());
        answer.code = request.perform();
        lib.easyGetinfo (curl, CURLINFO_RESPONSE_CODE, &answer.status);

        char* next = nullptr;
        char* type = nullptr;

        // The text belongs to the curl handle, so it is copied before the request goes out of
        // scope.
        if (lib.easyGetinfo (curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
            answer.contentType = juce::String::fromUTF8 (type);

        // A 3xx answer that names no address, such as a 304, leaves the location empty and is read
        // like any other answer.
        if (answer.code == CURLE_OK && answer.status >= 300 && answer.status < 400
            && lib.easyGetinfo (curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr)
            answer.location = juce::String::fromUTF8 (next);

        lib.slistFreeAll (headers);
        return answer;
    }

    // "application/json", with or without parameters such as the charset.
    bool isDeclaredJson (const juce::String& contentType)
    {
        // "Application/JSON; charset=utf-8" passes; an empty type does not.
        return contentType.upToFirstOccurrenceOf (";", false, false).trim().equalsIgnoreCase ("application/json");
    }

    // Read on every call, so editing "server.txt" redirects the very next request.
    juce::String storeBaseUrl()
    {
        const auto file = dataFolder().getChildFile ("server.txt");

        if (file.existsAsFile())
        {
            auto text = file.loadFileAsString().trim();

            // Any other content, an empty file included, falls through to the default address.
            if (text.startsWith ("http"))
            {
                // The paths appended to this start with their own slash.
                while (text.endsWithChar ('/'))
                    text = text.dropLastCharacters (1);

                return text;
            }
        }

        return defaultStoreUrl;
    }
} // namespace

int storeIdleLimitInUse()
{
    // Loaded once, so the value tested is the value returned even if a test changes it meanwhile.
    const auto forTests = idleLimitForTests.load();
    return forTests > 0 ? forTests : storeIdleLimitMs;
}

void setStoreIdleLimitForTests (int ms)
{
    idleLimitForTests = ms;
}

void setStoreTotalLimitForTests (int ms)
{
    totalLimitForTests = ms;
}

void setStoreCertificatesForTests (const juce::File& pemFile)
{
    const std::lock_guard<std::mutex> guard (certificatesLock);
    // A default-constructed File has an empty path, which makes fetch() leave libcurl's own
    // certificates in place.
    certificatesForTests = pemFile.getFullPathName();
}

bool mayFollowStoreRedirect (const juce::String& from, const juce::String& to)
{
    const auto* lib = curlApi();
    return lib != nullptr && mayFollow (*lib, from, to);
}

StoreReply call (const juce::String& method, const juce::String& path, const juce::var& body, const juce::String& token)
{
    StoreReply reply;
    const auto* lib = curlApi();

    if (lib == nullptr)
    {
        reply.error = curlMissingText;
        return reply;
    }

    std::optional<juce::String> postText;

    // Holding a value is what marks a POST from here on; any other method goes out as a GET
    // without its body. A void body, as logout passes, is sent as an empty object.
    if (method == "POST")
        postText = juce::JSON::toString (body.isVoid() ? juce::var (new juce::DynamicObject()) : body);

    auto url = storeBaseUrl() + path;
    const auto storeOrigin = originOf (*lib, url);
    const auto totalLimit = totalLimitForTests.load() > 0 ? totalLimitForTests.load() : storeTotalLimitMs;
    // Each hop gets what is left: if the first takes 20,000 of 60,000 ms, the second has 40,000.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + totalLimit;

    for (int hop = 0;; ++hop)
    {
        // The token is the store's alone, never for a server the store sends the app on to.
        const auto origin = originOf (*lib, url);
        // Compared with the store's origin, not the previous hop's, so a chain that leads back to
        // the store carries the token again. If either address does not parse, no token is sent.
        const auto sendsToken = origin.has_value() && storeOrigin.has_value() && *origin == *storeOrigin;
        const auto answer = fetch (url, postText ? &*postText : nullptr, sendsToken ? token : juce::String(),
                                   (juce::int64) (deadline - juce::Time::getMillisecondCounterHiRes()));

        reply.status = (int) answer.status;

        if (answer.noHandle)
        {
            reply.error = unreachableText;
            return reply;
        }

        // Must come before the check of the code: stopping in appendBody also ends the transfer
        // with an error, which would then be reported as an unreachable store.
        if (answer.tooLarge)
        {
            reply.error = unreadableAnswerText;
            return reply;
        }

        // No connection, silence, or an answer cut short: nothing trustworthy arrived.
        if (answer.code != CURLE_OK)
        {
            reply.error = unreachableText;
            return reply;
        }

        if (answer.location.isNotEmpty())
        {
            // A POST carries the password, so it goes to the address it was meant for or nowhere.
            if (postText || hop == maxRedirects || ! mayFollow (*lib, url, answer.location))
            {
                reply.error = unreadableAnswerText;
                return reply;
            }

            url = answer.location;
            continue;
        }

        const auto reading = readJson (answer.body.data(), answer.body.size());

        // Past a limit, or a success sent as JSON and broken: unreadable. A page of another kind (a
        // proxy's login page, say) is no JSON, and an error's status tells more than its body.
        if (reading.outcome == JsonReading::Outcome::tooLarge
            || (reading.outcome == JsonReading::Outcome::notJson && answer.status < 400 && isDeclaredJson (answer.contentType)))
        {
            reply.error = unreadableAnswerText;
            return reply;
        }

        reply.json = reading.value;

        // Void JSON has no members, so the message is then empty.
        const auto serverMessage = reply.json["error"].toString();

        // A 404 with an HTML page gives "The store answered with an error (404).", while a 200
        // whose JSON has an "error" text fails with that text. A 200 page that is not JSON leaves
        // error empty and json void, so callers check the members they need, as login does with
        // the token.
        if (reply.status >= 400 || (reply.status == 0 && reply.json.isVoid()))
            reply.error = serverMessage.isNotEmpty() ? serverMessage
                                                     : "The store answered with an error (" + juce::String (reply.status) + ").";
        else
            reply.error = serverMessage;

        return reply;
    }
}
} // namespace quiapp
