/*
 * Stages, commits and recovers plug-in installs against a temporary home, mostly by stopping a
 * commit at a named step and checking what recovery makes of it. A staging home is filled with
 * files, checkStage turns it into entries or an error, commitStage brings those entries into the
 * home, and recoverInstalls later completes or undoes what a stopped commit left, going by the
 * record in the journal folder. The tests compare the state on disk before and after: the plug-in
 * folders through installedTree, the version and file list under "Installed", and the remaining
 * records and staging homes. The stop is simulated by a step callback that returns false, so a
 * commit must run before recovery has anything to act on.
 */
#include "install/StagedInstall.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using installtest::writeFile;

namespace
{
namespace fs = std::filesystem;

// Paths relative to a home, valid for the user's home and for a staging home alike. installedTree
// looks nowhere else, so a file that lands outside these folders does not show in a tree
// comparison.
const juce::StringArray areas { ".vst3", ".clap", ".lv2", ".local/share/Quillane Audio" };

// One version of a product that installs into every area; the two versions hold different files,
// so a mix of them shows.
void writeVersion (const juce::File& root, const juce::String& version)
{
    // The path is the same in both versions and only the content differs, so a file left over from
    // the other version shows by its text.
    writeFile (root.getChildFile (".vst3/Synth.vst3/Contents/x86_64-linux/Synth.so"), "vst3 " + version);
    // Here the version is in the file name. If a commit merged the new bundle into the old one
    // instead of replacing it, 1.0.txt and 2.0.txt would both be in the tree.
    writeFile (root.getChildFile (".vst3/Synth.vst3/Contents/Resources/" + version + ".txt"), version);
    writeFile (root.getChildFile (".clap/Synth.clap"), "clap " + version);
    writeFile (root.getChildFile (".lv2/Synth.lv2/manifest.ttl"), "lv2 " + version);
    writeFile (root.getChildFile (".local/share/Quillane Audio/Synth Presets/" + version + ".fxp"), version);
}

// Every entry of every area, hidden ones included: an empty area and a missing one look alike.
juce::StringArray installedTree (const juce::File& root)
{
    juce::StringArray tree;

    for (const auto& area : areas)
    {
        // With an error_code the iterator of a missing folder is simply empty instead of throwing.
        // The code is not looked at, because a first install starts without these folders.
        std::error_code error;
        juce::StringArray names;

        for (const auto& entry : fs::directory_iterator (root.getChildFile (area).getFullPathName().toStdString(), error))
            names.add (entry.path().filename().c_str());

        // Directory iteration has no defined order. Without the sort, two equal trees could
        // compare as different.
        names.sort (false);

        for (const auto& name : names)
            for (const auto& line : testsupport::treeOf (root.getChildFile (area).getChildFile (name)))
                tree.add (area + "/" + name + ": " + line);
    }

    return tree;
}

// Gives each test a fresh temporary home and the helpers to commit into it. The members depend on
// each other in declaration order: data is taken from home and installed from data, so they must
// not be reordered.
class StagedInstall : public testing::Test
{
protected:
    testsupport::TempHome home;
    juce::File data = home.dataFolder();
    juce::File installed = data.getChildFile ("Installed");

    quiapp::InstallRecord recordFor (const juce::File& stagingHome, const juce::String& version = "2.0")
    {
        quiapp::InstallRecord record;
        record.id = "synth";
        record.name = "Synth";
        record.version = version;

        // The record names a staging home only if it lies directly in the staging folder. One made
        // elsewhere, such as in /dev/shm, leaves the field empty, and the test that made it has to
        // delete it.
        if (stagingHome.getParentDirectory() == quiapp::stagingFolder())
            record.staging = stagingHome.getFileName();

        return record;
    }

