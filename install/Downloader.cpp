#include "install/Downloader.h"
#include "install/PackageSafety.h"
#include "store/CurlRequest.h"

#include <cstdio>

namespace quiapp
{
namespace
{
    const char* const notSecureText = "The download address is not secure (https is needed).";
    const char* const unreachableText = "Could not reach the download server.";
    const char* const cancelledText = "Cancelled.";

    constexpr int maxRedirects = 5;
    constexpr size_t blockSize = 65536;

    // One request's transfer straight into the ".part" file. JUCE 7's curl stream keeps the
    // received data in a block that it moves down after every read, which costs most of the
    // throughput of a large package and grows with the socket's backlog, so libcurl is driven here.
    struct Transfer
    {
        juce::File part;
        std::function<bool (double)> progress;

        long status = 0;
        bool isBody = false;
        std::unique_ptr<juce::FileOutputStream> out;
        juce::int64 total = -1, received = 0;
        juce::String error;
        bool cancelled = false;
        juce::uint32 lastAsked = juce::Time::getMillisecondCounter();
        CURL* curl = nullptr;
        const CurlApi* lib = nullptr;

        // The empty line after the headers: the status is known, and a body for us starts.
        void headersDone()
        {
            lib->easyGetinfo (curl, CURLINFO_RESPONSE_CODE, &status);

            if (status < 200 || (status >= 300 && status < 400) || status >= 400)
                return;

            isBody = true;
            part.getParentDirectory().createDirectory();
            part.deleteFile();
            out = std::make_unique<juce::FileOutputStream> (part, 16384);

            if (out->failedToOpen())
            {
                error = "Could not write " + part.getFullPathName();
                out.reset();
                return;
            }

            curl_off_t length = -1;

            if (lib->easyGetinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                total = (juce::int64) length;
        }

        size_t header (const char* data, size_t size)
        {
            if (size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n'))
                headersDone();

            return error.isEmpty() ? size : 0;
        }

        // libcurl calls this often, and about once a second even while nothing arrives: a stalled
        // server must not keep a closing window waiting, so after half a second without a block
        // the caller is asked again.
        int stillWanted()
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (isBody && ! cancelled && progress != nullptr && now - lastAsked >= 500)
            {
                lastAsked = now;
                cancelled = ! progress (total > 0 ? (double) received / (double) total : 0.0);
            }

            return cancelled ? 1 : 0;
        }

        size_t body (const char* data, size_t size)
        {
            if (! isBody)
                return size; // the text of a redirect or an error page

            if (out == nullptr || error.isNotEmpty())
                return 0;

            if (! out->write (data, size))
            {
                error = "Not enough disk space?";
                return 0;
            }

            received += (juce::int64) size;
            lastAsked = juce::Time::getMillisecondCounter();

            if (progress != nullptr && ! progress (total > 0 ? (double) received / (double) total : 0.0))
            {
                cancelled = true;
                return 0;
            }

            return size;
        }

        static size_t onHeader (char* data, size_t size, size_t count, void* self)
        {
            return static_cast<Transfer*> (self)->header (data, size * count);
        }

        static size_t onBody (char* data, size_t size, size_t count, void* self)
        {
            return static_cast<Transfer*> (self)->body (data, size * count);
        }

        static int onTick (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            return static_cast<Transfer*> (self)->stillWanted();
        }
    };

} // namespace

juce::String download (const juce::String& url, const juce::File& target, std::function<bool (double)> progress)
{
    const auto part = target.getSiblingFile (target.getFileName() + ".part");
    auto address = url;

    for (int hop = 0;; ++hop)
    {
        // Every address, the first and each redirect, must pass before anything is fetched from it.
        if (! isSecureDownloadAddress (address))
            return notSecureText;

        CurlRequest request;
        auto* curl = request.handle();

        if (curl == nullptr)
            return request.hasLibrary() ? unreachableText : curlMissingText;

        const auto& lib = request.api();
        Transfer transfer;
        transfer.part = part;
        transfer.progress = progress;
        transfer.curl = curl;
        transfer.lib = &lib;

        lib.easySetopt (curl, CURLOPT_URL, address.toRawUTF8());
        lib.easySetopt (curl, CURLOPT_HTTPGET, 1L);
        lib.easySetopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
        lib.easySetopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
        lib.easySetopt (curl, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
        lib.easySetopt (curl, CURLOPT_LOW_SPEED_LIMIT, 100L);
        lib.easySetopt (curl, CURLOPT_LOW_SPEED_TIME, 20L);
        lib.easySetopt (curl, CURLOPT_BUFFERSIZE, (long) blockSize);
        lib.easySetopt (curl, CURLOPT_USERAGENT, "Quillane Audio app");
        lib.easySetopt (curl, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        lib.easySetopt (curl, CURLOPT_HEADERDATA, &transfer);
        lib.easySetopt (curl, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        lib.easySetopt (curl, CURLOPT_WRITEDATA, &transfer);
        lib.easySetopt (curl, CURLOPT_XFERINFOFUNCTION, &Transfer::onTick);
        lib.easySetopt (curl, CURLOPT_XFERINFODATA, &transfer);
        lib.easySetopt (curl, CURLOPT_NOPROGRESS, 0L);

        const auto code = request.perform();

        if (transfer.status == 0)
            lib.easyGetinfo (curl, CURLINFO_RESPONSE_CODE, &transfer.status);

        if (! transfer.isBody)
        {
            if (transfer.error.isNotEmpty())
                return transfer.error;

            if (code == CURLE_ABORTED_BY_CALLBACK)
                return cancelledText;

            if (transfer.status == 0 || (code != CURLE_OK && transfer.status < 300))
                return unreachableText;

            if (transfer.status >= 400)
                return "Download failed (" + juce::String (transfer.status) + ").";

            char* next = nullptr;

            if (transfer.status >= 300 && lib.easyGetinfo (curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr)
            {
                if (hop == maxRedirects)
                    return unreachableText;

                address = juce::CharPointer_UTF8 (next);
                continue;
            }

            return unreachableText;
        }

        if (transfer.out == nullptr)
            return transfer.error;

        // Closing writes the last buffered block. FileOutputStream::flush() would also fsync, which
        // makes a large package wait for the disk; the file's size shows whether every byte landed.
        transfer.out.reset();

        // Whatever went wrong, a half-written package must not stay: it could be taken for a whole
        // one, and on a full disk it keeps the disk full.
        const auto failWith = [&part] (const juce::String& text) {
            part.deleteFile();
            return text;
        };

        if (transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK)
            return failWith (cancelledText);

        if (transfer.error.isNotEmpty() || part.getSize() != transfer.received)
            return failWith ("Not enough disk space?");

        // libcurl knows when a body ended before its length or its last chunk; only a body that
        // ends with the connection cannot be told from a whole one.
        if (code != CURLE_OK || (transfer.total > 0 && transfer.received != transfer.total))
            return failWith ("The download was interrupted - please try again.");

        if (transfer.received == 0)
            return failWith ("The download was empty.");

        // rename() replaces the old target in one step, so it is never missing in between.
        if (std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return failWith ("Could not save " + target.getFullPathName());

        return {};
    }
}
} // namespace quiapp
