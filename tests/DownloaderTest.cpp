/*
 * Runs quiapp::download against a local HTTP server and checks what it returns and what it leaves
 * on disk. Bytes gather in a ".part" file beside the target; a cut transfer that can be continued
 * keeps that part together with a ".part.json" note holding the address, length and validator. The
 * Downloader fixture covers single tries, while ResumedDownload cuts a first try, changes the
 * server, the note or the part, and tries again. The server's serving rules, request log and byte
 * count are shared by both tries, so they are reset in between. The remaining tests cover stale
 * parts, addresses, file names and checksums.
 */
#include "install/Downloader.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "install/PackageSafety.h"
#include "install/Sha256.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using installtest::PackageStore;

namespace
{
// The seed is fixed, so two calls with the same size return equal blocks and a failure can be
// repeated.
juce::MemoryBlock randomBytes (size_t size)
{
    juce::MemoryBlock block (size);
    juce::Random random (42);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// home stands first because the other paths are built from it and members are initialised in
// declaration order. The fixture doesn't create the downloads folder, so a test that finds it
// missing afterwards knows that download() never got as far as writing.
class Downloader : public testing::Test
{
protected:
    testsupport::TempHome home;
    PackageStore store { home.home().getChildFile ("store") };
    juce::File downloads = home.home().getChildFile ("Downloads");
    juce::File target = downloads.getChildFile ("Synth-1.2.zip");
    juce::File part = downloads.getChildFile ("Synth-1.2.zip.part");
    // 300,000 bytes are enough to run past the 100,000-byte limit of the failed-write test and to
    // give the progress test its two or more reports.
    juce::MemoryBlock package = randomBytes (300000);

    void SetUp() override
    {
        store.folder.getChildFile ("Synth-1.2.zip").replaceWithData (package.getData(), package.getSize());
    }

    // The result of loadFileAsData is dropped: a missing target gives an empty block, which then
    // differs from the non-empty package it is compared with.
    juce::MemoryBlock targetBytes() const
    {
        juce::MemoryBlock block;
        target.loadFileAsData (block);
        return block;
    }
};
} // namespace

TEST_F (Downloader, StoresTheWholeFileAndReplacesAnOlderOneReportingEachBlock)
{
    downloads.createDirectory();
    target.replaceWithText ("older package");
    std::vector<double> fractions;
    quiapp::DownloadProgress last;

    // Returning true lets the transfer go on. The fractions may repeat but not fall, and the last
    // one must be 1.0, with 300,000 of 300,000 bytes received.
    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target,
                                 [&] (const quiapp::DownloadProgress& p) { fractions.push_back (p.fraction); last = p; return true; }),
               "");

    EXPECT_EQ (targetBytes(), package);
    EXPECT_FALSE (part.exists());
    ASSERT_GE (fractions.size(), 2u);
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ (fractions.back(), 1.0);
    EXPECT_EQ (last.received, (juce::int64) package.getSize());
    EXPECT_EQ (last.total, (juce::int64) package.getSize());
}

TEST_F (Downloader, NotFoundTouchesNothing)
{
    EXPECT_EQ (quiapp::download (store.url ("/packages/Missing.zip"), target, nullptr), "Download failed (404).");
    // The folder doesn't exist even now, so the status is judged before any folder or part is
    // created.
    EXPECT_FALSE (downloads.exists());
}

TEST_F (Downloader, WithoutALengthWhatArrivesIsTheFile)
{
    localstore::Fault fault;
    fault.body = "0123456789";
    fault.contentType = "application/octet-stream";
    fault.noContentLength = true;
    store.server.setFault ("/packages/Synth-1.2.zip", fault);
    std::vector<double> fractions;
    quiapp::DownloadProgress last;

    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target,
                                 [&] (const quiapp::DownloadProgress& p) { fractions.push_back (p.fraction); last = p; return true; }),
               "");

    EXPECT_EQ (target.loadFileAsString(), "0123456789");
    // With no length there is nothing to divide by, so the one report for these 10 bytes has
    // fraction 0.0 and total -1, even though the download succeeds.
    EXPECT_EQ (fractions, std::vector<double> { 0.0 });
    EXPECT_EQ (last.received, 10);
    EXPECT_EQ (last.total, -1);
}

TEST_F (Downloader, ShortOrEmptyTransfersLeaveNothingAndKeepTheOlderTarget)
{
    const juce::String interrupted = "The download was interrupted - please try again.";

    struct Case
    {
        const char* name;
        // In the first case 1000 is declared and 600 bytes are sent, so the body ends 400 bytes
        // short.
        long long declared;
        bool chunked;
        size_t sent;
        juce::String result;
        int status = 200;
        std::string contentRange = {};
    };

    // A part of the file answered to a request that asked for all of it: without a checksum, as
    // the demo catalogue's products have none, nothing else would tell it from the whole.
    const Case cases[] = {
        { "shorter than its length", 1000, false, 600, interrupted },
        { "chunked, cut before the last chunk", -1, true, 600, interrupted },
        { "empty", 0, false, 0, "The download was empty." },
        { "a 206 to a request without a range", -1, false, 200, "The download is damaged - please try again.", 206, "bytes 0-199/3111" },
        { "a 206 without a Content-Range", -1, false, 200, "The download is damaged - please try again.", 206 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case writes the older package again, so its last checks don't depend on what the
        // case before left behind.
        downloads.createDirectory();
        target.replaceWithText ("older package");

        localstore::Fault fault;
        fault.body = std::string (c.sent, 'x');
        fault.declaredLength = c.declared;
        fault.noContentLength = c.chunked;
        // A chunked body without a length shows its end only by the last chunk. Cutting before
        // that chunk is the one sign that these 600 bytes are not the whole file.
        fault.cutBeforeEnd = c.chunked;
        fault.contentType = "application/octet-stream";
        fault.status = c.status;

        if (! c.contentRange.empty())
            fault.headers = { { "Content-Range", c.contentRange } };

        store.server.setFault ("/packages/Synth-1.2.zip", fault);

        EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target, nullptr), c.result);
        EXPECT_EQ (target.loadFileAsString(), "older package");
        EXPECT_FALSE (part.exists());
    }
}

