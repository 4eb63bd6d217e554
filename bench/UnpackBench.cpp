// Unpacks a 200 MB package of 2,000 files with the app's unpacker and with Info-ZIP's unzip,
// in turns, and compares the times.

#include "BenchSupport.h"
#include "install/PackageUnpacker.h"

#include <iostream>

int main()
{
    const auto work = juce::File::createTempFile ("quillane-unpack-bench");
    const auto source = work.getChildFile ("source");
    const auto zip = work.getChildFile ("Big-1.0.zip");

    // Most of each file is random (stored as is), the rest text (deflated): about 200 MB zipped.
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

    if (! bench::shell ("cd '" + source.getFullPathName() + "' && zip -q -r '" + zip.getFullPathName() + "' ."))
    {
        std::cerr << "zip failed\n";
        return 1;
    }

    const auto unzipTarget = work.getChildFile ("unzip");
    const auto appTarget = work.getChildFile ("app");
    double bestUnzip = 1.0e9, bestApp = 1.0e9;

    for (int round = 0; round < 3; ++round)
    {
        unzipTarget.deleteRecursively();
        bestUnzip = std::min (bestUnzip, bench::secondsFor ([&] {
                                  bench::shell ("unzip -q -o '" + zip.getFullPathName() + "' -d '" + unzipTarget.getFullPathName() + "'");
                              }));

        juce::String result;
        bestApp = std::min (bestApp, bench::secondsFor ([&] { result = quiapp::unzip (zip, appTarget); }));

        if (result.isNotEmpty())
        {
            std::cerr << "unpacking failed: " << result << "\n";
            return 1;
        }
    }

    std::cout << "unpacking " << juce::File::descriptionOfSizeInBytes (zip.getSize()) << " zip of 2000 files (best of 3)\n"
              << "  unzip -q:  " << juce::String (bestUnzip, 3) << " s\n"
              << "  unpacker:  " << juce::String (bestApp, 3) << " s\n"
              << "  time ratio (unpacker / unzip): " << juce::String (bestApp / bestUnzip, 2) << " (target <= 1.30)\n";

    work.deleteRecursively();
    return 0;
}
