/*
 * Swaps a small bundle folder into place on disk in a temporary home, then swaps it back,
 * comparing directory trees recorded before and after. One table drives both swap methods, with a
 * folder or a link as the old entry, and a taken aside name as the case that must refuse. The
 * second test has threads compete for one lock: the waiting callback tells the main thread when to
 * release it, and the stop callback ends a wait.
 */
#include "install/PreviousBundle.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "install/PluginLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

TEST (PreviousBundle, ASwapNeverReplacesAndItsWayBackLeavesEveryEntryWhole)
{
    testsupport::TempHome home;
    const auto folder = home.home().getChildFile (".vst3");
    const auto target = folder.getChildFile ("Synth.vst3"), placed = folder.getChildFile (".Synth.vst3.new-1"),
               aside = folder.getChildFile (".Synth.vst3.old-1");
    const auto elsewhere = home.home().getChildFile ("elsewhere");
    // Sits outside the folder that is emptied for each case, so one link target serves the whole
    // table.
    installtest::writeFile (elsewhere.getChildFile ("linked.so"), "linked");

    struct Case
    {
        const char* what;
        quiapp::SwapMethod method;
        bool linkedOld, strayAside;
    };

    const Case cases[] = {
        { "in one step", quiapp::SwapMethod::exchange, false, false },
        { "in one step, the old entry a link", quiapp::SwapMethod::exchange, true, false },
        { "as two renames", quiapp::SwapMethod::twoRenames, false, false },
        { "as two renames, the old entry a link", quiapp::SwapMethod::twoRenames, true, false },
        { "as two renames with the aside name taken", quiapp::SwapMethod::twoRenames, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Passing false keeps the delete from following a link that the last case left at the
        // target, which would empty elsewhere.
        folder.deleteRecursively (false);
        installtest::writeFile (placed.getChildFile ("new.so"), "new");

        if (c.linkedOld)
            ASSERT_TRUE (elsewhere.createSymbolicLink (target, true));
        else
            installtest::writeFile (target.getChildFile ("old.so"), "old");

        if (c.strayAside)
            installtest::writeFile (aside.getChildFile ("stray"), "not ours");

        const auto oldTree = testsupport::treeOf (target), newTree = testsupport::treeOf (placed),
                   strayTree = testsupport::treeOf (aside), linkedTree = testsupport::treeOf (elsewhere);

        const auto swapped = quiapp::swapIntoPlace (placed, target, aside, c.method);
        EXPECT_EQ (swapped, ! c.strayAside);

        if (! swapped)
        {
            EXPECT_EQ (testsupport::treeOf (target), oldTree);
            EXPECT_EQ (testsupport::treeOf (placed), newTree);
            EXPECT_EQ (testsupport::treeOf (aside), strayTree);
            continue;
        }

        // The old entry waits under the placed name (one step) or the aside name (two renames).
        const auto old = c.method == quiapp::SwapMethod::exchange ? placed : aside;
        // The name that must end up empty: aside after an exchange, placed after two renames.
        const auto freeName = old == placed ? aside : placed;
        EXPECT_EQ (testsupport::treeOf (target), newTree);
        EXPECT_EQ (testsupport::treeOf (old), oldTree);
        EXPECT_FALSE (quiapp::entryExists (freeName));

        // The way back must keep the new bundle too: an exchange leaves it where the old entry
        // waited, two renames leave it under the free name.
        ASSERT_TRUE (quiapp::swapBack (target, old, freeName, c.method));
        EXPECT_EQ (testsupport::treeOf (target), oldTree);
        EXPECT_EQ (testsupport::treeOf (c.method == quiapp::SwapMethod::exchange ? old : freeName), newTree);
        // Moving the link must not touch what it points to.
        EXPECT_EQ (testsupport::treeOf (elsewhere), linkedTree);
    }

    // With nothing at the target, the swap and its way back are single renames.
    folder.deleteRecursively (false);
    installtest::writeFile (placed.getChildFile ("new.so"), "new");
    const auto newTree = testsupport::treeOf (placed);
    ASSERT_TRUE (quiapp::swapIntoPlace (placed, target, aside, quiapp::SwapMethod::exchange));
    EXPECT_EQ (testsupport::treeOf (target), newTree);
    EXPECT_FALSE (quiapp::entryExists (placed));
    EXPECT_FALSE (quiapp::entryExists (aside));
}

TEST (PluginLock, HoldersTakeTurnsAndAWaiterSaysSoAndCanBeStopped)
{
    testsupport::TempHome home;
    // Held by pointer so that the test can choose the moment of release.
    auto first = std::make_unique<quiapp::PluginLock>();
    ASSERT_TRUE (first->isHeld());

    // A second holder (another job, or another copy of the app: each opens the file afresh) waits.
    std::atomic<bool> waiting { false }, held { false };
    std::thread second ([&] {
        const quiapp::PluginLock lock ([&] { waiting = true; });
        held = lock.isHeld();
    });

    // Polls up to 1000 times 10 ms, about ten seconds, and stops as soon as the callback has run.
    for (int i = 0; i < 1000 && ! waiting; ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (waiting);
    EXPECT_FALSE (held);
    // The release comes before the join, because the second thread ends only once it has the lock.
    first.reset();
    second.join();
    EXPECT_TRUE (held);

    // A waiter that is asked to stop gives up without the lock.
    first = std::make_unique<quiapp::PluginLock>();
    std::atomic<bool> stop { false };
    // held is still true from the second thread, so the false checked below must come from this
    // one. The flag may be raised before or during its wait.
    std::thread stopped ([&] {
        const quiapp::PluginLock lock ({}, [&] { return stop.load(); });
        held = lock.isHeld();
    });
    stop = true;
    stopped.join();
    EXPECT_FALSE (held);
}
