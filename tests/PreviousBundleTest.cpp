#include "install/PreviousBundle.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "install/PluginLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace
{
class PreviousBundle : public testing::Test
{
protected:
    testsupport::TempHome home;
    juce::File folder = home.home().getChildFile (".vst3");
    juce::File bundle = folder.getChildFile ("Synth.vst3");

    static void writeBundle (const juce::File& at, const juce::String& build)
    {
        installtest::writeFile (at.getChildFile ("Contents/x86_64-linux/Synth.so"), "build " + build);
        installtest::writeFile (at.getChildFile ("Contents/Resources/info.txt"), build);
    }

    quiapp::InstallRecord startRecord()
    {
        quiapp::InstallRecord record;
        record.id = "synth";
        record.name = "Synth";
        record.version = "2.0";
        record.folder = folder;
        return record;
    }

    // What an installer that fails half-way leaves in the bundle's place.
    void writeHalf() const { installtest::writeFile (bundle.getChildFile ("Contents/half.so"), "half"); }

    static juce::StringArray treeOf (const juce::File& f) { return testsupport::treeOf (f); }
};
} // namespace

TEST_F (PreviousBundle, KeepingNeverReplacesAndARestoreTouchesOnlyWhatTheRecordNames)
{
    const auto elsewhere = home.home().getChildFile ("elsewhere/Synth.vst3");
    writeBundle (elsewhere, "stray");

    // Another tool's copy under the usual kept name, as a folder and as a link.
    for (const bool link : { false, true })
    {
        SCOPED_TRACE (link ? "a stray link" : "a stray folder");
        folder.deleteRecursively (false);
        const auto stray = folder.getChildFile (".Synth.vst3.previous");

        if (link)
        {
            folder.createDirectory();
            std::filesystem::create_symlink (elsewhere.getFullPathName().toStdString(), stray.getFullPathName().toStdString());
        }
        else
        {
            writeBundle (stray, "stray");
        }

        writeBundle (bundle, "1.0");
        const auto strayTree = treeOf (stray), old = treeOf (bundle), elsewhereTree = treeOf (elsewhere);

        auto record = startRecord();
        ASSERT_EQ (quiapp::keepPreviousBundle (record), "");
        EXPECT_TRUE (record.kept.startsWith (".Synth.vst3.previous-")) << record.kept;
        EXPECT_EQ (treeOf (record.keptCopy()), old);
        EXPECT_EQ (treeOf (stray), strayTree);

        writeHalf();
        EXPECT_TRUE (quiapp::restorePreviousBundle (record));
        EXPECT_EQ (treeOf (bundle), old);
        EXPECT_EQ (treeOf (stray), strayTree);
        EXPECT_EQ (treeOf (elsewhere), elsewhereTree);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2);
        EXPECT_TRUE (quiapp::readRecords().isEmpty());
    }
}

TEST_F (PreviousBundle, RecoveryActsOnlyOnRecordsAndOnTheRecordedCopy)
{
    writeBundle (bundle, "1.0");
    const auto old = treeOf (bundle);

    auto record = startRecord();
    ASSERT_EQ (quiapp::keepPreviousBundle (record), "");
    const auto kept = record.keptCopy();
    writeHalf();

    // Without the record, a kept copy and a half bundle are left exactly as they are.
    quiapp::removeRecord (record);
    const auto unrecorded = treeOf (folder);
    quiapp::recoverInstalls();
    EXPECT_EQ (treeOf (folder), unrecorded);

    // A copy under the recorded name that is not the recorded one (its inode differs) is not ours.
    ASSERT_TRUE (quiapp::writeRecord (record));
    const auto moved = home.home().getChildFile ("moved");
    ASSERT_TRUE (kept.moveFileTo (moved));
    writeBundle (kept, "someone else's");
    const auto replaced = treeOf (folder);
    quiapp::recoverInstalls();
    EXPECT_EQ (treeOf (folder), replaced);
    EXPECT_TRUE (quiapp::readRecords().isEmpty());

    // The recorded one goes back.
    kept.deleteRecursively();
    ASSERT_TRUE (moved.moveFileTo (kept));
    ASSERT_TRUE (quiapp::writeRecord (record));
    quiapp::recoverInstalls();
    EXPECT_EQ (treeOf (bundle), old);
    EXPECT_FALSE (kept.exists());
    EXPECT_TRUE (quiapp::readRecords().isEmpty());
}