    // Stages version 2 and commits it, stopping (as a crash would) at the named step.
    quiapp::CommitResult commitVersion2 (const juce::File& stagingHome, quiapp::SwapMethod method, const juce::String& stopAt,
                                         juce::StringArray* steps = nullptr)
    {
        writeVersion (stagingHome, "2.0");
        const auto stage = quiapp::checkStage (stagingHome, "Synth");
        // An EXPECT, since GoogleTest's ASSERT macros need a function that returns void. After a
        // bad stage the commit is therefore still attempted and the caller sees its result as
        // well.
        EXPECT_EQ (stage.error, "");
        // This record lives only as long as the call. A test that wants to see what was recorded
        // reads it back from the journal with readRecords().
        auto record = recordFor (stagingHome);

        quiapp::CommitOptions options;
        options.method = method;
        // The name is noted before it is compared, so a collected list also holds the step at
        // which the commit stopped. A default stopAt equals no named step, and the commit then
        // runs to its end.
        options.step = [&] (const juce::String& step) {
            if (steps != nullptr)
                steps->add (step);

            return step != stopAt;
        };

        return quiapp::commitStage (record, stage.entries, stagingHome, home.home(), options);
    }

    // Lists only files directly in the journal folder. Records that recovery moved into its
    // "unreadable" subfolder do not count as left.
    juce::StringArray recordsLeft() const
    {
        juce::StringArray names;

        for (const auto& f : quiapp::journalFolder().findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());

        return names;
    }

    // Sees only the staging folder itself; a staging home on another filesystem never appears
    // here.
    juce::Array<juce::File> stagingLeft() const
    {
        return quiapp::stagingFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    }
};

// Another file under the same name, as another program writes it: made beside, then renamed over,
// so that it cannot take the old one's inode number.
void replaceFile (const juce::File& file, const juce::String& text)
{
    // The old file still exists while the new one is written, so the two cannot share an inode
    // number. Writing into the old file would keep its identity, and recovery would go on taking
    // it for the installed copy.
    const auto beside = file.getSiblingFile ("replacing");
    writeFile (beside, text);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE (beside.moveFileTo (file));
}

// Compares the device numbers of two paths. The result is also false when either path cannot be
// examined, so the caller first makes sure that the folder exists.
bool sameDevice (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0 && sa.st_dev == sb.st_dev;
}
} // namespace