TEST_F (Downloader, CancellingAfterTheFirstBlockKeepsTheOlderTarget)
{
    downloads.createDirectory();
    target.replaceWithText ("older package");
    int calls = 0;

    // The first report answers false, which ends the transfer. The count stays at 1, so the
    // callback is not asked again once it has refused.
    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target,
                                 [&] (const quiapp::DownloadProgress&) { ++calls; return false; }),
               "Cancelled.");

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (target.loadFileAsString(), "older package");
    EXPECT_FALSE (part.exists());
}

TEST_F (Downloader, AStalledServerIsAskedAboutAgainAndCancelsQuickly)
{
    int calls = 0;
    const auto started = juce::Time::getMillisecondCounter();

    // The callback agrees once and refuses the second time. The second call has to come while the
    // server is stalled: if reports came only with arriving bytes, the user could not cancel a
    // download that has stopped moving.
    EXPECT_EQ (quiapp::download (store.url ("/stall/Synth-1.2.zip"), target,
                                 [&] (const quiapp::DownloadProgress&) { return ++calls == 1; }),
               "Cancelled.");

    EXPECT_EQ (calls, 2);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2500u);
    EXPECT_FALSE (part.exists());
}

TEST_F (Downloader, AFailedWriteLeavesTheDiskAsItWas)
{
    downloads.createDirectory();
    target.replaceWithText ("older package");

    {
        // A file-size limit stands in for a full disk; writes past it fail with EFBIG.
        struct rlimit previous
        {};
        ::getrlimit (RLIMIT_FSIZE, &previous);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignoring it
        // turns the overrun into an ordinary write error that download() can report.
        auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, so a process without
        // special rights can raise the soft one again afterwards.
        struct rlimit limited = previous;
        limited.rlim_cur = 100000;
        ::setrlimit (RLIMIT_FSIZE, &limited);

        // The result is kept and compared only after the limit is lifted, since the limit holds
        // for the whole process, including any report file the test runner writes.
        const auto result = quiapp::download (store.url ("/packages/Synth-1.2.zip"), target, nullptr);

        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);

        EXPECT_EQ (result, "Not enough disk space?");
    }

    EXPECT_FALSE (part.exists());
    EXPECT_EQ (target.loadFileAsString(), "older package");

    // The same call now succeeds, which shows that the failed try left nothing behind that blocks
    // the next one.
    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target, nullptr), "");
    EXPECT_EQ (targetBytes(), package);
}

TEST_F (Downloader, AJobAskedToStopEndsEvenBeforeAnyHeaderArrived)
{
    installtest::SilentServer silent;
    juce::ThreadPool pool (1);
    juce::String result = "not finished";
    int progressCalls = 0;

    pool.addJob ([&] { result = quiapp::download (silent.url ("/Synth-1.2.zip"), target, [&] (const quiapp::DownloadProgress&) { ++progressCalls; return true; }); });
    // Gives the job time to start and send its request. A job removed while still queued would
    // never run, and result would stay "not finished".
    juce::Thread::sleep (300);

    const auto started = juce::Time::getMillisecondCounter();
    // The first argument asks the running job to stop, and the call then waits for it. As no
    // header has arrived, progressCalls stays 0, so the stop can't come through the callback:
    // download() has to notice the job's exit request while it waits.
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);
    EXPECT_EQ (result, "Cancelled.");
    EXPECT_EQ (progressCalls, 0);
    EXPECT_FALSE (downloads.exists());
}

TEST_F (Downloader, UnreachableServer)
{
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once and the test needs no outside network.
    EXPECT_EQ (quiapp::download ("http://127.0.0.1:1/Synth-1.2.zip", target, nullptr), "Could not reach the download server.");
    EXPECT_FALSE (downloads.exists());
}

TEST_F (Downloader, FollowsUpToFiveRedirectsItself)
{
    EXPECT_EQ (quiapp::download (store.url ("/redirect/5/Synth-1.2.zip"), target, nullptr), "");
    EXPECT_EQ (targetBytes(), package);

    // Without this the file from the five-hop download would still be there and the last check
    // would fail. Six hops give the same message as a server that can't be reached.
    target.deleteFile();
    EXPECT_EQ (quiapp::download (store.url ("/redirect/6/Synth-1.2.zip"), target, nullptr), "Could not reach the download server.");
    EXPECT_FALSE (target.exists());
}

