#include "install/Downloader.h"
#include "install/PackageSafety.h"

#include <cstdio>

namespace quiapp
{
namespace
{
    const char* const notSecureText = "The download address is not secure (https is needed).";
    const char* const unreachableText = "Could not reach the download server.";

    juce::String resolveLocation (const juce::String& base, const juce::String& location)
    {
        if (location.contains ("://"))
            return location;

        const auto scheme = base.upToFirstOccurrenceOf ("://", false, false);

        if (location.startsWith ("//"))
            return scheme + ":" + location;

        const auto afterScheme = base.fromFirstOccurrenceOf ("://", false, false);
        const auto origin = scheme + "://" + afterScheme.upToFirstOccurrenceOf ("/", false, false)
                                                        .upToFirstOccurrenceOf ("?", false, false)
                                                        .upToFirstOccurrenceOf ("#", false, false);

        if (location.startsWithChar ('/'))
            return origin + location;

        const auto path = base.substring (origin.length()).upToFirstOccurrenceOf ("?", false, false);
        return origin + path.upToLastOccurrenceOf ("/", true, false) + (path.containsChar ('/') ? "" : "/") + location;
    }

    // Redirects are followed here rather than by the transport, so that every hop is checked
    // against the address rule before anything is fetched from it.
    std::unique_ptr<juce::InputStream> openFollowingRedirects (juce::String address, int& status, juce::String& error)
    {
        for (int hop = 0;; ++hop)
        {
            if (! isSecureDownloadAddress (address))
            {
                error = notSecureText;
                return {};
            }

            juce::StringPairArray headers;
            status = 0;

            auto stream = juce::URL (address).createInputStream (
                juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                    .withConnectionTimeoutMs (20000)
                    .withStatusCode (&status)
                    .withResponseHeaders (&headers)
                    .withNumRedirectsToFollow (0));

            if (stream == nullptr)
            {
                error = unreachableText;
                return {};
            }

            const auto location = headers["Location"].upToFirstOccurrenceOf (",", false, false).trim();

            if (status < 300 || status >= 400 || location.isEmpty())
                return stream;

            if (hop == 5)
            {
                error = unreachableText;
                return {};
            }

            address = resolveLocation (address, location);
        }
    }
} // namespace

juce::String download (const juce::String& url, const juce::File& target, std::function<bool (double)> progress)
{
    int status = 0;
    juce::String error;
    auto stream = openFollowingRedirects (url, status, error);

    if (stream == nullptr)
        return error;

    if (status >= 400)
        return "Download failed (" + juce::String (status) + ").";

    const auto part = target.getSiblingFile (target.getFileName() + ".part");
    target.getParentDirectory().createDirectory();
    part.deleteFile();

    auto out = std::make_unique<juce::FileOutputStream> (part, 16384);

    if (out->failedToOpen())
        return "Could not write " + part.getFullPathName();

    const auto total = stream->getTotalLength();
    juce::int64 received = 0;
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto got = stream->read (buffer.get(), 65536);

        if (got <= 0)
            break;

        if (! out->write (buffer.get(), (size_t) got))
            return "Not enough disk space?";

        received += got;

        if (progress != nullptr && ! progress (total > 0 ? (double) received / (double) total : 0.0))
        {
            out->flush();
            out.reset();
            part.deleteFile();
            return "Cancelled.";
        }
    }

    out->flush();

    // The last buffered block is written by the flush, so a full disk can show up only here.
    if (out->getStatus().failed())
        return "Not enough disk space?";

    out.reset();

    if (total > 0 && received != total)
    {
        part.deleteFile();
        return "The download was interrupted - please try again.";
    }

    if (received == 0)
    {
        part.deleteFile();
        return "The download was empty.";
    }

    // rename() replaces the old target in one step, so it is never missing in between.
    if (std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return "Could not save " + target.getFullPathName();

    return {};
}
} // namespace quiapp