TEST_F (StagedInstall, AStageHoldsOnlyThePlugInFoldersAndTheMakersDataAndItsBundle)
{
    // otherProcessor may come back empty, in which case the last case below has nothing to test
    // and is skipped.
    const auto elf = installtest::elfFixtures();

    struct Case
    {
        const char* what;
        // The content is a std::string because an ELF file holds zero bytes; it is written by its
        // size further down, not as a C string.
        std::vector<std::pair<const char*, std::string>> files; // relative to the staging home
        juce::String name;
        juce::StringArray entries; // "area/name", or empty when refused
        // Empty means that the stage is accepted. Otherwise it is only the beginning of the
        // expected message, so a case can leave out the end of a long one.
        juce::String error;
    };

    const juce::String outside = "The installer wrote outside the plug-in folders (";

    // The expected entries are in the order vst3, clap, lv2, data folder, and the comparison
    // depends on that order. In the case with more paths than are named, seven stray files a to g
    // are left: five are named and the remaining 7 - 5 = 2 become "and 2 more".
    const Case cases[] = {
        { "a VST3 bundle", { { ".vst3/Synth.vst3/Contents/x86_64-linux/Synth.so", "x" } }, "Synth", { ".vst3/Synth.vst3" }, {} },
        { "every area, and a cache that is dropped",
          { { ".vst3/Synth.vst3/a", "x" }, { ".clap/Synth.clap", "x" }, { ".lv2/Synth.lv2/manifest.ttl", "x" }, { ".local/share/Quillane Audio/Manual.pdf", "x" }, { ".cache/fontconfig/x", "x" } },
          "Synth",
          { ".vst3/Synth.vst3", ".clap/Synth.clap", ".lv2/Synth.lv2", ".local/share/Quillane Audio/Manual.pdf" },
          {} },
        { "writes beside the plug-ins",
          { { ".vst3/Synth.vst3/a", "x" }, { ".bashrc", "x" }, { ".config/autostart/x.desktop", "x" }, { ".local/bin/x", "x" } },
          "Synth",
          {},
          outside + "~/.bashrc, ~/.config/autostart/x.desktop, ~/.local/bin/x); nothing was installed." },
        { "more paths than are named",
          { { ".vst3/Synth.vst3/a", "x" }, { "a", "x" }, { "b", "x" }, { "c", "x" }, { "d", "x" }, { "e", "x" }, { "f", "x" }, { "g", "x" } },
          "Synth",
          {},
          outside + "~/a, ~/b, ~/c, ~/d, ~/e and 2 more); nothing was installed." },
        { "another data folder", { { ".vst3/Synth.vst3/a", "x" }, { ".local/share/Other/x", "x" } }, "Synth", {}, outside + "~/.local/share/Other/x); nothing was installed." },
        { "a bundle named differently", { { ".vst3/Long One.vst3/a", "x" } }, "Long One Reverb", {}, "The installer finished, but no Long One Reverb.vst3 arrived in ~/.vst3 (it left: Long One.vst3)" },
        { "nothing at all", {}, "Synth", {}, "The installer finished, but no Synth.vst3 arrived in ~/.vst3." },
        { "only a build for another processor", { { ".vst3/Synth.vst3/Contents/aarch64-linux/Synth.so", elf.otherProcessor } }, "Synth", {}, elf.otherProcessor.empty() ? juce::String() : juce::String ("This plug-in has no build for this computer") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Without the fixture the expected error of this case is empty too, and the loop would
        // then check it as an accepted stage. The case is recognised by the word "processor" in
        // its description, so no other description may contain it.
        if (juce::String (c.what).contains ("processor") && elf.otherProcessor.empty())
            continue;

        // Each case gets a staging home of its own, so that files of one case cannot turn up as
        // strays in the next.
        const auto staging = quiapp::createStagingHome();
        ASSERT_TRUE (staging.isDirectory());

        for (const auto& [path, content] : c.files)
        {
            ASSERT_TRUE (staging.getChildFile (path).getParentDirectory().createDirectory());
            ASSERT_TRUE (staging.getChildFile (path).replaceWithData (content.data(), content.size()));
        }

        const auto stage = quiapp::checkStage (staging, c.name);
        juce::StringArray entries;

        for (const auto& e : stage.entries)
            entries.add (e.area + "/" + e.name);

        if (c.error.isEmpty())
        {
            EXPECT_EQ (stage.error, "");
            EXPECT_EQ (entries, c.entries);
            // Nothing in the test removes the cache, so its absence shows that checkStage dropped
            // it from the stage.
            EXPECT_FALSE (staging.getChildFile (".cache").exists());
        }
        else
        {
            EXPECT_TRUE (stage.error.startsWith (c.error)) << stage.error;
        }

        quiapp::removeStagingHome (staging);
    }
}

TEST_F (StagedInstall, OddEntriesAreRefusedAndAStagingHomeGoesWhateverTheInstallerMadeOfIt)
{
    const auto staging = quiapp::createStagingHome();
    writeFile (staging.getChildFile (".vst3/Synth.vst3/a"), "x");
    const auto elsewhere = home.home().getChildFile ("elsewhere");
    writeFile (elsewhere.getChildFile ("keep"), "keep");

    // A plug-in folder that is a link leads out of the stage; a FIFO is no file to install.
    fs::create_symlink (elsewhere.getFullPathName().toStdString(), staging.getChildFile (".clap").getFullPathName().toStdString());
    // The message names the link and not the files behind it: the folder is refused as a whole,
    // without listing where it leads.
    EXPECT_EQ (quiapp::checkStage (staging, "Synth").error, "The installer wrote outside the plug-in folders (~/.clap); nothing was installed.");
    // Deletes the link and not its target. It has to go before the next check, which would
    // otherwise report the link again instead of the FIFO.
    staging.getChildFile (".clap").deleteFile();

    ASSERT_EQ (::mkfifo (staging.getChildFile (".vst3/Synth.vst3/pipe").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (quiapp::checkStage (staging, "Synth").error,
               "The installer left a device, FIFO or socket (~/.vst3/Synth.vst3/pipe); nothing was installed.");

    // Folders without any permission, and a link out: removed, the link as a link.
    fs::create_symlink (elsewhere.getFullPathName().toStdString(), staging.getChildFile (".vst3/Synth.vst3/out").getFullPathName().toStdString());
    // The file must exist before the permissions go, and the inner folder is locked before the
    // outer one, because without root nothing below a locked folder can be reached. Removal has to
    // restore access from the outside in.
    writeFile (staging.getChildFile (".vst3/Synth.vst3/locked/deep/file"), "x");
    ::chmod (staging.getChildFile (".vst3/Synth.vst3/locked/deep").getFullPathName().toRawUTF8(), 0);
    ::chmod (staging.getChildFile (".vst3/Synth.vst3/locked").getFullPathName().toRawUTF8(), 0);
    // The FIFO from the check above is still in the bundle, so removal meets a pipe, a link and
    // locked folders in one go.
    quiapp::removeStagingHome (staging);

    EXPECT_FALSE (staging.exists());
    // Had removal followed the link called "out", this file would be gone.
    EXPECT_EQ (elsewhere.getChildFile ("keep").loadFileAsString(), "keep");
}

// An update or a first install, swapped in one step or by two renames, staged on the same
// filesystem or another: one test each, so that each stays short on a busy machine.
struct CommitCase
{
    // True when version 1.0 is in place before the commit, false when the home starts without the
    // product.
    bool update;
    quiapp::SwapMethod method;
    // True when the staging home is made in /dev/shm.
    bool cross;
};

class StagedCommit : public StagedInstall, public testing::WithParamInterface<CommitCase>
{
};

// A first, complete run collects the step names and the tree of the new version. Each name then
// gets a run of its own from the same starting state, stopped there and recovered, so a step added
// to the commit is covered without a change here.
TEST_P (StagedCommit, StoppedAtAnyStepItIsWholeAfterRecoveryOldBeforeTheCommitNewAfter)
{
    const bool update = GetParam().update, cross = GetParam().cross;
    const auto method = GetParam().method;

    // A staging home on another filesystem makes the commit copy instead of rename.
    const auto shm = juce::File ("/dev/shm");

    if (cross && (! shm.isDirectory() || sameDevice (shm, home.home())))
        GTEST_SKIP() << "/dev/shm is not another filesystem here";

    // Puts the home back to the starting state and returns a new, empty staging home. It must run
    // before each commit, because the previous round may have left either version installed.
    const auto setUp = [&] {
        for (const auto& area : { ".vst3", ".clap", ".lv2", ".local" })
            home.home().getChildFile (area).deleteRecursively (false);

        installed.deleteRecursively();

        if (update)
        {
            writeVersion (home.home(), "1.0");
            writeFile (installed.getChildFile ("synth.txt"), "1.0");
        }

        if (! cross)
            return quiapp::createStagingHome();

        // This place is outside the staging folder, so the record does not name it and recovery
        // cannot remove it. The test deletes it itself after each round.
        const auto staging = shm.getNonexistentChildFile ("quillane-stage", "");
        staging.createDirectory();
        return staging;
    };

    // Called only to bring the home into its starting state; the staging home it returns is not
    // used.
    setUp().deleteRecursively();
    const auto oldTree = installedTree (home.home());
    juce::StringArray steps;
    const auto fullStaging = setUp();
    const auto full = commitVersion2 (fullStaging, method, {}, &steps);
    fullStaging.deleteRecursively();
    ASSERT_EQ (full.error, "");
    const auto newTree = installedTree (home.home());
    // If both trees were equal, the comparisons in the loop below would hold whatever recovery
    // did.
    ASSERT_NE (oldTree, newTree);
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "2.0");

    for (const auto& stopAt : steps)
    {
        SCOPED_TRACE ((update ? "an update, " : "a first install, ") + juce::String (method == quiapp::SwapMethod::exchange ? "exchange" : "two renames")
                      + (cross ? ", across filesystems" : "") + ", stopped after " + stopAt);
        const auto staging = setUp();
        const auto stopped = commitVersion2 (staging, method, stopAt);
        EXPECT_TRUE (stopped.abandoned);

        EXPECT_EQ (quiapp::recoverInstalls(), juce::StringArray());
        // Stopping at "committed" itself already counts as committed. If that step were number 5,
        // a stop at 4 must give the old tree and a stop at 5 the new one. The name has to match
        // what commitStage reports: if it were missing from the list, indexOf would give -1 and
        // each stop would count as committed.
        const bool committed = steps.indexOf (stopAt) >= steps.indexOf ("committed");

        EXPECT_EQ (installedTree (home.home()), committed ? newTree : oldTree);
        // A stopped first install must leave no version file, and reading a missing file gives an
        // empty string.
        EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), committed ? "2.0" : update ? "1.0"
                                                                                                       : "");
        // The starting state of an update has a version but no file list, so the list can only
        // come from the commit or its recovery.
        EXPECT_EQ (installed.getChildFile ("synth.files").exists(), committed);
        EXPECT_EQ (recordsLeft(), juce::StringArray());
        EXPECT_TRUE (stagingLeft().isEmpty());
        // Needed for a staging home in /dev/shm. One in the staging folder was already removed by
        // recovery.
        staging.deleteRecursively();
    }
}

