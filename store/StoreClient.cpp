#include "store/StoreClient.h"
#include "app/DataFolder.h"
#include "store/CurlRequest.h"

namespace quiapp
{
const char* const defaultStoreUrl = "https://store.quillane-audio.com";

namespace
{
    const char* const unreachableText = "Could not reach the Quillane store. Check the internet connection.";

    size_t appendBody (char* data, size_t size, size_t count, void* stream)
    {
        static_cast<juce::MemoryOutputStream*> (stream)->write (data, size * count);
        return size * count;
    }

    // Read on every call, so editing "server.txt" redirects the very next request.
    juce::String storeBaseUrl()
    {
        const auto file = dataFolder().getChildFile ("server.txt");

        if (file.existsAsFile())
        {
            auto text = file.loadFileAsString().trim();

            if (text.startsWith ("http"))
            {
                while (text.endsWithChar ('/'))
                    text = text.dropLastCharacters (1);

                return text;
            }
        }

        return defaultStoreUrl;
    }
} // namespace

StoreReply call (const juce::String& method, const juce::String& path, const juce::var& body, const juce::String& token)
{
    StoreReply reply;
    CurlRequest request;
    auto* curl = request.handle();

    if (curl == nullptr)
    {
        reply.error = unreachableText;
        return reply;
    }

    const auto& lib = request.api();
    const auto url = storeBaseUrl() + path;
    curl_slist* headers = lib.slistAppend (nullptr, "Accept: application/json");

    if (token.isNotEmpty())
        headers = lib.slistAppend (headers, ("Authorization: Bearer " + token).toRawUTF8());

    lib.easySetopt (curl, CURLOPT_URL, url.toRawUTF8());
    lib.easySetopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easySetopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easySetopt (curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easySetopt (curl, CURLOPT_MAXREDIRS, 5L);
    lib.easySetopt (curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    lib.easySetopt (curl, CURLOPT_USERAGENT, "Quillane Audio app");

    if (method == "POST")
    {
        const auto value = body.isVoid() ? juce::var (new juce::DynamicObject()) : body;
        const auto text = juce::JSON::toString (value);

        headers = lib.slistAppend (headers, "Content-Type: application/json");
        headers = lib.slistAppend (headers, "Expect:");
        lib.easySetopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) text.getNumBytesAsUTF8());
        lib.easySetopt (curl, CURLOPT_COPYPOSTFIELDS, text.toRawUTF8());
    }
    else
    {
        lib.easySetopt (curl, CURLOPT_HTTPGET, 1L);
    }

    juce::MemoryOutputStream received;
    lib.easySetopt (curl, CURLOPT_HTTPHEADER, headers);
    lib.easySetopt (curl, CURLOPT_WRITEFUNCTION, &appendBody);
    lib.easySetopt (curl, CURLOPT_WRITEDATA, &received);

    const auto code = request.perform();
    long status = 0;
    lib.easyGetinfo (curl, CURLINFO_RESPONSE_CODE, &status);
    lib.slistFreeAll (headers);
    reply.status = (int) status;

    // No connection, or an answer cut short: nothing trustworthy arrived.
    if (code != CURLE_OK)
    {
        reply.error = unreachableText;
        return reply;
    }

    reply.json = juce::JSON::parse (received.toUTF8());

    const auto serverMessage = reply.json["error"].toString();

    if (reply.status >= 400 || (reply.status == 0 && reply.json.isVoid()))
        reply.error = serverMessage.isNotEmpty() ? serverMessage
                                                 : "The store answered with an error (" + juce::String (reply.status) + ").";
    else
        reply.error = serverMessage;

    return reply;
}
} // namespace quiapp
