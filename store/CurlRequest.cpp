#include "store/CurlRequest.h"
#include "app/JobStop.h"
#include "app/RuntimeLibrary.h"

#include <map>
#include <memory>
#include <mutex>

namespace quiapp
{
const char* const curlMissingText = "The app could not load libcurl - please reinstall it.";

namespace
{
    constexpr int stopCheckMs = 100;

    struct LoadedCurl
    {
        juce::DynamicLibrary library;
        CurlApi api;
    };

    // The names Debian's libcurl packages install, OpenSSL's build first.
    const juce::StringArray systemNames { "libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so" };

    std::mutex loaderLock;
    juce::StringArray namesForTests;

    bool open (LoadedCurl& curl, const juce::StringArray& names)
    {
        auto& library = curl.library;
        auto& api = curl.api;

        for (const auto& name : names)
            if (library.open (name))
                break;

        return library.getNativeHandle() != nullptr
               && findFunction (library, api.globalInit, "curl_global_init")
               && findFunction (library, api.easyInit, "curl_easy_init")
               && findFunction (library, api.easyCleanup, "curl_easy_cleanup")
               && findFunction (library, api.easySetopt, "curl_easy_setopt")
               && findFunction (library, api.easyGetinfo, "curl_easy_getinfo")
               && findFunction (library, api.multiInit, "curl_multi_init")
               && findFunction (library, api.multiAddHandle, "curl_multi_add_handle")
               && findFunction (library, api.multiRemoveHandle, "curl_multi_remove_handle")
               && findFunction (library, api.multiPerform, "curl_multi_perform")
               && findFunction (library, api.multiPoll, "curl_multi_poll")
               && findFunction (library, api.multiInfoRead, "curl_multi_info_read")
               && findFunction (library, api.multiCleanup, "curl_multi_cleanup")
               && findFunction (library, api.slistAppend, "curl_slist_append")
               && findFunction (library, api.slistFreeAll, "curl_slist_free_all")
               && findFunction (library, api.urlInit, "curl_url")
               && findFunction (library, api.urlSet, "curl_url_set")
               && findFunction (library, api.urlGet, "curl_url_get")
               && findFunction (library, api.urlCleanup, "curl_url_cleanup")
               && findFunction (library, api.free, "curl_free")
               && api.globalInit (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
} // namespace

// Loaded and initialised once for each list of names (in the app: once), on the first
// transfer's thread, and kept for the life of the process.
const CurlApi* curlApi()
{
    // An empty library object first: the framework's debug count of library objects is a static
    // made with the first of them, and must outlive the map below, or a process that never opened
    // another library (the command line) reports the kept ones as leaks when it ends.
    static const juce::DynamicLibrary countedFirst;
    static std::map<juce::String, std::unique_ptr<LoadedCurl>> loaded;

    const std::lock_guard<std::mutex> guard (loaderLock);
    const auto& names = namesForTests.isEmpty() ? systemNames : namesForTests;
    auto& slot = loaded[names.joinIntoString ("\n")];

    if (slot == nullptr)
    {
        auto curl = std::make_unique<LoadedCurl>();

        if (! open (*curl, names))
            return nullptr; // tried again next time: nothing is kept of a failed load

        slot = std::move (curl);
    }

    return &slot->api;
}

void setCurlLibraryNamesForTests (const juce::StringArray& names)
{
    const std::lock_guard<std::mutex> guard (loaderLock);
    namesForTests = names;
}

CurlRequest::CurlRequest()
    : library (curlApi())
{
    if (library != nullptr)
        easy = library->easyInit();

    if (easy != nullptr)
        library->easySetopt (easy, CURLOPT_NOSIGNAL, 1L);
}

CurlRequest::~CurlRequest()
{
    if (easy != nullptr)
        library->easyCleanup (easy);
}

juce::int64 CurlRequest::bytesReceived() const
{
    long headerBytes = 0;
    curl_off_t bodyBytes = 0;
    library->easyGetinfo (easy, CURLINFO_HEADER_SIZE, &headerBytes);
    library->easyGetinfo (easy, CURLINFO_SIZE_DOWNLOAD_T, &bodyBytes);
    return (juce::int64) headerBytes + (juce::int64) bodyBytes;
}

CURLcode CurlRequest::perform()
{
    if (easy == nullptr)
        return CURLE_FAILED_INIT;

    // The multi interface lets the wait for the network be cut into short polls; the easy one
    // may sit up to a second in name resolution, connecting or waiting for headers.
    auto* multi = library->multiInit();

    if (multi == nullptr)
        return CURLE_OUT_OF_MEMORY;

    auto result = CURLE_OK;

    if (library->multiAddHandle (multi, easy) != CURLM_OK)
    {
        library->multiCleanup (multi);
        return CURLE_FAILED_INIT;
    }

    auto lastBytes = bytesReceived();
    auto lastProgress = juce::Time::getMillisecondCounter();

    for (int running = 1;;)
    {
        if (currentJobShouldStop())
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }

        if (idleLimitMs > 0)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (const auto bytes = bytesReceived(); bytes != lastBytes)
            {
                lastBytes = bytes;
                lastProgress = now;
            }
            else if (now - lastProgress >= (juce::uint32) idleLimitMs)
            {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
        }

        if (library->multiPerform (multi, &running) != CURLM_OK)
        {
            result = CURLE_RECV_ERROR;
            break;
        }

        if (running == 0)
        {
            int left = 0;
            result = CURLE_RECV_ERROR;

            while (auto* message = library->multiInfoRead (multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;

            break;
        }

        if (library->multiPoll (multi, nullptr, 0, stopCheckMs, nullptr) != CURLM_OK)
        {
            result = CURLE_RECV_ERROR;
            break;
        }
    }

    library->multiRemoveHandle (multi, easy);
    library->multiCleanup (multi);
    return result;
}
} // namespace quiapp