// GoogleTest numbers the cases by position, from /0 to /5, so a new case in the middle renames
// those after it. The two that cross filesystems are both updates and come last.
INSTANTIATE_TEST_SUITE_P (Cases, StagedCommit,
                          testing::Values (CommitCase { true, quiapp::SwapMethod::exchange, false },
                                           CommitCase { true, quiapp::SwapMethod::twoRenames, false },
                                           CommitCase { false, quiapp::SwapMethod::exchange, false },
                                           CommitCase { false, quiapp::SwapMethod::twoRenames, false },
                                           CommitCase { true, quiapp::SwapMethod::exchange, true },
                                           CommitCase { true, quiapp::SwapMethod::twoRenames, true }));

TEST_F (StagedInstall, EntriesGoIntoTheRealFolderOfALinkedPlugInFolderAndAreRecorded)
{
    // The real folder also holds a bundle of another product, which shows whether the commit swaps
    // single entries or the folder as a whole.
    const auto drive = home.home().getChildFile ("drive/vst3");
    writeFile (drive.getChildFile ("Other.vst3/keep"), "other");
    fs::create_symlink (drive.getFullPathName().toStdString(), home.home().getChildFile (".vst3").getFullPathName().toStdString());

    const auto result = commitVersion2 (quiapp::createStagingHome(), quiapp::SwapMethod::exchange, {});
    ASSERT_EQ (result.error, "");

    // A commit that renamed over ~/.vst3 itself would have replaced the link with a plain folder.
    EXPECT_TRUE (fs::is_symlink (home.home().getChildFile (".vst3").getFullPathName().toStdString()));
    EXPECT_EQ (drive.getChildFile ("Synth.vst3/Contents/x86_64-linux/Synth.so").loadFileAsString(), "vst3 2.0");
    EXPECT_EQ (drive.getChildFile ("Other.vst3/keep").loadFileAsString(), "other");

    juce::Array<quiapp::StagedEntry> files;
    ASSERT_TRUE (quiapp::readInstalledFiles ("synth", files));
    // writeVersion puts one entry into each of the four areas: Synth.vst3, Synth.clap, Synth.lv2
    // and Synth Presets.
    EXPECT_EQ (files.size(), 4);
    EXPECT_TRUE (files.contains ({ ".vst3", "Synth.vst3" }));
    // The list on disk holds the path in the real folder, while the entry read back above still
    // has the area and name it had in the stage.
    EXPECT_TRUE (installed.getChildFile ("synth.files").loadFileAsString().contains (drive.getChildFile ("Synth.vst3").getFullPathName()))
        << installed.getChildFile ("synth.files").loadFileAsString();
}

