// Unpacks two packages with the app's unpacker and with Info-ZIP's unzip, in turns, and compares
// the times: 200 MB in 2,000 files, and 70,000 small files (whose count needs zip64).

#include "BenchSupport.h"
#include "install/PackageUnpacker.h"

#include <iostream>

namespace
{
bool zipFolder (const juce::File& source, const juce::File& zip)
{
    return bench::shell ("cd '" + source.getFullPathName() + "' && zip -q -r '" + zip.getFullPathName() + "' .");
}

// Most of each file is random (stored as is), the rest text (deflated): about 200 MB zipped.
bool makeBigPackage (const juce::File& source, const juce::File& zip)
{
    juce::Random random (3);
    juce::MemoryBlock block (120 * 1024);
    const auto* words = "gain ratio threshold attack release knee makeup sidechain mix output ";

    for (int i = 0; i < 2000; ++i)
    {
        auto* bytes = static_cast<char*> (block.getData());
        random.fillBitsRandomly (bytes, 100 * 1024);

        for (size_t j = 100 * 1024; j < block.getSize(); ++j)
            bytes[j] = words[(j + (size_t) i) % 70];

        const auto file = source.getChildFile ("Plugin.vst3/Contents/part" + juce::String (i / 100))
                              .getChildFile ("file" + juce::String (i) + (i % 10 == 0 ? ".sh" : ".bin"));
        file.getParentDirectory().createDirectory();
        file.replaceWithData (block.getData(), block.getSize());
    }

    return zipFolder (source, zip);
}

// Presets and samples of a few hundred bytes to a few KiB each, 500 to a folder.
bool makeManyFilesPackage (const juce::File& source, const juce::File& zip)
{
    juce::Random random (7);

    for (int i = 0; i < 70000; ++i)
    {
        juce::String text;

        for (int lines = 4 + random.nextInt (40); --lines >= 0;)
            text << "param" << random.nextInt (100) << " = " << random.nextFloat() << "\n";

        const auto file = source.getChildFile ("Presets/bank" + juce::String (i / 500))
                              .getChildFile ("preset" + juce::String (i) + ".txt");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    return zipFolder (source, zip);
}

/** Best of three rounds each; the ratio of the unpacker's time to unzip's, or a negative value
    when unpacking failed. */
double compare (const juce::File& zip, const juce::File& work, const juce::String& what)
{
    const auto unzipTarget = work.getChildFile ("unzip");
    const auto appTarget = work.getChildFile ("app");
    double bestUnzip = 1.0e9, bestApp = 1.0e9;

    for (int round = 0; round < 3; ++round)
    {
        unzipTarget.deleteRecursively();
        bestUnzip = std::min (bestUnzip, bench::secondsFor ([&] {
                                  bench::shell ("unzip -q -o '" + zip.getFullPathName() + "' -d '" + unzipTarget.getFullPathName() + "'");
                              }));

        // Both start from a missing folder, so the unpacker's emptying of the target costs nothing.
        appTarget.deleteRecursively();
        juce::String result;
        bestApp = std::min (bestApp, bench::secondsFor ([&] { result = quiapp::unzip (zip, appTarget); }));

        if (result.isNotEmpty())
        {
            std::cerr << "unpacking failed: " << result << "\n";
            return -1.0;
        }
    }

    unzipTarget.deleteRecursively();
    appTarget.deleteRecursively();

    const auto ratio = bestApp / bestUnzip;
    std::cout << "unpacking " << juce::File::descriptionOfSizeInBytes (zip.getSize()) << " zip of " << what << " (best of 3)\n"
              << "  unzip -q:  " << juce::String (bestUnzip, 3) << " s\n"
              << "  unpacker:  " << juce::String (bestApp, 3) << " s\n"
              << "  time ratio (unpacker / unzip): " << juce::String (ratio, 2) << " (target <= 1.30)\n";
    return ratio;
}
} // namespace

int main()
{
    const auto work = juce::File::createTempFile ("quillane-unpack-bench");
    const auto bigZip = work.getChildFile ("Big-1.0.zip");
    const auto manyZip = work.getChildFile ("Many-1.0.zip");

    if (! makeBigPackage (work.getChildFile ("big"), bigZip) || ! makeManyFilesPackage (work.getChildFile ("many"), manyZip))
    {
        std::cerr << "zip failed\n";
        work.deleteRecursively();
        return 1;
    }

    work.getChildFile ("big").deleteRecursively();
    work.getChildFile ("many").deleteRecursively();

    const auto big = compare (bigZip, work, "2000 files");
    const auto many = compare (manyZip, work, "70000 small files");
    work.deleteRecursively();

    if (big < 0 || many < 0)
        return 1;

    std::cout << "ratios: 2000 files " << juce::String (big, 2) << ", 70000 files " << juce::String (many, 2) << "\n";
    return 0;
}