TEST_F (Downloader, RefusesAddressesAndRedirectsThatAreNeitherHttpsNorLoopback)
{
    const juce::String notSecure = "The download address is not secure (https is needed).";

    for (const auto* url : { "http://example.com/Synth-1.2.zip", "ftp://127.0.0.1/Synth-1.2.zip", "file:///etc/hostname" })
    {
        SCOPED_TRACE (url);
        EXPECT_EQ (quiapp::download (url, target, nullptr), notSecure);
    }

    // The address handed in is a loopback one and passes the rule; it is the goal of the redirect
    // that fails it. Checking just the first address would let a redirect lead to plain http
    // elsewhere.
    EXPECT_EQ (quiapp::download (store.url ("/offsite/Synth-1.2.zip"), target, nullptr), notSecure);
    EXPECT_FALSE (downloads.exists());
}

namespace
{
const juce::String interrupted = "The download was interrupted - please try again.";

// A package served with a validator, cut off partway once, then fetched again.
class ResumedDownload : public Downloader
{
protected:
    juce::File note = downloads.getChildFile ("Synth-1.2.zip.part.json");
    juce::String url = store.url ("/packages/Synth-1.2.zip");

    // Sets the bytes and the serving rules together. The rules are replaced as a whole, so passing
    // {} also ends a cut that was set earlier.
    void serve (const juce::MemoryBlock& bytes, localstore::PackageServing serving)
    {
        store.folder.getChildFile ("Synth-1.2.zip").replaceWithData (bytes.getData(), bytes.getSize());
        store.server.setPackageServing (serving);
    }

    // Cuts the first try after `cut` bytes; the part and its note must be kept.
    void cutAfter (long long cut, localstore::PackageServing serving)
    {
        // serving is a copy, so the caller's own value stays without a cut and can be used again
        // for the second try.
        serving.cutAfter = cut;
        store.server.setPackageServing (serving);
        // A failed ASSERT_ returns from this helper only. The calling test carries on with the
        // failure recorded, so later mismatches there may just follow from this one.
        ASSERT_EQ (quiapp::download (url, target, nullptr), interrupted);
        ASSERT_EQ (part.getSize(), cut);
        ASSERT_TRUE (note.existsAsFile());
        // Cleared last, so that the requests and bytes counted afterwards belong to the second try
        // alone.
        store.server.clearRequests();
        store.server.resetPackageBytesServed();
    }

    std::vector<localstore::ReceivedRequest> packageRequests() const
    {
        std::vector<localstore::ReceivedRequest> found;

        // rfind with position 0 can match only at the start, which makes it a starts-with test. A
        // request for /chunked/ is not counted.
        for (const auto& request : store.server.requests())
            if (request.path.rfind ("/packages/", 0) == 0)
                found.push_back (request);

        return found;
    }
};
} // namespace

TEST_F (ResumedDownload, ACutAt48Of64MiBFetchesOnlyTheRestAndMatchesItsChecksum)
{
    constexpr long long mib = 1024 * 1024;
    const auto big = randomBytes (64 * mib);
    const auto sha = installtest::sha256Hex (big);
    serve (big, {});

    localstore::PackageServing serving;
    // The cut is set by hand here, not through cutAfter(), because the first try has to be given
    // the checksum too and its served bytes are counted.
    serving.cutAfter = 48 * mib;
    store.server.setPackageServing (serving);

    EXPECT_EQ (quiapp::download (url, target, nullptr, sha), interrupted);
    EXPECT_EQ (store.server.packageBytesServed(), 48 * mib);
    EXPECT_EQ (part.getSize(), 48 * mib);
    EXPECT_TRUE (note.existsAsFile());
    EXPECT_FALSE (target.exists());

    store.server.setPackageServing ({});
    store.server.resetPackageBytesServed();
    store.server.clearRequests();
    std::vector<double> fractions;

    EXPECT_EQ (quiapp::download (
                   url, target, [&] (const quiapp::DownloadProgress& p) { fractions.push_back (p.fraction); return true; }, sha),
               "");

    EXPECT_EQ (store.server.packageBytesServed(), 16 * mib);
    EXPECT_EQ (installtest::sha256Hex (targetBytes()), sha);
    EXPECT_FALSE (part.exists());
    EXPECT_FALSE (note.exists());
    ASSERT_FALSE (fractions.empty());
    // 48 of 64 MiB is 0.75. Progress counts the kept bytes as received, so a resumed download
    // doesn't appear to begin at zero again.
    EXPECT_GE (fractions.front(), 0.75);

    const auto requests = packageRequests();
    ASSERT_EQ (requests.size(), 1u);
    // Offsets start at 0, so 48 MiB is the position of the first byte still missing. The open end
    // asks for everything from there.
    EXPECT_EQ (requests[0].header ("Range"), "bytes=" + std::to_string (48 * mib) + "-");
    // If-Range carries the validator from the note. If the file has changed, the server can answer
    // with the whole new file where it would otherwise send a rest that doesn't fit.
    EXPECT_FALSE (requests[0].header ("If-Range").empty());
}