TEST_F (StagedInstall, WithTheJournalUnwritableNothingMovesAndTheMessageSaysOnlyThat)
{
    writeVersion (home.home(), "1.0");
    const auto before = installedTree (home.home());

    // A file where the folder should be: not even root can write a record into it.
    writeFile (quiapp::journalFolder(), "in the way");
    const auto staging = quiapp::createStagingHome();
    const auto result = commitVersion2 (staging, quiapp::SwapMethod::exchange, {});

    // Compared in full, so any further sentence in the message, such as one about an undo, would
    // fail here.
    EXPECT_EQ (result.error, "Could not write " + quiapp::journalFolder().getFullPathName() + "; nothing was installed.");
    EXPECT_EQ (installedTree (home.home()), before);
    // The stage holds 2.0 and the home 1.0, so their trees differ in text. Both versions have the
    // same number of files and folders, which makes the number of lines comparable.
    EXPECT_EQ (installedTree (staging).size(), before.size()) << "the stage was touched";
}

TEST_F (StagedInstall, RecoveryDeletesOnlyTheRecordedCopiesAndNeverWritesAFinishedVersionAgain)
{
    writeVersion (home.home(), "1.0");
    auto staging = quiapp::createStagingHome();
    ASSERT_TRUE (commitVersion2 (staging, quiapp::SwapMethod::exchange, "recorded").abandoned);
    // Read from the journal, as a later start of the program would find it. With the exchange
    // method the two copies trade places, so the old copy is now under the incoming name.
    auto record = quiapp::readRecords()[0];
    const auto entry = record.entries[0];
    ASSERT_EQ (record.phase, quiapp::InstallRecord::Phase::recorded);

    // A later install wrote 3.0, and someone else's folder took the old copy's name.
    writeFile (installed.getChildFile ("synth.txt"), "3.0");
    const auto old = entry.incomingCopy();
    ASSERT_TRUE (old.moveFileTo (home.home().getChildFile ("moved")));
    writeFile (old.getChildFile ("theirs"), "theirs");

    EXPECT_EQ (quiapp::recoverInstalls(), juce::StringArray());
    // The folder has the recorded name but not the recorded identity, and so recovery leaves it
    // alone.
    EXPECT_EQ (old.getChildFile ("theirs").loadFileAsString(), "theirs");
    // In the "recorded" phase the version is already written. Writing it again would turn the
    // later 3.0 back into 2.0.
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "3.0");
    EXPECT_EQ (recordsLeft(), juce::StringArray());

    // Stopped just after the swaps: the version is written only while the committed entries are in place.
    for (const bool replacedSince : { false, true })
    {
        SCOPED_TRACE (replacedSince ? "replaced since" : "still in place");
        installed.deleteRecursively();
        writeFile (installed.getChildFile ("synth.txt"), "1.0");
        // At this step the new entries are in place, but the version file still says 1.0; writing
        // 2.0 is left to recovery.
        ASSERT_TRUE (commitVersion2 (quiapp::createStagingHome(), quiapp::SwapMethod::exchange, "committed").abandoned);

        if (replacedSince)
        {
            // Only one of the four entries is replaced. That is enough for recovery to keep its
            // hands off the version file.
            replaceFile (home.home().getChildFile (".clap/Synth.clap"), "clap 3.0");
            writeFile (installed.getChildFile ("synth.txt"), "3.0");
        }

        quiapp::recoverInstalls();
        EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), replacedSince ? "3.0" : "2.0");
        EXPECT_EQ (recordsLeft(), juce::StringArray());
    }
}

