// Times the check of a package's binaries against the unpacking of the same package: 200 plug-in
// bundles, each with a real shared object for this machine of about 1 MiB.

#include "BenchSupport.h"
#include "install/BinaryCompatibility.h"
#include "install/PackageUnpacker.h"

#include <iostream>

namespace
{
// One shared object compiled here, grown to plug-in size with random bytes after its section
// headers (nothing in the file points there), so each copy stays a valid binary.
bool makePackage (const juce::File& work, const juce::File& zip)
{
    const auto source = work.getChildFile ("plugin.c");
    const auto binary = work.getChildFile ("plugin.so");
    source.replaceWithText ("#include <string.h>\nvoid* copy (void* a, const void* b, size_t n) { return memcpy (a, b, n); }\n");

    if (! bench::shell ("cc -shared -fPIC -O2 -o '" + binary.getFullPathName() + "' '" + source.getFullPathName() + "'"))
        return false;

    juce::MemoryBlock bytes;
    binary.loadFileAsData (bytes);
    juce::MemoryBlock padding (1024 * 1024);
    juce::Random (5).fillBitsRandomly (padding.getData(), padding.getSize());
    bytes.append (padding.getData(), padding.getSize());

    const auto stage = work.getChildFile ("stage");

    for (int i = 0; i < 200; ++i)
    {
        const auto name = "Plugin" + juce::String (i);
        const auto file = stage.getChildFile (name + ".vst3/Contents/x86_64-linux/" + name + ".so");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        stage.getChildFile (name + ".vst3/Contents/moduleinfo.json").replaceWithText ("{ \"Name\": \"" + name + "\" }");
    }

    stage.getChildFile ("install.sh").replaceWithText ("#!/bin/sh\n");
    const auto zipped = bench::shell ("cd '" + stage.getFullPathName() + "' && zip -q -r '" + zip.getFullPathName() + "' .");
    stage.deleteRecursively();
    return zipped;
}
} // namespace

int main()
{
    const auto work = juce::File::createTempFile ("quillane-binary-check-bench");
    work.createDirectory();
    const auto zip = work.getChildFile ("Plugins-1.0.zip");
    const auto target = work.getChildFile ("unpacked");

    if (! makePackage (work, zip))
    {
        std::cerr << "making the package failed (cc and zip are needed)\n";
        work.deleteRecursively();
        return 1;
    }

    // The system is described once per run, as the app does; that is not part of a package's check.
    quiapp::thisSystem();

    double bestUnpack = 1.0e9, bestCheck = 1.0e9;
    juce::String unpacked, checked;

    for (int round = 0; round < 3; ++round)
    {
        target.deleteRecursively();
        bestUnpack = std::min (bestUnpack, bench::secondsFor ([&] { unpacked = quiapp::unzip (zip, target); }));
        bestCheck = std::min (bestCheck, bench::secondsFor ([&] { checked = quiapp::checkBinaries (target); }));
    }

    const auto zipSize = zip.getSize();
    work.deleteRecursively();

    if (unpacked.isNotEmpty() || checked.isNotEmpty())
    {
        std::cerr << "unexpected result: " << (unpacked.isNotEmpty() ? unpacked : checked) << "\n";
        return 1;
    }

    const auto ratio = bestCheck / bestUnpack;
    std::cout << "checking the binaries of a " << juce::File::descriptionOfSizeInBytes (zipSize)
              << " package of 200 plug-in bundles (best of 3)\n"
              << "  unpacking:  " << juce::String (bestUnpack, 3) << " s\n"
              << "  check:      " << juce::String (bestCheck, 4) << " s\n"
              << "  time ratio (check / unpacking): " << juce::String (100.0 * ratio, 2) << " % (target < 5 %)\n";
    return 0;
}