TEST_F (ResumedDownload, AnAnswerThatCannotContinueThePartStartsOver)
{
    const auto first = randomBytes (1000000);
    juce::MemoryBlock second (first);
    // Offset 10 lies inside the 600,000 kept bytes. Joining the old part to the new rest would
    // give a file of the right size with one wrong byte, which the checksum would catch.
    second[10] = (char) ~second[10];
    juce::MemoryBlock longer (first);
    longer.append ("tail", 4);
    // At 500,000 bytes the file is shorter than the 600,000-byte part, so the range asked for
    // begins past its end.
    juce::MemoryBlock shorter (first.getData(), 500000);

    localstore::PackageServing tagged;
    tagged.etag = "\"v1\"";

    struct Case
    {
        const char* name;
        juce::MemoryBlock served;
        localstore::PackageServing serving;
        juce::String url;
        size_t requests;
        std::string range; // of the last request
    };

    auto rangeless = tagged;
    rangeless.honourRange = false;
    auto retagged = tagged;
    retagged.etag = "\"v2\"";
    auto misplaced = tagged;
    // The part needs bytes from 600,000 on. An answer that starts at 0 can't be appended, even
    // though the file and its tag are unchanged.
    misplaced.misplacedStart = 0;
    auto careless = retagged;
    // This server sends a 206 for the changed file although If-Range names the old tag, so the
    // client has to compare the ETag of the answer with the note itself.
    careless.honourIfRange = false;
    const auto resumeRange = "bytes=600000-";

    // A 200 brings the whole file in the same answer, hence one request that still shows the
    // range. A 206 or 416 that can't be used costs a second request, now without a range. With
    // another address the note is ruled out before asking, so the single request has no range.
    const Case cases[] = {
        { "a server without ranges answers 200", first, rangeless, url, 1, resumeRange },
        { "a changed ETag: If-Range gets the whole new file", second, retagged, url, 1, resumeRange },
        { "the same ETag, another total in Content-Range", longer, tagged, url, 2, "" },
        { "the file shrank below the part: 416", shorter, tagged, url, 2, "" },
        { "a 206 that starts elsewhere", first, misplaced, url, 2, "" },
        { "a 206 with another ETag, If-Range ignored", second, careless, url, 2, "" },
        { "another address to the same target", first, tagged, store.url ("/packages/Other.zip"), 1, "" },
    };

    // The other address serves the same bytes, so a part wrongly continued from it would still
    // pass the checksum. Only the request without a range shows that the part was dropped.
    store.folder.getChildFile ("Other.zip").replaceWithData (first.getData(), first.getSize());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        serve (first, tagged);
        cutAfter (600000, tagged);
        serve (c.served, c.serving);

        const auto sha = installtest::sha256Hex (c.served);
        EXPECT_EQ (quiapp::download (c.url, target, nullptr, sha), "");

        EXPECT_EQ (installtest::sha256Hex (targetBytes()), sha);
        // At least the whole file must have been sent. A refused range answer may have added some
        // bytes of its own before it was dropped, so the count isn't exact.
        EXPECT_GE (store.server.packageBytesServed(), (long long) c.served.getSize());
        EXPECT_FALSE (part.exists());
        EXPECT_FALSE (note.exists());

        const auto requests = packageRequests();
        ASSERT_EQ (requests.size(), c.requests);
        EXPECT_EQ (requests.back().header ("Range"), c.range);
        target.deleteFile();
    }
}

