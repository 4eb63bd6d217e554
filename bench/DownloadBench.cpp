// Downloads a 512 MiB package with its checksum from the local store over loopback: the app's
// downloader (which hashes the bytes as they arrive) against `curl -o` followed by `sha256sum`,
// in turns; also reports the downloader's peak memory growth. A small download first loads libcurl
// and libcrypto, whose one-time cost is reported apart.

#include "BenchSupport.h"
#include "install/Downloader.h"
#include "install/PackageSafety.h"
#include "localstore/StoreServer.h"

#include <iostream>

// Serves two files of random bytes from a local StoreServer and fetches them over HTTP. The small
// one goes through quiapp::download once, ahead of the rounds, to take the first-use cost. Each
// round then times curl with sha256sum, checks its result, and times the downloader on the same
// URL with the peak memory reset beforehand. The best times and the worst memory growth decide the
// exit status: 0 when both targets are met, 2 when not, 1 on a failure.
int main()
{
    const auto work = juce::File::createTempFile ("quillane-download-bench");
    const auto packages = work.getChildFile ("packages");
    packages.createDirectory();

    const auto size = (juce::int64) 512 * 1024 * 1024;
    const auto package = packages.getChildFile ("Big-1.0.zip");
    {
        juce::MemoryBlock block (1024 * 1024);
        juce::Random (1).fillBitsRandomly (block.getData(), block.getSize());
        // Closed at the end of this block, so the package is complete on disk before it is hashed
        // or served.
        juce::FileOutputStream out (package);

        for (juce::int64 written = 0; written < size; written += (juce::int64) block.getSize())
            out.write (block.getData(), block.getSize());
    }

    juce::MemoryBlock small (1024 * 1024);
    juce::Random (2).fillBitsRandomly (small.getData(), small.getSize());
    packages.getChildFile ("Small-1.0.zip").replaceWithData (small.getData(), small.getSize());

    localstore::StoreServer store ("", packages.getFullPathName().toStdString());

    if (store.start() <= 0)
    {
        std::cerr << "The local store did not start.\n";
        return 1;
    }

    juce::int64 firstGrowthKiB = 0;
    {
        // Brings the recorded peak down to the current resident size, so that the later VmHWM
        // minus this VmRSS is the growth in between.
        bench::resetPeakMemory();
        const auto before = bench::statusKiB ("VmRSS");
        // Hashed after the memory reading, so whatever the hash loads counts toward the first-use
        // figure.
        const auto smallSha = quiapp::sha256Of (packages.getChildFile ("Small-1.0.zip"));

        // An empty string means success; other text is the error.
        if (quiapp::download (store.baseUrl() + "/packages/Small-1.0.zip", work.getChildFile ("small.zip"), nullptr, smallSha).isNotEmpty())
        {
            std::cerr << "The first download failed.\n";
            return 1;
        }

        firstGrowthKiB = bench::statusKiB ("VmHWM") - before;
    }

    // Computed outside the timed sections, as both sides are checked against it.
    const auto sha = quiapp::sha256Of (package);

    const juce::String url = store.baseUrl() + "/packages/Big-1.0.zip";
    const auto curlTarget = work.getChildFile ("curl.zip");
    const auto curlSum = work.getChildFile ("curl.sha256");
    const auto appTarget = work.getChildFile ("app.zip");
    double bestCurl = 1.0e9, bestApp = 1.0e9;
    juce::int64 worstGrowthKiB = 0;

    // Each run starts with no dirty pages left by the one before, so neither waits for the other's writes.
    const auto settle = [&] {
        curlTarget.deleteFile();
        appTarget.deleteFile();
        bench::shell ("sync");
    };

    constexpr int rounds = 3;

    for (int round = 0; round < rounds; ++round)
    {
        settle();

        // The time covers both commands, and sha256sum starts only if curl succeeded.
        bestCurl = std::min (bestCurl, bench::secondsFor ([&] {
                                 bench::shell ("curl -s -o '" + curlTarget.getFullPathName() + "' '" + url + "' && sha256sum '"
                                               + curlTarget.getFullPathName() + "' > '" + curlSum.getFullPathName() + "'");
                             }));

        // Must be read before the next settle deletes curl.zip. sha256sum prints the file name
        // after the hash, hence the comparison of the start alone.
        const auto curlRight = curlTarget.getSize() == size && curlSum.loadFileAsString().startsWith (sha);
        settle();
        bench::resetPeakMemory();
        const auto before = bench::statusKiB ("VmRSS");
        juce::String result;

        bestApp = std::min (bestApp, bench::secondsFor ([&] { result = quiapp::download (
                                                                  url, appTarget, [] (const quiapp::DownloadProgress&) { return true; }, sha); }));
        worstGrowthKiB = std::max (worstGrowthKiB, bench::statusKiB ("VmHWM") - before);

        // Leaves before any figure is printed, so a download that ended early cannot pass as a
        // fast one.
        if (result.isNotEmpty() || appTarget.getSize() != size || ! curlRight)
        {
            std::cerr << "A download failed: " << result << "\n";
            return 1;
        }
    }

    const auto mb = (double) size / (1024.0 * 1024.0);
    std::cout << "download of 512 MiB with its SHA-256 over loopback (best of " << rounds << ")\n"
              << "  curl -o + sha256sum:  " << juce::String (bestCurl, 2) << " s (" << juce::String (mb / bestCurl, 1) << " MiB/s)\n"
              << "  downloader:           " << juce::String (bestApp, 2) << " s (" << juce::String (mb / bestApp, 1) << " MiB/s)\n"
              << "  time ratio (downloader / curl + sha256sum): " << juce::String (bestApp / bestCurl, 2) << " (target <= 0.90)\n"
              << "  peak memory growth: " << juce::String ((double) worstGrowthKiB / 1024.0, 2) << " MiB (target < 4)\n"
              << "  first download of the process (loads libcurl and libcrypto): "
              << juce::String ((double) firstGrowthKiB / 1024.0, 2) << " MiB once\n";

    store.stop();
    work.deleteRecursively();
    // Both targets must hold: 1.7 s against 2.0 s gives 0.85 and passes, but a growth of exactly
    // 4096 KiB does not.
    return bestApp / bestCurl <= 0.9 && worstGrowthKiB < 4 * 1024 ? 0 : 2;
}
