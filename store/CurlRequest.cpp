#include "store/CurlRequest.h"
#include "app/JobStop.h"
#include "app/RuntimeLibrary.h"

namespace quiapp
{
namespace
{
    constexpr int stopCheckMs = 100;

    // The names Debian's libcurl packages install, OpenSSL's build first; loaded and initialised
    // once, on the first transfer's thread, and kept for the life of the process.
    const CurlApi* loadCurl()
    {
        static juce::DynamicLibrary library;
        static CurlApi api;
        static const bool loaded = [] {
            for (auto* name : { "libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so" })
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
                   && api.globalInit (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        }();

        return loaded ? &api : nullptr;
    }
} // namespace

CurlRequest::CurlRequest()
    : library (loadCurl())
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

    for (int running = 1;;)
    {
        if (currentJobShouldStop())
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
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