TEST_F (StagedInstall, AnUndoLeavesWhatIsNotTheRecordedNewCopy)
{
    // Stopped mid-swap, then the user put a bundle of their own where the new one was.
    writeVersion (home.home(), "1.0");
    // This step comes before "committed", so recovery has to go back to 1.0 instead of completing
    // 2.0.
    ASSERT_TRUE (commitVersion2 (quiapp::createStagingHome(), quiapp::SwapMethod::exchange, "swapped Synth.clap").abandoned);
    const auto clap = home.home().getChildFile (".clap/Synth.clap");
    replaceFile (clap, "the user's own");

    quiapp::recoverInstalls();
    EXPECT_EQ (clap.loadFileAsString(), "the user's own");

    // The old copy stays aside under its record, and the product is not installed over it.
    const auto stuck = quiapp::commitNotUndone ("Synth");
    // commitNotUndone gives the old copy that is still set aside, or an empty File once nothing is
    // waiting to be put back, as at the end of this test.
    ASSERT_NE (stuck, juce::File());
    EXPECT_EQ (stuck.loadFileAsString(), "clap 1.0");
    // Each entry is undone on its own: the blocked .clap file does not keep the VST3 bundle from
    // returning to 1.0.
    EXPECT_EQ (home.home().getChildFile (".vst3/Synth.vst3/Contents/x86_64-linux/Synth.so").loadFileAsString(), "vst3 1.0");

    // Once the name is free again, the next recovery puts it back.
    clap.deleteFile();
    // This works only because the first recovery kept the record of the entry it could not
    // restore.
    quiapp::recoverInstalls();
    EXPECT_EQ (clap.loadFileAsString(), "clap 1.0");
    EXPECT_EQ (quiapp::commitNotUndone ("Synth"), juce::File());
    EXPECT_EQ (recordsLeft(), juce::StringArray());
}

