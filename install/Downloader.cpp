#include "install/Downloader.h"
#include "app/JobStop.h"
#include "install/PackageSafety.h"
#include "install/Sha256.h"
#include "store/CurlRequest.h"
#include "store/JsonReader.h"

#include <cstdio>
#include <optional>

namespace quiapp
{
namespace
{
    const char* const notSecureText = "The download address is not secure (https is needed).";
    const char* const unreachableText = "Could not reach the download server.";
    const char* const interruptedText = "The download was interrupted - please try again.";
    const char* const damagedText = "The download is damaged - please try again.";

    constexpr int maxRedirects = 5;
    constexpr size_t blockSize = 65536;
    constexpr int keptPartDays = 7;

    juce::File partOf (const juce::File& target)
    {
        return target.getSiblingFile (target.getFileName() + ".part");
    }

    juce::File noteOf (const juce::File& target)
    {
        return target.getSiblingFile (target.getFileName() + ".part.json");
    }

    // What a cut transfer left: the address, the whole file's length and the server's validator,
    // which tells whether the server still has the same file.
    struct KeptPart
    {
        juce::String url;
        juce::int64 length = 0;
        juce::String validator;
        juce::int64 size = 0;
    };

    std::optional<KeptPart> readKeptPart (const juce::File& target, const juce::String& url)
    {
        const auto note = readJsonFile (noteOf (target)).value;
        KeptPart kept { note["url"].toString(), (juce::int64) note["length"], note["validator"].toString(),
                        partOf (target).getSize() };

        // A note that is missing or names another address cannot continue anything. A part as
        // long as the file, or longer, is left to the server to refuse (416).
        if (kept.url != url)
            return std::nullopt;

        return kept;
    }

    bool writeNote (const juce::File& target, const KeptPart& kept)
    {
        juce::DynamicObject::Ptr note { new juce::DynamicObject() };
        note->setProperty ("url", kept.url);
        note->setProperty ("length", kept.length);
        note->setProperty ("validator", kept.validator);
        return noteOf (target).replaceWithText (juce::JSON::toString (juce::var (note.get())));
    }

    // One request's transfer straight into the ".part" file. JUCE 7's curl stream keeps the
    // received data in a block that it moves down after every read, which costs most of the
    // throughput of a large package and grows with the socket's backlog, so libcurl is driven here.
    struct Transfer
    {
        juce::File target, part;
        std::function<bool (double)> progress;
        std::optional<KeptPart> kept; // asked for the rest of this one
        bool wantHash = false;

        long status = 0;
        bool isBody = false;
        bool startOver = false; // the server's answer cannot continue the kept part
        std::unique_ptr<juce::FileOutputStream> out;
        std::unique_ptr<Sha256> hash;
        juce::int64 total = -1, received = 0;
        juce::String error;
        bool cancelled = false;
        juce::uint32 lastAsked = juce::Time::getMillisecondCounter();
        CURL* curl = nullptr;
        const CurlApi* lib = nullptr;
        juce::String etag, lastModified, contentRange;

        // A weak ETag never matches an If-Range, so it cannot serve to resume.
        juce::String validator() const
        {
            return etag.isNotEmpty() && ! etag.startsWith ("W/") ? etag : lastModified;
        }

        // Content-Range must start where the kept part ends and name the same whole length, and
        // a validator, when the answer has one, must still be the kept one (a server may ignore
        // If-Range). A range that ends early is a cut like any other.
        bool continuesKept() const
        {
            if (! contentRange.startsWithIgnoreCase ("bytes "))
                return false;

            const auto range = contentRange.substring (6).trim();
            const auto first = range.upToFirstOccurrenceOf ("-", false, false).trim().getLargeIntValue();
            const auto whole = range.fromFirstOccurrenceOf ("/", false, false).trim().getLargeIntValue();
            const auto now = validator();

            return first == kept->size && whole == kept->length && (now.isEmpty() || now == kept->validator);
        }

