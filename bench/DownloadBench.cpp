// Downloads a 512 MB package from the local store over loopback with the app's downloader and
// with curl, in turns, and compares throughput; also reports the downloader's peak memory growth.

#include "BenchSupport.h"
#include "install/Downloader.h"
#include "localstore/StoreServer.h"

#include <iostream>

int main()
{
    const auto work = juce::File::createTempFile ("quillane-download-bench");
    const auto packages = work.getChildFile ("packages");
    packages.createDirectory();

    const auto size = (juce::int64) 512 * 1024 * 1024;
    {
        juce::MemoryBlock block (1024 * 1024);
        juce::Random (1).fillBitsRandomly (block.getData(), block.getSize());
        juce::FileOutputStream out (packages.getChildFile ("Big-1.0.zip"));

        for (juce::int64 written = 0; written < size; written += (juce::int64) block.getSize())
            out.write (block.getData(), block.getSize());
    }

    localstore::StoreServer store ("", packages.getFullPathName().toStdString());

    if (store.start() <= 0)
    {
        std::cerr << "The local store did not start.\n";
        return 1;
    }

    const juce::String url = store.baseUrl() + "/packages/Big-1.0.zip";
    const auto curlTarget = work.getChildFile ("curl.zip");
    const auto appTarget = work.getChildFile ("app.zip");
    double bestCurl = 1.0e9, bestApp = 1.0e9;
    juce::int64 worstGrowthKiB = 0;

    // Each run starts with no dirty pages left by the one before, so neither waits for the other's writes.
    const auto settle = [&] {
        curlTarget.deleteFile();
        appTarget.deleteFile();
        bench::shell ("sync");
    };

    for (int round = 0; round < 5; ++round)
    {
        juce::int64 curlSize = 0;
        settle();

        bestCurl = std::min (bestCurl, bench::secondsFor ([&] {
                                 bench::shell ("curl -s -o '" + curlTarget.getFullPathName() + "' '" + url + "'");
                             }));

        curlSize = curlTarget.getSize();
        settle();
        bench::resetPeakMemory();
        const auto before = bench::statusKiB ("VmRSS");
        juce::String result;

        bestApp = std::min (bestApp, bench::secondsFor ([&] { result = quiapp::download (url, appTarget, [] (double) { return true; }); }));
        worstGrowthKiB = std::max (worstGrowthKiB, bench::statusKiB ("VmHWM") - before);

        if (result.isNotEmpty() || appTarget.getSize() != size || curlSize != size)
        {
            std::cerr << "A download failed: " << result << "\n";
            return 1;
        }
    }

    const auto mb = (double) size / (1024.0 * 1024.0);
    std::cout << "download of 512 MiB over loopback (best of 5)\n"
              << "  curl -o:     " << juce::String (mb / bestCurl, 1) << " MiB/s\n"
              << "  downloader:  " << juce::String (mb / bestApp, 1) << " MiB/s\n"
              << "  throughput ratio (downloader / curl): " << juce::String (bestCurl / bestApp, 2) << " (target >= 0.90)\n"
              << "  peak memory growth: " << juce::String ((double) worstGrowthKiB / 1024.0, 2) << " MiB (target < 5)\n";

    store.stop();
    work.deleteRecursively();
    return 0;
}
