#include "store/StoreClient.h"
#include "app/DataFolder.h"

namespace quiapp
{
const char* const defaultStoreUrl = "https://store.quillane-audio.com";

namespace
{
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

    juce::URL url (storeBaseUrl() + path);

    auto headers = juce::String ("Accept: application/json");

    if (token.isNotEmpty())
        headers << "\r\nAuthorization: Bearer " << token;

    const auto isPost = (method == "POST");

    if (isPost)
    {
        const auto value = body.isVoid() ? juce::var (new juce::DynamicObject()) : body;
        const auto text = juce::JSON::toString (value);

        url = url.withPOSTData (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
        headers << "\r\nContent-Type: application/json";
    }

    auto options = juce::URL::InputStreamOptions (isPost ? juce::URL::ParameterHandling::inPostData
                                                         : juce::URL::ParameterHandling::inAddress)
                       .withExtraHeaders (headers)
                       .withConnectionTimeoutMs (15000)
                       .withStatusCode (&reply.status);

    auto stream = url.createInputStream (options);

    if (stream == nullptr)
    {
        reply.error = "Could not reach the Quillane store. Check the internet connection.";
        return reply;
    }

    const auto text = stream->readEntireStreamAsString();
    stream.reset();

    reply.json = juce::JSON::parse (text);

    const auto serverMessage = reply.json["error"].toString();

    if (reply.status >= 400 || (reply.status == 0 && reply.json.isVoid()))
        reply.error = serverMessage.isNotEmpty() ? serverMessage
                                                 : "The store answered with an error (" + juce::String (reply.status) + ").";
    else
        reply.error = serverMessage;

    return reply;
}
} // namespace quiapp