TEST_F (StagedInstall, AnOldCopyThatCannotBeDeletedIsToldOnceWithItsPathAndTheRecordCloses)
{
    writeVersion (home.home(), "1.0");
    // This file exists only in version 1.0, so the obstacle is met when the old copy is deleted
    // and not in the new bundle.
    const auto lockedFile = home.home().getChildFile (".vst3/Synth.vst3/Contents/Resources/1.0.txt");
    juce::File oldCopy;

    {
        // As a past install with sudo leaves it: a part of the old bundle that is not ours to delete.
        const installtest::Undeletable stuck (lockedFile);
        ASSERT_TRUE (stuck.isSet());
        const auto result = commitVersion2 (quiapp::createStagingHome(), quiapp::SwapMethod::exchange, {});
        // The new version is installed by then, so an old copy that stays behind is a notice and
        // not an error.
        ASSERT_EQ (result.error, "");
        ASSERT_EQ (result.notices.size(), 1);
        // The copy's full name is not known beforehand. The leading dot in the pattern keeps the
        // installed Synth.vst3 itself from matching.
        oldCopy = home.home().getChildFile (".vst3").findChildFiles (juce::File::findDirectories, false, ".Synth.vst3.*")[0];
        EXPECT_EQ (result.notices[0], "The previous version of Synth.vst3 could not be deleted: " + oldCopy.getFullPathName() + ".");
        EXPECT_EQ (recordsLeft(), juce::StringArray());

        // Never told again, and the version never written again.
        writeFile (installed.getChildFile ("synth.txt"), "3.0");
        // With the record closed, recovery no longer knows of the copy, which is why it neither
        // reports it again nor touches the version file.
        EXPECT_EQ (quiapp::recoverInstalls(), juce::StringArray());
        EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "3.0");
    }

    // Waits until the block above has ended and with it the lifetime of the object that made the
    // file undeletable.
    oldCopy.deleteRecursively();
}

