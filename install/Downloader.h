#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** How far a download is: the bytes received so far and the whole length, -1 when the server
    gave none. fraction is received / total, 0.0 without a known length, and -1.0 for "no measure"
    (the phase after the download). */
struct DownloadProgress
{
    double fraction = 0.0;
    juce::int64 received = 0, total = -1;
};

/** Downloads url into target through a ".part" sibling; progress (may be empty) gets how far it
    is after every block, and cancels by returning false.
    A transfer the network cuts off keeps its ".part" with a ".part.json" note beside it when the
    server gave a length and a validator (ETag or Last-Modified); the next download of the same
    url to the same target asks only for the rest, and only the rest up to the file's last byte.
    With expectedSha256 (64 hex digits), the bytes are hashed as they arrive (a kept part's before
    the request) and a mismatch removes the package. Run as a pool job that is asked to stop, it
    ends with "Cancelled." in every phase, the hashing of a kept part included.
    Returns an empty string on success, otherwise a message for the user. */
juce::String download (const juce::String& url, const juce::File& target,
                       std::function<bool (const DownloadProgress&)> progress, const juce::String& expectedSha256 = {});

/** A download slower than this many bytes a second for downloadStallSeconds in a row has stalled:
    it ends, keeping what came for a resume, as a cut one does. */
constexpr long downloadStallBytesPerSecond = 1024;
constexpr long downloadStallSeconds = 60;

/** Test seam: the stall time in seconds from now on (0: downloadStallSeconds again). */
void setDownloadStallSecondsForTests (long seconds);

/** Removes what a cut download of target kept to resume from. */
void discardPartialDownload (const juce::File& target);

/** Removes kept partial downloads in folder that are older than 7 days (with their notes, and
    notes of that age whose part is gone), except a part that some process still has open: a
    download under way. Call it only while holding the plug-in lock, under which every install
    downloads. Opens no library. */
void removeStalePartialDownloads (const juce::File& folder);
} // namespace quiapp