TEST_F (ResumedDownload, OnlyANetworkCutOfAnAnswerWithALengthAndAValidatorKeepsThePart)
{
    const auto bytes = randomBytes (1000000);
    const auto sha = installtest::sha256Hex (bytes);
    const juce::String lastModified = "Wed, 21 Oct 2026 07:28:00 GMT";

    localstore::PackageServing etag, dated, weak, bare;
    etag.etag = "\"v1\"";
    // The default serving carries a validator, which is why cutAfter() can rely on {} to keep the
    // part. Emptying the tag here leaves the date as the only validator.
    dated.etag = "";
    dated.lastModified = lastModified.toStdString();
    // A weak tag promises equivalent content, not identical bytes, so it can't vouch for joining
    // two pieces of a file.
    weak.etag = "W/\"v1\"";
    bare.etag = "";

    struct Case
    {
        const char* name;
        localstore::PackageServing serving;
        juce::String path;
        std::function<bool (const quiapp::DownloadProgress&)> progress;
        long long cut;
        juce::String result;
        bool kept;
        std::string ifRange; // sent by the next try
    };

    // Half of 1,000,000 is 500,000 bytes, which is reached before the cut at 600,000. The callback
    // therefore ends this try, and a cancelled part is dropped even though it could have been
    // resumed.
    const auto stopHalfway = [] (const quiapp::DownloadProgress& p) { return p.fraction < 0.5; };

    const Case cases[] = {
        { "ETag", etag, "/packages/Synth-1.2.zip", nullptr, 600000, interrupted, true, "\"v1\"" },
        { "Last-Modified without an ETag", dated, "/packages/Synth-1.2.zip", nullptr, 600000, interrupted, true, lastModified.toStdString() },
        { "only a weak ETag", weak, "/packages/Synth-1.2.zip", nullptr, 600000, interrupted, false, "" },
        { "no validator", bare, "/packages/Synth-1.2.zip", nullptr, 600000, interrupted, false, "" },
        { "cut before the first byte", etag, "/packages/Synth-1.2.zip", nullptr, 0, interrupted, false, "" },
        { "chunked, no length", etag, "/chunked/Synth-1.2.zip", nullptr, 600000, interrupted, false, "" },
        { "cancelled", etag, "/packages/Synth-1.2.zip", stopHalfway, 600000, "Cancelled.", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only this copy is cut. c.serving stays whole and is used for the second try.
        auto cut = c.serving;
        cut.cutAfter = c.cut;
        serve (bytes, cut);

        EXPECT_EQ (quiapp::download (store.url (c.path), target, c.progress), c.result);
        EXPECT_EQ (part.exists(), c.kept);
        EXPECT_EQ (note.exists(), c.kept);
        EXPECT_FALSE (target.exists());

        store.server.setPackageServing (c.serving);
        store.server.resetPackageBytesServed();
        store.server.clearRequests();

        // The second try always asks for the /packages/ address, even when the first used
        // /chunked/. After a kept part it needs only 1,000,000 - 600,000 = 400,000 bytes; in the
        // other cases the full million is sent again.
        EXPECT_EQ (quiapp::download (url, target, nullptr, sha), "");
        // A cancelled answer may still be sending its last block.
        if (c.kept)
            EXPECT_EQ (store.server.packageBytesServed(), 400000);
        else
            EXPECT_GE (store.server.packageBytesServed(), 1000000);
        // Empty in the cases that kept nothing: with no note there is no validator to send.
        EXPECT_EQ (packageRequests().back().header ("If-Range"), c.ifRange);
        EXPECT_EQ (targetBytes(), bytes);
        target.deleteFile();
    }
}

TEST_F (ResumedDownload, AChecksumMismatchAfterAResumeRemovesEverything)
{
    const auto bytes = randomBytes (1000000);
    const auto sha = installtest::sha256Hex (bytes);
    serve (bytes, {});

    // The first entry swaps the leading two digits for 00, or for 11 if they are 00 already, so it
    // has the right length and is sure to differ. The second is one digit short.
    const juce::String wrongChecksums[] = {
        (sha.startsWith ("00") ? "11" : "00") + sha.substring (2),
        sha.dropLastCharacters (1), // not a checksum at all: never taken as "none"
    };

    for (const auto& wrong : wrongChecksums)
    {
        SCOPED_TRACE (wrong);
        // Cut anew for each checksum, because the mismatch in the round before removed the part
        // and its note.
        cutAfter (600000, {});
        store.server.setPackageServing ({});
        // An older package is in place before the second try, and it is gone afterwards. A
        // checksum mismatch clears the target as well, unlike a cut or a cancel, which leaves the
        // older file alone.
        downloads.getChildFile ("Synth-1.2.zip").replaceWithText ("older package");

        EXPECT_EQ (quiapp::download (url, target, nullptr, wrong), "The download is damaged - please try again.");
        EXPECT_FALSE (target.exists());
        EXPECT_FALSE (part.exists());
        EXPECT_FALSE (note.exists());
    }
}

TEST_F (ResumedDownload, AJobStoppedBeforeTheAnswerDropsTheKeptPart)
{
    const auto bytes = randomBytes (1000000);
    serve (bytes, {});
    cutAfter (600000, {});

    localstore::PackageServing slow;
    // The answer is held back for 1500 ms and the stop comes after about 300 ms, so the job is
    // still waiting for the first header when it is asked to end.
    slow.delayMs = 1500;
    store.server.setPackageServing (slow);

    juce::ThreadPool pool (1);
    juce::String result = "not finished";
    pool.addJob ([&] { result = quiapp::download (url, target, nullptr); });
    juce::Thread::sleep (300);

    EXPECT_TRUE (pool.removeAllJobs (true, 5000));
    EXPECT_EQ (result, "Cancelled.");
    // The part had been kept by the earlier cut, and this try added nothing to it. Cancelling
    // still removes both files, so the next download starts from zero.
    EXPECT_FALSE (part.exists());
    EXPECT_FALSE (note.exists());
}

TEST_F (ResumedDownload, AKeptPartWhoseBytesWereChangedFailsTheChecksum)
{
    // The digest covers the kept bytes too, not only what the second try brought.
    const auto bytes = randomBytes (1000000);
    serve (bytes, {});
    cutAfter (600000, {});
    store.server.setPackageServing ({});

    {
        juce::FileOutputStream out (part);
        // The stream opens an existing file without emptying it, so this overwrites 7 bytes in the
        // middle. The part keeps its 600,000 bytes and still agrees with the note, which leaves
        // the digest as the only thing that can tell.
        out.setPosition (1000);
        out.write ("changed", 7);
    }

    EXPECT_EQ (quiapp::download (url, target, nullptr, installtest::sha256Hex (bytes)), "The download is damaged - please try again.");
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (part.exists());
}

TEST_F (ResumedDownload, NotesAndRangeAnswersThatCannotContinueThePartAreNeverTrusted)
{
    const auto bytes = randomBytes (1000000);
    const auto resumeRange = "bytes=600000-";
    localstore::PackageServing tagged;
    tagged.etag = "\"v1\"";

    // Returns an editor that changes one field of the parsed note and writes the others back as
    // they were, so each case has a single reason to fail. The editor keeps the field pointer
    // itself, which is fine for string literals, as they live as long as the program.
    const auto edited = [] (const char* field, juce::var value) {
        return [field, value] (const juce::var& fields) {
            fields.getDynamicObject()->setProperty (field, value);
            return juce::JSON::toString (fields);
        };
    };

    auto starTotal = tagged, wordyTotal = tagged, endsEarly = tagged, endsLate = tagged, runsOn = tagged;
    // A star means that the total is unknown, so it can't be compared with the length in the note.
    starTotal.rangeTotal = "*";
    // Begins with the right number, so a parser that stops at the first non-digit would accept it.
    // The whole text has to be a number.
    wordyTotal.rangeTotal = "1000000x";
    // The right answer is bytes 600000-999999 of 1000000. Shifted by -200,000 it ends at 799999,
    // and by 10 at 1000009; neither reaches exactly the last byte of the file.
    endsEarly.rangeEndShift = -200000;
    endsLate.rangeEndShift = 10;
    // Here the headers fit and only the body is 10 bytes too long. That can't be seen before the
    // bytes arrive, so the download fails as damaged and isn't asked for again.
    runsOn.extraRangeBytes = 10;

    struct Case
    {
        const char* name;
        std::function<juce::String (const juce::var&)> editNote; // the note's new text; may be empty
        localstore::PackageServing serving;
        juce::String result;
        // Empty when the note is refused before anything is sent. A length of 600,000 or less, for
        // example, leaves nothing to fetch for a part that already has 600,000 bytes.
        std::string firstRange; // asked for by the first request
        size_t requests;
    };

    // A note that is wrong in itself costs nothing: the one request simply has no range. A length
    // of 2,000,000 looks possible until the answer gives a total of 1,000,000, and then a second
    // request is needed. Another validator is sent as it stands, and since it doesn't match, the
    // server returns the whole file in its first answer.
    const Case cases[] = {
        { "an intact note", nullptr, tagged, "", resumeRange, 1 },
        { "another address", edited ("url", store.url ("/packages/Other.zip")), tagged, "", "", 1 },
        { "a length of 0", edited ("length", 0), tagged, "", "", 1 },
        { "a length of 0, answered with a \"*\" total", edited ("length", 0), starTotal, "", "", 1 },
        { "a length as long as the part", edited ("length", 600000), tagged, "", "", 1 },
        { "a length shorter than the part", edited ("length", 500000), tagged, "", "", 1 },
        { "a length longer than the file", edited ("length", 2000000), tagged, "", resumeRange, 2 },
        { "no validator", edited ("validator", ""), tagged, "", "", 1 },
        { "a validator with a line break", edited ("validator", "\"v1\"\r\nX-Extra: 1"), tagged, "", "", 1 },
        { "another validator", edited ("validator", "\"v0\""), tagged, "", resumeRange, 1 },
        { "a note that is not JSON", [] (const juce::var&) { return juce::String ("{\"url\": "); }, tagged, "", "", 1 },
        { "a \"*\" total", nullptr, starTotal, "", resumeRange, 2 },
        { "a total that is not a number", nullptr, wordyTotal, "", resumeRange, 2 },
        { "a range that ends before the last byte", nullptr, endsEarly, "", resumeRange, 2 },
        { "a range that ends past the last byte", nullptr, endsLate, "", resumeRange, 2 },
        { "a body that runs past its range", nullptr, runsOn, "The download is damaged - please try again.", resumeRange, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        serve (bytes, tagged);
        cutAfter (600000, tagged);

        // The note exists only after the cut, so it is edited here. A null editor leaves it as
        // download() wrote it.
        if (c.editNote != nullptr)
            note.replaceWithText (c.editNote (juce::JSON::parse (note)));

        store.server.setPackageServing (c.serving);

        // Without a checksum, nothing but these checks stands between a bad answer and the file.
        EXPECT_EQ (quiapp::download (url, target, nullptr), c.result);

        if (c.result.isEmpty())
            EXPECT_EQ (targetBytes(), bytes);
        else
            EXPECT_FALSE (target.exists());

        EXPECT_FALSE (part.exists());
        EXPECT_FALSE (note.exists());

        const auto requests = packageRequests();
        ASSERT_EQ (requests.size(), c.requests);
        EXPECT_EQ (requests.front().header ("Range"), c.firstRange);
        // The validator is copied into the If-Range header. A line break inside it would end that
        // header and turn the rest into a header of its own, so such a note must be refused before
        // the request is built.
        EXPECT_FALSE (requests.front().hasHeader ("X-Extra"));
        target.deleteFile();
    }
}

TEST_F (ResumedDownload, AStopWhileAKeptPartIsHashedEndsTheJobLongBeforeTheHashWould)
{
    // A sparse part of 32 GiB reads as fast as the disk cache allows and takes no room.
    constexpr juce::int64 gib = 1024 * 1024 * 1024;
    const auto size = 32 * gib;
    downloads.createDirectory();
    ASSERT_TRUE (part.create().wasOk());
    ASSERT_EQ (::truncate (part.getFullPathName().toRawUTF8(), (off_t) size), 0);
    {
        juce::DynamicObject::Ptr fields { new juce::DynamicObject() };
        fields->setProperty ("url", url);
        // The length must be greater than the size of the part. Otherwise the note would be
        // refused straight away, nothing would be hashed and the test would measure nothing.
        fields->setProperty ("length", size + 1000);
        fields->setProperty ("validator", "\"v1\"");
        note.replaceWithText (juce::JSON::toString (juce::var (fields.get())));
    }

    // What hashing the whole part would take here and now, from a sample of 256 MiB.
    const auto sampleStart = juce::Time::getMillisecondCounterHiRes();
    {
        juce::FileInputStream in (part);
        // The false leaves ownership of the file stream with the local variable; with true it
        // would be deleted twice.
        juce::SubregionStream sample (&in, 0, 256 * 1024 * 1024, false);
        quiapp::Sha256 hash;
        ASSERT_TRUE (hash.update (sample));
    }
    // 32 GiB holds 128 samples of 256 MiB, so a sample of 500 ms stands for 64 seconds. Measuring
    // first ties the limit below to the speed of this machine.
    const auto wholeHashMs = (juce::Time::getMillisecondCounterHiRes() - sampleStart) * (double) (size / (256 * 1024 * 1024));

    // On Linux /proc/self/fd has one link for each file the process has open. The job runs in this
    // same process, so a link to the part shows that its reading has begun.
    const auto partIsOpen = [this] {
        for (const auto& fd : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
            if (fd.getLinkedTarget() == part)
                return true;

        return false;
    };

    juce::ThreadPool pool (1);
    juce::String result = "not finished";
    pool.addJob ([&] { result = quiapp::download (url, target, nullptr, installtest::sha256Hex (package)); });

    // Waits up to 1000 times 10 ms, about ten seconds. A stop sent before the part is open would
    // end the job without testing whether the hashing can be interrupted.
    for (int i = 0; i < 1000 && ! partIsOpen(); ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (partIsOpen());
    const auto stopStart = juce::Time::getMillisecondCounterHiRes();
    // The wait is very long, so a job that ignores the stop shows up as a large measured time in
    // the check below and is less likely to be abandoned while running.
    EXPECT_TRUE (pool.removeAllJobs (true, 600000));
    const auto stopMs = juce::Time::getMillisecondCounterHiRes() - stopStart;

    EXPECT_EQ (result, "Cancelled.");
    EXPECT_LT (stopMs, wholeHashMs / 4) << "the whole hash takes about " << wholeHashMs << " ms";
    EXPECT_FALSE (part.exists());
    EXPECT_FALSE (note.exists());
    // The kept part is hashed before the server is asked for the rest, so a stop during the
    // hashing leaves the log empty.
    EXPECT_TRUE (packageRequests().empty());
}

TEST (PartialDownloads, OnlyPartsPastTheAgeRuleThatNobodyHasOpenAreRemoved)
{
    testsupport::TempHome home;
    const auto folder = home.home().getChildFile ("Downloads");
    folder.createDirectory();
    // Eight and six days lie on either side of the age limit. The test doesn't pin down the exact
    // limit, so moving it to seven and a half days would still pass.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::days (8);
    const auto recent = juce::Time::getCurrentTime() - juce::RelativeTime::days (6);

    struct Case
    {
        const char* name;
        bool part, note;
        juce::Time written;
        bool kept;
        bool open = false; // held open, as a download under way holds it
    };

    // A download under way has no note until it is cut.
    const Case cases[] = {
        { "fresh.zip", true, true, recent, true },
        { "old.zip", true, true, old, false },
        { "noteless.zip", true, false, recent, true },
        { "old-noteless.zip", true, false, old, false },
        { "old-open.zip", true, false, old, true, true },
        { "old-open-noted.zip", true, true, old, true, true },
        { "partless.zip", false, true, recent, true },
        { "old-partless.zip", false, true, old, false },
    };

    // The streams must stay open until the clean-up has run, so they are kept outside the loop
    // that creates them.
    std::vector<std::unique_ptr<juce::FileInputStream>> held;

    for (const auto& c : cases)
    {
        const auto part = folder.getChildFile (juce::String (c.name) + ".part");
        const auto note = folder.getChildFile (juce::String (c.name) + ".part.json");

        if (c.part)
        {
            part.replaceWithText ("some bytes");
            // Set after the text is written, because writing would move the time back to now.
            part.setLastModificationTime (c.written);
        }

        if (c.note)
        {
            note.replaceWithText ("{}");
            note.setLastModificationTime (c.written);
        }

        if (c.open)
            held.push_back (std::make_unique<juce::FileInputStream> (part));
    }

    folder.getChildFile ("Synth.zip").replaceWithText ("a whole package");
    folder.getChildFile ("Synth-unpacked").createDirectory();
    folder.getChildFile ("Synth-unpacked").getChildFile ("x.part").replaceWithText ("not ours");
    // This file has the right ending and is old enough to go. It survives only because it lies in
    // a subfolder, so the clean-up must not search below the folder it is given.
    folder.getChildFile ("Synth-unpacked").getChildFile ("x.part").setLastModificationTime (old);

    quiapp::removeStalePartialDownloads (folder);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // kept alone isn't enough, since a file that was never made must not exist either:
        // partless.zip is kept but has no part.
        EXPECT_EQ (folder.getChildFile (juce::String (c.name) + ".part").exists(), c.kept && c.part);
        EXPECT_EQ (folder.getChildFile (juce::String (c.name) + ".part.json").exists(), c.kept && c.note);
    }

    EXPECT_TRUE (folder.getChildFile ("Synth.zip").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Synth-unpacked").getChildFile ("x.part").existsAsFile());
}

TEST (PackageSafety, OnlyHttpsAndLoopbackAddressesAreSecure)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://downloads.example.com/a.zip", true },
        { "HTTPS://example.com/a.zip", true },
        { "http://127.0.0.1:8080/a.zip", true },
        { "http://127.200.3.4/a.zip", true },
        { "http://localhost:9000/a.zip", true },
        { "http://[::1]:9000/a.zip", true },
        { "http://user@127.0.0.1/a.zip", true },
        { "http://example.com/a.zip", false },
        { "http://127.0.0.1.example.com/a.zip", false },
        { "http://10.0.0.1/a.zip", false },
        { "http://example.com@127.0.0.1.example.com/", false },
        { "ftp://127.0.0.1/a.zip", false },
        { "127.0.0.1/a.zip", false },
        { "", false },
    };

    for (const auto& [url, secure] : cases)
        EXPECT_EQ (quiapp::isSecureDownloadAddress (url), secure) << url;
}

TEST (PackageSafety, PackageNamesFromAddressesNeverLeaveTheFolder)
{
    // Names are judged after decoding: %2E%2E turns into ".." and %2F into a slash, so a check on
    // the raw text would miss both. The query is cut off and a plus becomes a space. An empty
    // result means that the address gives no usable name.
    const std::pair<const char*, const char*> cases[] = {
        { "https://x.com/p/Synth%20One.zip", "Synth One.zip" },
        { "https://x.com/p/Synth+One.zip?token=1", "Synth One.zip" },
        { "https://x.com/p/", "" },
        { "https://x.com/p/.", "" },
        { "https://x.com/p/%2E%2E", "" },
        { "https://x.com/p/..%2F..%2Fevil.sh", "" },
        { "https://x.com/p/..%5Cevil.sh", "" },
        { "https://x.com/p/evil%00.zip", "" },
        { "https://x.com/p/~root", "" },
        { "https://x.com/p/%7Eroot", "" },
        { "https://x.com/p/a~b.zip", "a~b.zip" },
    };

    for (const auto& [url, name] : cases)
        EXPECT_EQ (quiapp::packageFileName (url), name) << url;
}

TEST (PackageSafety, Sha256MustMatchExactly)
{
    testsupport::TempHome home;
    const auto file = home.home().getChildFile ("abc.txt");
    file.replaceWithText ("abc");
    const juce::String digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

    EXPECT_TRUE (quiapp::matchesSha256 (file, digest));
    EXPECT_TRUE (quiapp::matchesSha256 (file, digest.toUpperCase()));
    // "ad" occurs only at the end of this digest, so just the last digit changes, from d to e. The
    // comparison has to reach the final character.
    EXPECT_FALSE (quiapp::matchesSha256 (file, digest.replace ("ad", "ae")));
    EXPECT_FALSE (quiapp::matchesSha256 (file, digest.dropLastCharacters (1)));
    // A file that can't be read counts as a mismatch.
    EXPECT_FALSE (quiapp::matchesSha256 (home.home().getChildFile ("missing"), digest));
}

TEST_F (ResumedDownload, AStalledDownloadEndsWithItsOwnMessageAndResumesFromItsPart)
{
    // The stall time shortened from a minute to one second; the speed stays libcurl's 1 KiB/s.
    struct ShortStall
    {
        ShortStall() { quiapp::setDownloadStallSecondsForTests (1); }
        // Runs on every way out of the test, also when an ASSERT_ returns early, so the one-second
        // limit can't carry over to later tests.
        ~ShortStall() { quiapp::setDownloadStallSecondsForTests (0); }
    } shortStall;

    // The message below spells these two numbers out as 1 KiB/s and a minute, so changing either
    // constant means changing the text. They are read while the override is active, which shows
    // that it leaves them alone.
    EXPECT_EQ (quiapp::downloadStallBytesPerSecond, 1024);
    EXPECT_EQ (quiapp::downloadStallSeconds, 60);

    // 160 bytes a second after the first 100,000: moving, but far below the limit.
    localstore::PackageServing serving;
    serving.trickleAfter = 100000;
    serve (package, serving);

    EXPECT_EQ (quiapp::download (url, target, nullptr), "The download stalled (under 1 KiB/s for a minute) - please try again.");
    // The slow bytes that came after the first 100,000 are kept too. The exact size depends on
    // timing, so it is read from the part and then used to work out the range expected from the
    // second try.
    EXPECT_GE (part.getSize(), 100000);
    EXPECT_TRUE (note.existsAsFile());
    EXPECT_FALSE (target.exists());

    const auto kept = part.getSize();
    // Back to full speed; with the trickle still set, the second try could stall as well.
    store.server.setPackageServing ({});
    store.server.clearRequests();

    EXPECT_EQ (quiapp::download (url, target, nullptr), "");
    EXPECT_EQ (targetBytes(), package);

    const auto requests = packageRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].header ("Range"), "bytes=" + std::to_string (kept) + "-");
}
