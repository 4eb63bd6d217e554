#include "store/CurlRequest.h"
#include "app/JobStop.h"

namespace quiapp
{
namespace
{
    constexpr int stopCheckMs = 100;
}

CurlRequest::CurlRequest()
{
    static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;

    if (initialised)
        easy = curl_easy_init();

    if (easy != nullptr)
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
}

CurlRequest::~CurlRequest()
{
    if (easy != nullptr)
        curl_easy_cleanup (easy);
}

CURLcode CurlRequest::perform()
{
    if (easy == nullptr)
        return CURLE_FAILED_INIT;

    // The multi interface lets the wait for the network be cut into short polls; the easy one
    // may sit up to a second in name resolution, connecting or waiting for headers.
    auto* multi = curl_multi_init();

    if (multi == nullptr)
        return CURLE_OUT_OF_MEMORY;

    auto result = CURLE_OK;

    if (curl_multi_add_handle (multi, easy) != CURLM_OK)
    {
        curl_multi_cleanup (multi);
        return CURLE_FAILED_INIT;
    }

    for (int running = 1;;)
    {
        if (currentJobShouldStop())
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }

        if (curl_multi_perform (multi, &running) != CURLM_OK)
        {
            result = CURLE_RECV_ERROR;
            break;
        }

        if (running == 0)
        {
            int left = 0;
            result = CURLE_RECV_ERROR;

            while (auto* message = curl_multi_info_read (multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;

            break;
        }

        if (curl_multi_poll (multi, nullptr, 0, stopCheckMs, nullptr) != CURLM_OK)
        {
            result = CURLE_RECV_ERROR;
            break;
        }
    }

    curl_multi_remove_handle (multi, easy);
    curl_multi_cleanup (multi);
    return result;
}
} // namespace quiapp
