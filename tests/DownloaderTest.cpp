#include "install/Downloader.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "install/PackageSafety.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using installtest::PackageStore;

namespace
{
juce::MemoryBlock randomBytes (size_t size)
{
    juce::MemoryBlock block (size);
    juce::Random random (42);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

class Downloader : public testing::Test
{
protected:
    testsupport::TempHome home;
    PackageStore store { home.home().getChildFile ("store") };
    juce::File downloads = home.home().getChildFile ("Downloads");
    juce::File target = downloads.getChildFile ("Synth-1.2.zip");
    juce::File part = downloads.getChildFile ("Synth-1.2.zip.part");
    juce::MemoryBlock package = randomBytes (300000);

    void SetUp() override
    {
        store.folder.getChildFile ("Synth-1.2.zip").replaceWithData (package.getData(), package.getSize());
    }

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

    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target,
                                 [&] (double f) { fractions.push_back (f); return true; }),
               "");

    EXPECT_EQ (targetBytes(), package);
    EXPECT_FALSE (part.exists());
    ASSERT_GE (fractions.size(), 2u);
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ (fractions.back(), 1.0);
}

TEST_F (Downloader, NotFoundTouchesNothing)
{
    EXPECT_EQ (quiapp::download (store.url ("/packages/Missing.zip"), target, nullptr), "Download failed (404).");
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

    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target,
                                 [&] (double f) { fractions.push_back (f); return true; }),
               "");

    EXPECT_EQ (target.loadFileAsString(), "0123456789");
    EXPECT_EQ (fractions, std::vector<double> { 0.0 });
}

TEST_F (Downloader, ShortOrEmptyTransfersLeaveNothingAndKeepTheOlderTarget)
{
    const juce::String interrupted = "The download was interrupted - please try again.";

    struct Case
    {
        const char* name;
        long long declared;
        bool chunked;
        size_t sent;
        juce::String result;
    };

    const Case cases[] = {
        { "shorter than its length", 1000, false, 600, interrupted },
        { "chunked, cut before the last chunk", -1, true, 600, interrupted },
        { "empty", 0, false, 0, "The download was empty." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        downloads.createDirectory();
        target.replaceWithText ("older package");

        localstore::Fault fault;
        fault.body = std::string (c.sent, 'x');
        fault.declaredLength = c.declared;
        fault.noContentLength = c.chunked;
        fault.cutBeforeEnd = c.chunked;
        fault.contentType = "application/octet-stream";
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

    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target,
                                 [&] (double) { ++calls; return false; }),
               "Cancelled.");

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (target.loadFileAsString(), "older package");
    EXPECT_FALSE (part.exists());
}

TEST_F (Downloader, AStalledServerIsAskedAboutAgainAndCancelsQuickly)
{
    int calls = 0;
    const auto started = juce::Time::getMillisecondCounter();

    EXPECT_EQ (quiapp::download (store.url ("/stall/Synth-1.2.zip"), target,
                                 [&] (double) { return ++calls == 1; }),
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
        auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous;
        limited.rlim_cur = 100000;
        ::setrlimit (RLIMIT_FSIZE, &limited);

        const auto result = quiapp::download (store.url ("/packages/Synth-1.2.zip"), target, nullptr);

        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);

        EXPECT_EQ (result, "Not enough disk space?");
    }

    EXPECT_FALSE (part.exists());
    EXPECT_EQ (target.loadFileAsString(), "older package");

    EXPECT_EQ (quiapp::download (store.url ("/packages/Synth-1.2.zip"), target, nullptr), "");
    EXPECT_EQ (targetBytes(), package);
}

TEST_F (Downloader, AJobAskedToStopEndsEvenBeforeAnyHeaderArrived)
{
    installtest::SilentServer silent;
    juce::ThreadPool pool (1);
    juce::String result = "not finished";
    int progressCalls = 0;

    pool.addJob ([&] { result = quiapp::download (silent.url ("/Synth-1.2.zip"), target, [&] (double) { ++progressCalls; return true; }); });
    juce::Thread::sleep (300);

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);
    EXPECT_EQ (result, "Cancelled.");
    EXPECT_EQ (progressCalls, 0);
    EXPECT_FALSE (downloads.exists());
}

TEST_F (Downloader, UnreachableServer)
{
    EXPECT_EQ (quiapp::download ("http://127.0.0.1:1/Synth-1.2.zip", target, nullptr), "Could not reach the download server.");
    EXPECT_FALSE (downloads.exists());
}

TEST_F (Downloader, FollowsUpToFiveRedirectsItself)
{
    EXPECT_EQ (quiapp::download (store.url ("/redirect/5/Synth-1.2.zip"), target, nullptr), "");
    EXPECT_EQ (targetBytes(), package);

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

    EXPECT_EQ (quiapp::download (store.url ("/offsite/Synth-1.2.zip"), target, nullptr), notSecure);
    EXPECT_FALSE (downloads.exists());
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
    EXPECT_FALSE (quiapp::matchesSha256 (file, digest.replace ("ad", "ae")));
    EXPECT_FALSE (quiapp::matchesSha256 (file, digest.dropLastCharacters (1)));
    EXPECT_FALSE (quiapp::matchesSha256 (home.home().getChildFile ("missing"), digest));
}