TEST_F (PreviousBundle, AfterASuccessTheKeptCopyIsDeletedAgainNeverPutBack)
{
    writeBundle (bundle, "1.0");
    auto record = startRecord();
    ASSERT_EQ (quiapp::keepPreviousBundle (record), "");
    writeBundle (bundle, "2.0");
    const auto fresh = treeOf (bundle);

    // What a run killed while deleting the kept copy leaves: the record says it had succeeded.
    record.phase = quiapp::InstallRecord::Phase::succeeded;
    ASSERT_TRUE (quiapp::writeRecord (record));
    record.keptCopy().getChildFile ("Contents/Resources").deleteRecursively();

    quiapp::recoverInstalls();

    EXPECT_EQ (treeOf (bundle), fresh);
    EXPECT_FALSE (record.keptCopy().exists());
    EXPECT_EQ (home.dataFolder().getChildFile ("Installed/synth.txt").loadFileAsString(), "2.0");
    EXPECT_TRUE (quiapp::readRecords().isEmpty());
}

TEST_F (PreviousBundle, ARestoreNeverLosesTheKeptCopy)
{
    // The failed bundle cannot be deleted (a read-only part inside), or cannot even be moved.
    for (const bool movable : { true, false })
    {
        SCOPED_TRACE (movable ? "an undeletable file inside" : "an immovable bundle");
        folder.deleteRecursively (false);
        quiapp::journalFolder().deleteRecursively();
        writeBundle (bundle, "1.0");
        const auto old = treeOf (bundle);

        auto record = startRecord();
        ASSERT_EQ (quiapp::keepPreviousBundle (record), "");
        const auto kept = record.keptCopy();
        writeHalf();
        const auto half = treeOf (bundle);

        {
            const installtest::Undeletable stuck (movable ? bundle.getChildFile ("Contents/half.so") : bundle);
            ASSERT_TRUE (stuck.isSet());

            EXPECT_EQ (quiapp::restorePreviousBundle (record), movable);

            if (movable)
            {
                // Back in place; the failed copy waits aside under the record.
                EXPECT_EQ (treeOf (bundle), old);
                EXPECT_EQ (quiapp::keptCopyNotBack ("Synth"), juce::File());
                ASSERT_EQ (quiapp::readRecords().size(), 1);
                EXPECT_TRUE (quiapp::readRecords()[0].asideCopy().exists());
            }
            else
            {
                EXPECT_EQ (treeOf (bundle), half);
                EXPECT_EQ (treeOf (kept), old);
                EXPECT_EQ (quiapp::keptCopyNotBack ("Synth"), kept);

                // Still stuck at the next start: nothing changes, nothing is lost.
                quiapp::recoverInstalls();
                EXPECT_EQ (treeOf (kept), old);
                EXPECT_EQ (quiapp::keptCopyNotBack ("Synth"), kept);
            }
        }

        // Once it can be, the next recovery finishes the restore and removes the aside copy.
        quiapp::recoverInstalls();
        EXPECT_EQ (treeOf (bundle), old);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
        EXPECT_TRUE (quiapp::readRecords().isEmpty());
    }
}

TEST_F (PreviousBundle, WithoutAFolderNothingIsTouched)
{
    // No home folder means no known plug-in folder; an empty path would be the working folder.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (home.home().setAsCurrentWorkingDirectory());
    writeBundle (home.home().getChildFile ("Synth.vst3"), "new");
    writeBundle (home.home().getChildFile (".Synth.vst3.previous"), "old");
    const auto before = treeOf (home.home());

    auto record = startRecord();
    record.folder = juce::File();
    EXPECT_EQ (quiapp::keepPreviousBundle (record), "");
    EXPECT_EQ (record.kept, "");
    EXPECT_TRUE (quiapp::restorePreviousBundle (record));
    quiapp::recoverInstalls();

    workingFolder.setAsCurrentWorkingDirectory();
    EXPECT_EQ (treeOf (home.home()), before);
}

TEST (PluginLock, HoldersTakeTurnsAndAWaiterSaysSoAndCanBeStopped)
{
    testsupport::TempHome home;
    auto first = std::make_unique<quiapp::PluginLock>();
    ASSERT_TRUE (first->isHeld());

    // A second holder (another job, or another copy of the app: each opens the file afresh) waits.
    std::atomic<bool> waiting { false }, held { false };
    std::thread second ([&] {
        const quiapp::PluginLock lock ([&] { waiting = true; });
        held = lock.isHeld();
    });

    for (int i = 0; i < 1000 && ! waiting; ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (waiting);
    EXPECT_FALSE (held);
    first.reset();
    second.join();
    EXPECT_TRUE (held);

    // A waiter that is asked to stop gives up without the lock.
    first = std::make_unique<quiapp::PluginLock>();
    std::atomic<bool> stop { false };
    std::thread stopped ([&] {
        const quiapp::PluginLock lock ({}, [&] { return stop.load(); });
        held = lock.isHeld();
    });
    stop = true;
    stopped.join();
    EXPECT_FALSE (held);
}
