// Commits a staged 2,000-file plug-in bundle: from a staging home on another filesystem (tmpfs in
// /dev/shm, so the commit copies) against `cp -R` of the same bundle, in turns; and from a staging
// home on the same filesystem (a rename), with 200 and 2,000 files, whose times should not differ.

#include "BenchSupport.h"
#include "install/StagedInstall.h"

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Presets, resources and a binary of a few KiB to 100 KiB each, 100 to a folder.
void makeBundle (const juce::File& bundle, int files)
{
    juce::Random random (5);
    juce::MemoryBlock block (100 * 1024);
    random.fillBitsRandomly (block.getData(), block.getSize());

    for (int i = 0; i < files; ++i)
    {
        const auto file = bundle.getChildFile ("Contents/Resources/part" + juce::String (i / 100)).getChildFile ("file" + juce::String (i));
        file.getParentDirectory().createDirectory();
        file.replaceWithData (block.getData(), 4096 + (size_t) random.nextInt (96 * 1024));
    }
}

bool sameDevice (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Stages the source bundle (untimed) and times its commit into home as a first install.
double timeCommit (const juce::File& source, const juce::File& stagingHome, const juce::File& home)
{
    home.getChildFile (".vst3").deleteRecursively();
    stagingHome.deleteRecursively();
    stagingHome.getChildFile (".vst3").createDirectory();
    bench::shell ("cp -R '" + source.getFullPathName() + "' '" + stagingHome.getChildFile (".vst3").getFullPathName() + "/'");

    quiapp::InstallRecord record;
    record.id = "bench";
    record.name = "Bench";
    record.version = "1.0";
    // The check reads every file whichever way the commit goes; only the commit is timed. What
    // staging wrote is flushed first, so that the commit's synced records do not pay for it.
    const auto stage = quiapp::checkStage (stagingHome, "Bench");
    ::sync();
    auto error = stage.error;
    double seconds = 0;

    if (error.isEmpty())
        seconds = bench::secondsFor ([&] { error = quiapp::commitStage (record, stage.entries, stagingHome, home).error; });

    if (error.isNotEmpty())
    {
        std::cerr << "commit failed: " << error << "\n";
        return -1.0;
    }

    return seconds;
}
} // namespace

int main()
{
    const auto home = bench::sandboxHome();
    const juce::File shm ("/dev/shm");

    if (! shm.isDirectory() || sameDevice (shm, home))
    {
        std::cout << "commit: /dev/shm is missing or on the same filesystem as " << home.getFullPathName() << "; skipped\n";
        return 0;
    }

    const auto work = shm.getNonexistentChildFile ("quillane-commit-bench", "");
    const auto source = work.getChildFile ("Bench.vst3");
    makeBundle (source, 2000);

    // Across filesystems: the commit copies, as cp -R does; best of five rounds each, in turns.
    double bestCommit = 1.0e9, bestCopy = 1.0e9;
    const auto copyTarget = home.getChildFile ("copied");

    for (int round = 0; round < 5; ++round)
    {
        const auto commit = timeCommit (source, work.getChildFile ("stage"), home);

        if (commit < 0)
            return 1;

        bestCommit = std::min (bestCommit, commit);

        copyTarget.deleteRecursively();
        copyTarget.createDirectory();
        ::sync();
        bestCopy = std::min (bestCopy, bench::secondsFor ([&] {
                                 bench::shell ("cp -R '" + source.getFullPathName() + "' '" + copyTarget.getFullPathName() + "/'");
                             }));
    }

    std::cout << "commit of 2,000 files across filesystems: " << bestCommit << " s; cp -R: " << bestCopy << " s; ratio "
              << bestCommit / bestCopy << " (target at most 1.2)\n";

    // On the same filesystem: a rename, whatever the bundle holds. The median of nine each.
    for (const int files : { 200, 2000 })
    {
        const auto small = work.getChildFile ("Bench-" + juce::String (files) + "/Bench.vst3");
        makeBundle (small, files);
        std::vector<double> times;

        for (int round = 0; round < 9; ++round)
        {
            const auto staging = quiapp::createStagingHome();
            const auto seconds = timeCommit (small, staging, home);

            if (seconds < 0)
                return 1;

            times.push_back (seconds * 1000.0);
        }

        std::cout << "commit of " << files << " files by rename: " << bench::median (times) << " ms (median of 9)\n";
    }

    work.deleteRecursively();
    home.deleteRecursively();
    return 0;
}
