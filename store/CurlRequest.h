#pragma once

#include <curl/curl.h>

namespace quiapp
{
/** One libcurl transfer that ends early when its job is asked to stop: the store's requests and
    the package downloads run through it, so no silent server can hold a closing window. */
class CurlRequest final
{
public:
    CurlRequest();
    ~CurlRequest();

    CURL* handle() const noexcept { return easy; }

    /** Runs the transfer set up on handle(). Gives CURLE_ABORTED_BY_CALLBACK within about a
        tenth of a second once currentJobShouldStop() turns true, whatever the transfer waits for. */
    CURLcode perform();

private:
    CURL* easy = nullptr;

    CurlRequest (const CurlRequest&) = delete;
    CurlRequest& operator= (const CurlRequest&) = delete;
};
} // namespace quiapp