        // The empty line after the headers: the status is known, and a body for us starts.
        void headersDone()
        {
            lib->easyGetinfo (curl, CURLINFO_RESPONSE_CODE, &status);

            if (status < 200 || status >= 300)
                return;

            if (kept.has_value() && status == 206 && ! continuesKept())
            {
                startOver = true;
                return;
            }

            if (status != 206)
                kept.reset(); // a whole file after all: start over from zero

            isBody = true;
            part.getParentDirectory().createDirectory();

            if (! kept)
                discardPartialDownload (target);

            if (wantHash)
            {
                hash = std::make_unique<Sha256>();

                // The kept bytes are hashed first, so the digest covers the whole file.
                if (kept.has_value())
                {
                    juce::FileInputStream in (part);

                    if (in.failedToOpen() || ! hash->update (in))
                    {
                        startOver = true;
                        isBody = false;
                        return;
                    }
                }
            }

            // An existing file is opened for appending.
            out = std::make_unique<juce::FileOutputStream> (part, 16384);

            if (out->failedToOpen())
            {
                error = "Could not write " + part.getFullPathName();
                out.reset();
                return;
            }

            if (kept.has_value())
            {
                received = kept->size;
                total = kept->length;
                return;
            }

            curl_off_t length = -1;

            if (lib->easyGetinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                total = (juce::int64) length;
        }

        size_t header (const char* data, size_t size)
        {
            if (size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n'))
            {
                headersDone();
            }
            else
            {
                const auto line = juce::String::fromUTF8 (data, (int) size).trim();
                const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
                const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();

                if (line.startsWith ("HTTP/"))
                    etag = lastModified = contentRange = {};
                else if (name.equalsIgnoreCase ("ETag"))
                    etag = value;
                else if (name.equalsIgnoreCase ("Last-Modified"))
                    lastModified = value;
                else if (name.equalsIgnoreCase ("Content-Range"))
                    contentRange = value;
            }

            return error.isEmpty() && ! startOver ? size : 0;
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

            if (hash != nullptr)
                hash->update (data, size);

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

    struct HeaderList
    {
        const CurlApi& lib;
        curl_slist* list = nullptr;

        ~HeaderList()
        {
            if (list != nullptr)
                lib.slistFreeAll (list);
        }

        void add (const juce::String& line) { list = lib.slistAppend (list, line.toRawUTF8()); }
    };

} // namespace

juce::String download (const juce::String& url, const juce::File& target, std::function<bool (double)> progress,
                       const juce::String& expectedSha256)
{
    const auto part = partOf (target);
    const auto expected = normalisedSha256 (expectedSha256);

    // A checksum that is no checksum can never be met; it is not taken for none.
    if (expectedSha256.isNotEmpty() && expected.isEmpty())
    {
        target.deleteFile();
        discardPartialDownload (target);
        return damagedText;
    }

    // Anything kept that does not belong to this address goes when the server answers.
    auto kept = part.existsAsFile() ? readKeptPart (target, url) : std::nullopt;
    auto address = url;

    for (int redirects = 0;;)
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
        transfer.target = target;
        transfer.part = part;
        transfer.progress = progress;
        transfer.kept = kept;
        transfer.wantHash = expected.isNotEmpty();
        transfer.curl = curl;
        transfer.lib = &lib;

        HeaderList headers { lib };

        if (kept.has_value())
        {
            // If-Range makes a server whose file changed send the whole new one instead.
            headers.add ("Range: bytes=" + juce::String (kept->size) + "-");
            headers.add ("If-Range: " + kept->validator);
            lib.easySetopt (curl, CURLOPT_HTTPHEADER, headers.list);
        }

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

        // A kept part the server can no longer continue (another file, another length, a range
        // past its end) is dropped, and the same address is asked for the whole file.
        if (kept.has_value() && code != CURLE_ABORTED_BY_CALLBACK
            && (transfer.startOver || (! transfer.isBody && transfer.status == 416)))
        {
            discardPartialDownload (target);
            kept.reset();
            continue;
        }

        if (! transfer.isBody)
        {
            if (transfer.error.isNotEmpty())
                return transfer.error;

            if (code == CURLE_ABORTED_BY_CALLBACK)
            {
                discardPartialDownload (target);
                return cancelledText;
            }

            if (transfer.status == 0 || (code != CURLE_OK && transfer.status < 300))
                return unreachableText;

            if (transfer.status >= 400)
                return "Download failed (" + juce::String (transfer.status) + ").";

            char* next = nullptr;

            if (transfer.status >= 300 && lib.easyGetinfo (curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr)
            {
                if (redirects++ == maxRedirects)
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
        const auto failWith = [&target] (const juce::String& text) {
            discardPartialDownload (target);
            return text;
        };

        if (transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK)
            return failWith (cancelledText);

        if (transfer.error.isNotEmpty() || part.getSize() != transfer.received)
            return failWith ("Not enough disk space?");

        // libcurl knows when a body ended before its length or its last chunk; only a body that
        // ends with the connection cannot be told from a whole one.
        if (code != CURLE_OK || (transfer.total > 0 && transfer.received != transfer.total))
        {
            // What is left here was ended by the network: a cancel, a failed write and the disk
            // were dealt with above. Only a part whose whole length and identity are known, and
            // that holds something, can be continued later.
            const KeptPart cut { url, transfer.total, transfer.validator(), transfer.received };

            if (cut.length > 0 && cut.size > 0 && cut.validator.isNotEmpty() && writeNote (target, cut))
                return interruptedText;

            return failWith (interruptedText);
        }

        if (transfer.received == 0)
            return failWith ("The download was empty.");

        if (transfer.hash != nullptr && transfer.hash->finish() != expected)
        {
            target.deleteFile();
            return failWith (damagedText);
        }

        noteOf (target).deleteFile();

        // rename() replaces the old target in one step, so it is never missing in between.
        if (std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return failWith ("Could not save " + target.getFullPathName());

        return {};
    }
}

void discardPartialDownload (const juce::File& target)
{
    partOf (target).deleteFile();
    noteOf (target).deleteFile();
}

void removeStalePartialDownloads (const juce::File& folder)
{
    const auto oldest = juce::Time::getCurrentTime() - juce::RelativeTime::days (keptPartDays);

    for (const auto& part : folder.findChildFiles (juce::File::findFiles, false, "*.part"))
    {
        const auto target = part.getSiblingFile (part.getFileNameWithoutExtension());

        if (! noteOf (target).existsAsFile() || part.getLastModificationTime() < oldest)
            discardPartialDownload (target);
    }

    for (const auto& note : folder.findChildFiles (juce::File::findFiles, false, "*.part.json"))
        if (! note.getSiblingFile (note.getFileNameWithoutExtension()).existsAsFile())
            note.deleteFile();
}
} // namespace quiapp