TEST_F (StagedInstall, ARecordThatCannotBeReadIsToldOnceAndSetAsideAndNothingItNamesIsTouched)
{
    const auto music = home.home().getChildFile ("Music");
    writeFile (music.getChildFile ("song.flac"), "song");
    // The record below carries the true identity of this folder. With a false one, the identity
    // check alone would spare the folder and the test would say nothing about the name check.
    const auto identity = quiapp::identityOf (music);
    const auto vst3 = home.home().getChildFile (".vst3");
    vst3.createDirectory();

    // A plain-name check is all that keeps "../Music" from being deleted as an old copy.
    const auto entry = [&] (const juce::String& incoming) {
        // The incoming name is joined to the folder, so "../Music" below .vst3 would lead to the
        // Music folder in the home. The identity numbers are stored as strings.
        return "{\"area\": \".vst3\", \"folder\": \"" + vst3.getFullPathName() + "\", \"name\": \"Synth.vst3\", \"incoming\": \"" + incoming
               + "\", \"aside\": \".Synth.vst3.old-1\", \"newIdentity\": [\"0\", \"0\"], \"oldIdentity\": [\"" + juce::String (identity.device)
               + "\", \"" + juce::String (identity.inode) + "\"]}";
    };

    // Three ways to be unreadable: JSON that breaks off, a phase that does not exist, and an entry
    // whose name leaves its folder.
    const std::pair<const char*, juce::String> records[] = {
        { "cut.json", "{\"id\": \"synth\", \"name\": \"Synth\", \"phase\": \"reco" },
        { "unknown.json", "{\"id\": \"synth\", \"name\": \"Synth\", \"phase\": \"keeping\"}" },
        { "climbs.json", "{\"id\": \"synth\", \"name\": \"Synth\", \"phase\": \"recorded\", \"entries\": [" + entry ("../Music") + "]}" },
    };

    for (const auto& [file, text] : records)
        writeFile (quiapp::journalFolder().getChildFile (file), text);

    const auto told = quiapp::recoverInstalls();
    ASSERT_EQ (told.size(), 3) << told.joinIntoString ("\n");

    for (const auto& [file, text] : records)
    {
        const auto moved = quiapp::journalFolder().getChildFile ("unreadable").getChildFile (file);
        EXPECT_EQ (moved.loadFileAsString(), text);
        EXPECT_TRUE (told.contains ("A record of an unfinished install could not be read; it is kept as " + moved.getFullPathName() + "."));
    }

    EXPECT_EQ (music.getChildFile ("song.flac").loadFileAsString(), "song");
    // The set-aside files are in a subfolder now and are not read as records again, so the second
    // recovery is silent.
    EXPECT_EQ (quiapp::recoverInstalls(), juce::StringArray());

    // The same record with a plain name is read, and its old copy (by identity) deleted.
    const auto old = vst3.getChildFile (".Synth.vst3.new-1");
    // A rename within one filesystem keeps device and inode, so the folder still matches the
    // identity taken at the start.
    ASSERT_TRUE (music.moveFileTo (old));
    // Only the name differs from climbs.json, which shows that the name alone was the reason for
    // refusing that record.
    writeFile (quiapp::journalFolder().getChildFile ("plain.json"), std::get<1> (records[2]).replace ("../Music", old.getFileName()));
    EXPECT_EQ (quiapp::recoverInstalls(), juce::StringArray());
    EXPECT_FALSE (old.exists());
}

TEST_F (StagedInstall, ARecordedInstallerIsEndedOnlyWhenItsStartTimeMatches)
{
    const auto leader = ::fork();
    ASSERT_GE (leader, 0);

    if (leader == 0)
    {
        ::setsid();
        ::execl ("/bin/sleep", "sleep", "60", (char*) nullptr);
        ::_exit (127);
    }

    // The child becomes leader of its own session only when it gets to run setsid. Until then its
    // process ID is not yet a group number that can be recorded. The wait ends after about five
    // seconds (500 times 10 ms).
    for (int i = 0; i < 500 && ::getsid (leader) != leader; ++i)
        juce::Thread::sleep (10);

    quiapp::InstallRecord record;
    record.id = "synth";
    record.name = "Synth";
    record.installerGroup = leader;

    const auto start = quiapp::processStartTime (leader);
    const auto recover = [&] (juce::int64 recordedStart) {
        // The first round's record is closed by its recovery, so the second round starts without a
        // file instead of carrying over the old path.
        record.file = {};
        record.installerStart = recordedStart;
        ASSERT_TRUE (quiapp::writeRecord (record));
        quiapp::recoverInstalls();
        EXPECT_EQ (recordsLeft(), juce::StringArray());
    };

    // After a reboot the number may belong to an unrelated session: another start time is not ours.
    recover (start + 1);
    // With WNOHANG, waitpid returns 0 as long as the child is still running; an ended child would
    // give its process ID.
    EXPECT_EQ (::waitpid (leader, nullptr, WNOHANG), 0) << "an unrelated session was ended";

    recover (start);
    bool ended = false;

    // Polls for up to about five seconds. The comma expression sleeps and then yields false, so
    // the pause happens only while the child is still running. A successful waitpid also reaps it.
    for (int i = 0; i < 500 && ! ended; ++i)
        ended = ::waitpid (leader, nullptr, WNOHANG) == leader || (juce::Thread::sleep (10), false);

    // Ends and reaps the child before the failure is reported, so that a failed test does not
    // leave a sleeping process behind.
    if (! ended)
    {
        ::kill (leader, SIGKILL);
        ::waitpid (leader, nullptr, 0);
        ADD_FAILURE() << "the recorded installer was not ended";
    }
}
