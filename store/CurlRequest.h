#pragma once

#include <curl/curl.h>
#include <juce_core/juce_core.h>

namespace quiapp
{
/** libcurl's entry points, loaded the first time a transfer needs them rather than when the app
    starts: libcurl's TLS and protocol libraries, and their initialisers, would otherwise cost
    every start more than the whole window takes to appear. */
struct CurlApi
{
    decltype (&curl_global_init) globalInit = nullptr;
    decltype (&curl_easy_init) easyInit = nullptr;
    decltype (&curl_easy_cleanup) easyCleanup = nullptr;
    decltype (&curl_easy_setopt) easySetopt = nullptr;
    decltype (&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype (&curl_multi_init) multiInit = nullptr;
    decltype (&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype (&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype (&curl_multi_perform) multiPerform = nullptr;
    decltype (&curl_multi_poll) multiPoll = nullptr;
    decltype (&curl_multi_info_read) multiInfoRead = nullptr;
    decltype (&curl_multi_cleanup) multiCleanup = nullptr;
    decltype (&curl_slist_append) slistAppend = nullptr;
    decltype (&curl_slist_free_all) slistFreeAll = nullptr;
    decltype (&curl_url) urlInit = nullptr;
    decltype (&curl_url_set) urlSet = nullptr;
    decltype (&curl_url_get) urlGet = nullptr;
    decltype (&curl_url_cleanup) urlCleanup = nullptr;
    decltype (&curl_free) free = nullptr;
};

/** What the user is told when libcurl cannot be loaded: no network fault, so no network advice. */
extern const char* const curlMissingText;

/** libcurl, loaded on first use from the first of the system's file names that opens; null when
    none does. */
const CurlApi* curlApi();

/** Test seam: libcurl is looked for under these file names from now on (empty: the system's). */
void setCurlLibraryNamesForTests (const juce::StringArray& names);

/** One libcurl transfer that ends early when its job is asked to stop: the store's requests and
    the package downloads run through it, so no silent server can hold a closing window. */
class CurlRequest final
{
public:
    CurlRequest();
    ~CurlRequest();

    /** Null when libcurl could not be loaded (see hasLibrary) or gave no handle. */
    CURL* handle() const noexcept { return easy; }

    /** False when libcurl could not be loaded at all. */
    bool hasLibrary() const noexcept { return library != nullptr; }

    /** The library behind handle(); only valid while handle() is not null. */
    const CurlApi& api() const noexcept { return *library; }

    /** With a limit above 0, perform() gives CURLE_OPERATION_TIMEDOUT once that many ms pass
        without a byte of header or body arriving; a slow transfer that keeps moving goes on. */
    void setIdleLimit (int ms) noexcept { idleLimitMs = ms; }

    /** Runs the transfer set up on handle(). Gives CURLE_ABORTED_BY_CALLBACK within about a
        tenth of a second once currentJobShouldStop() turns true, whatever the transfer waits for. */
    CURLcode perform();

private:
    const CurlApi* library = nullptr;
    CURL* easy = nullptr;
    int idleLimitMs = 0;

    juce::int64 bytesReceived() const;

    CurlRequest (const CurlRequest&) = delete;
    CurlRequest& operator= (const CurlRequest&) = delete;
};
} // namespace quiapp
