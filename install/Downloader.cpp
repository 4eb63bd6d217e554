#include "install/Downloader.h"
#include "app/JobStop.h"
#include "install/PackageSafety.h"
#include "install/Sha256.h"
#include "store/CurlRequest.h"
#include "store/JsonReader.h"

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quiapp
{
namespace
{
    const char* const notSecureText = "The download address is not secure (https is needed).";
    const char* const unreachableText = "Could not reach the download server.";
    const char* const interruptedText = "The download was interrupted - please try again.";
    const char* const damagedText = "The download is damaged - please try again.";
    const char* const stalledText = "The download stalled (under 1 KiB/s for a minute) - please try again.";

    std::atomic<long> stallSecondsForTests { 0 };

    constexpr int maxRedirects = 5;
    constexpr size_t blockSize = 65536;
    constexpr size_t hashBlockSize = 1 << 20;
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

    // A validator goes into a request header as it stands.
    bool isHeaderValue (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return false;

        return text.isNotEmpty();
    }

    // The resume decision: a kept part is continued only when its note names this address, the
    // whole file's length as more than the part holds (so above 0), and a validator for If-Range.
    // Anything else kept for this target goes when the server's answer starts.
    std::optional<KeptPart> resumablePart (const juce::File& target, const juce::String& url)
    {
        if (! partOf (target).existsAsFile())
            return std::nullopt;

        const auto note = readJsonFile (noteOf (target)).value;
        KeptPart kept { note["url"].toString(), (juce::int64) note["length"], note["validator"].toString(),
                        partOf (target).getSize() };

        if (kept.url != url || kept.size >= kept.length || ! isHeaderValue (kept.validator))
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

    enum class Hashed
    {
        done,
        unreadable,
        stopped
    };

    // The kept bytes are hashed before anything is asked for, so that the digest covers the whole
    // file, in blocks that look at the stop request: a part of gigabytes never holds up a cancel.
    Hashed hashKeptPart (const juce::File& part, juce::int64 size, Sha256& hash)
    {
        juce::FileInputStream in (part);
        juce::HeapBlock<char> buffer (hashBlockSize);

        if (in.failedToOpen())
            return Hashed::unreadable;

        for (auto left = size; left > 0;)
        {
            if (currentJobShouldStop())
                return Hashed::stopped;

            const auto got = in.read (buffer.get(), (int) std::min<juce::int64> (left, (juce::int64) hashBlockSize));

            if (got <= 0)
                return Hashed::unreadable;

            hash.update (buffer.get(), (size_t) got);
            left -= got;
        }

        return Hashed::done;
    }

    // "bytes first-last/total" in digits only; "*" or anything else for the total cannot continue.
    struct ContentRange
    {
        juce::int64 first = 0, last = 0, total = 0;
    };

    std::optional<ContentRange> parseContentRange (const juce::String& text)
    {
        if (! text.startsWithIgnoreCase ("bytes "))
            return std::nullopt;

        const auto range = text.substring (6).trim();
        const juce::String parts[] = { range.upToFirstOccurrenceOf ("-", false, false),
                                       range.fromFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("/", false, false),
                                       range.fromFirstOccurrenceOf ("/", false, false) };

        for (const auto& part : parts)
            if (part.isEmpty() || part.length() > 18 || ! part.containsOnly ("0123456789"))
                return std::nullopt;

        return ContentRange { parts[0].getLargeIntValue(), parts[1].getLargeIntValue(), parts[2].getLargeIntValue() };
    }

    // One request's transfer straight into the ".part" file. JUCE 7's curl stream keeps the
    // received data in a block that it moves down after every read, which costs most of the
    // throughput of a large package and grows with the socket's backlog, so libcurl is driven here.
    struct Transfer
    {
        juce::File target, part;
        std::function<bool (const DownloadProgress&)> progress;
        std::optional<KeptPart> kept; // asked for the rest of this one
        Sha256* keptHash = nullptr; // the kept bytes' digest so far, when a checksum is wanted
        bool wantHash = false;

        long status = 0;
        bool isBody = false;
        bool startOver = false; // the server's answer cannot continue the kept part
        bool damaged = false; // more bytes than the answer's range holds, or a range nobody asked for
        std::unique_ptr<juce::FileOutputStream> out;
        std::unique_ptr<Sha256> ownHash;
        Sha256* hash = nullptr;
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

        // Content-Range must start where the kept part ends, end at the last byte and name the
        // same whole length, and a validator, when the answer has one, must still be the kept one
        // (a server may ignore If-Range).
        bool continuesKept() const
        {
            const auto range = parseContentRange (contentRange);
            const auto now = validator();

            return range.has_value() && range->first == kept->size && range->total == kept->length
                   && range->last == range->total - 1 && (now.isEmpty() || now == kept->validator);
        }

        DownloadProgress howFar() const
        {
            return { total > 0 ? (double) received / (double) total : 0.0, received, total };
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

            // Only a range the app asked for may come back as a part; anything else would be
            // taken for the whole package.
            if (! kept.has_value() && status == 206)
            {
                damaged = true;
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
                if (! kept)
                    ownHash = std::make_unique<Sha256>();

                hash = kept.has_value() ? keptHash : ownHash.get();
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

            return error.isEmpty() && ! startOver && ! damaged ? size : 0;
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
                cancelled = ! progress (howFar());
            }

            return cancelled ? 1 : 0;
        }

        size_t body (const char* data, size_t size)
        {
            if (! isBody)
                return size; // the text of a redirect or an error page

            if (out == nullptr || error.isNotEmpty())
                return 0;

            // A range answer that runs past its range holds something other than the file.
            if (kept.has_value() && received + (juce::int64) size > total)
            {
                damaged = true;
                return 0;
            }

            if (! out->write (data, size))
            {
                error = "Not enough disk space?";
                return 0;
            }

            if (hash != nullptr)
                hash->update (data, size);

            received += (juce::int64) size;
            lastAsked = juce::Time::getMillisecondCounter();

            if (progress != nullptr && ! progress (howFar()))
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

    // The transfer: one request to address, redirects not followed, its answer in transfer.
    CURLcode fetch (CurlRequest& request, const juce::String& address, Transfer& transfer)
    {
        auto* curl = request.handle();
        const auto& lib = request.api();
        HeaderList headers { lib };
        transfer.curl = curl;
        transfer.lib = &lib;

        if (transfer.kept.has_value())
        {
            // If-Range makes a server whose file changed send the whole new one instead.
            headers.add ("Range: bytes=" + juce::String (transfer.kept->size) + "-");
            headers.add ("If-Range: " + transfer.kept->validator);
            lib.easySetopt (curl, CURLOPT_HTTPHEADER, headers.list);
        }

        lib.easySetopt (curl, CURLOPT_URL, address.toRawUTF8());
        lib.easySetopt (curl, CURLOPT_HTTPGET, 1L);
        lib.easySetopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
        lib.easySetopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
        lib.easySetopt (curl, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
        // libcurl's own measure of a stall, over the whole transfer, headers included.
        const auto stallSeconds = stallSecondsForTests.load();
        lib.easySetopt (curl, CURLOPT_LOW_SPEED_LIMIT, downloadStallBytesPerSecond);
        lib.easySetopt (curl, CURLOPT_LOW_SPEED_TIME, stallSeconds > 0 ? stallSeconds : downloadStallSeconds);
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

        return code;
    }

    // An answer without a body for us: the error it means, or empty with next set to a redirect.
    juce::String withoutBody (const Transfer& transfer, CURLcode code, juce::String& next)
    {
        if (transfer.error.isNotEmpty())
            return transfer.error;

        if (code == CURLE_ABORTED_BY_CALLBACK)
        {
            discardPartialDownload (transfer.target);
            return cancelledText;
        }

        if (transfer.status == 0 || (code != CURLE_OK && transfer.status < 300))
            return unreachableText;

        if (transfer.status >= 400)
            return "Download failed (" + juce::String (transfer.status) + ").";

        char* location = nullptr;

        if (transfer.status >= 300 && transfer.lib->easyGetinfo (transfer.curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        {
            next = juce::CharPointer_UTF8 (location);
            return {};
        }

        return unreachableText;
    }

    // The checks once a body has ended: whole, not cancelled, on disk, and matching its checksum;
    // then the part becomes the target.
    juce::String finish (Transfer& transfer, CURLcode code, const juce::String& url, const juce::String& expected)
    {
        const auto& target = transfer.target;
        const auto& part = transfer.part;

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

        if (transfer.damaged)
            return failWith (damagedText);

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
            const auto text = code == CURLE_OPERATION_TIMEDOUT ? stalledText : interruptedText;

            if (cut.length > 0 && cut.size > 0 && cut.validator.isNotEmpty() && writeNote (target, cut))
                return text;

            return failWith (text);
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

    // A file as the kernel knows it, whatever name leads to it.
    using OpenFile = std::pair<dev_t, ino_t>;

    OpenFile openFileOf (const juce::File& file)
    {
        struct stat info
        {};

        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? OpenFile { info.st_dev, info.st_ino } : OpenFile {};
    }

    // Every file that some process of this user (this one included) holds open, as far as /proc
    // shows them.
    std::set<OpenFile> filesOpenAnywhere()
    {
        std::set<OpenFile> files;
        auto* processes = ::opendir ("/proc");

        if (processes == nullptr)
            return files;

        while (const auto* process = ::readdir (processes))
        {
            if (process->d_name[0] < '1' || process->d_name[0] > '9')
                continue;

            const auto fds = ::openat (::dirfd (processes), (std::string (process->d_name) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            auto* list = fds >= 0 ? ::fdopendir (fds) : nullptr;

            if (list == nullptr)
            {
                if (fds >= 0)
                    ::close (fds);

                continue;
            }

            while (const auto* fd = ::readdir (list))
            {
                struct stat info
                {};

                // The link is followed to the open file itself.
                if (fd->d_name[0] != '.' && ::fstatat (::dirfd (list), fd->d_name, &info, 0) == 0 && S_ISREG (info.st_mode))
                    files.insert ({ info.st_dev, info.st_ino });
            }

            ::closedir (list);
        }

        ::closedir (processes);
        return files;
    }

} // namespace

juce::String download (const juce::String& url, const juce::File& target, std::function<bool (const DownloadProgress&)> progress,
                       const juce::String& expectedSha256)
{
    const auto expected = normalisedSha256 (expectedSha256);

    // A checksum that is no checksum can never be met; it is not taken for none.
    if (expectedSha256.isNotEmpty() && expected.isEmpty())
    {
        target.deleteFile();
        discardPartialDownload (target);
        return damagedText;
    }

    auto kept = resumablePart (target, url);
    std::unique_ptr<Sha256> keptHash;

    if (kept.has_value() && expected.isNotEmpty())
    {
        keptHash = std::make_unique<Sha256>();
        const auto hashed = hashKeptPart (partOf (target), kept->size, *keptHash);

        if (hashed == Hashed::stopped)
        {
            discardPartialDownload (target);
            return cancelledText;
        }

        if (hashed == Hashed::unreadable)
            kept.reset();
    }

    auto address = url;

    for (int redirects = 0;;)
    {
        // Every address, the first and each redirect, must pass before anything is fetched from it.
        if (! isSecureDownloadAddress (address))
            return notSecureText;

        CurlRequest request;

        if (request.handle() == nullptr)
            return request.hasLibrary() ? unreachableText : curlMissingText;

        Transfer transfer;
        transfer.target = target;
        transfer.part = partOf (target);
        transfer.progress = progress;
        transfer.kept = kept;
        transfer.keptHash = keptHash.get();
        transfer.wantHash = expected.isNotEmpty();

        const auto code = fetch (request, address, transfer);

        // A kept part the server can no longer continue (another file, another length, a range
        // past its end) is dropped, and the same address is asked for the whole file.
        if (kept.has_value() && code != CURLE_ABORTED_BY_CALLBACK
            && (transfer.startOver || (! transfer.isBody && transfer.status == 416)))
        {
            discardPartialDownload (target);
            kept.reset();
            continue;
        }

        if (transfer.isBody)
            return finish (transfer, code, url, expected);

        if (transfer.damaged)
        {
            discardPartialDownload (target);
            return damagedText;
        }

        juce::String next;

        if (const auto failure = withoutBody (transfer, code, next); failure.isNotEmpty())
            return failure;

        if (redirects++ == maxRedirects)
            return unreachableText;

        address = next;
    }
}

void setDownloadStallSecondsForTests (long seconds)
{
    stallSecondsForTests = seconds;
}

void discardPartialDownload (const juce::File& target)
{
    partOf (target).deleteFile();
    noteOf (target).deleteFile();
}

void removeStalePartialDownloads (const juce::File& folder)
{
    const auto oldest = juce::Time::getCurrentTime() - juce::RelativeTime::days (keptPartDays);
    std::optional<std::set<OpenFile>> open; // listed once, and only when something is old enough

    for (const auto& part : folder.findChildFiles (juce::File::findFiles, false, "*.part"))
    {
        if (part.getLastModificationTime() >= oldest)
            continue;

        // Another process may still be writing into it, however long ago it last did.
        if (! open.has_value())
            open = filesOpenAnywhere();

        if (open->count (openFileOf (part)) == 0)
            discardPartialDownload (part.getSiblingFile (part.getFileNameWithoutExtension()));
    }

    for (const auto& note : folder.findChildFiles (juce::File::findFiles, false, "*.part.json"))
        if (! note.getSiblingFile (note.getFileNameWithoutExtension()).existsAsFile() && note.getLastModificationTime() < oldest)
            note.deleteFile();
}
} // namespace quiapp
