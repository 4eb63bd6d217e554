/*
 * Checks in which order background jobs run and how they are dropped, stopped or held back, first
 * through the view and then on bare thread pools with a single worker. The test thread is also the
 * message thread: jobs run elsewhere and report through atomics or lists guarded by a mutex. Where
 * a job posts a message or the view has to react, the test must pump the message loop, while a
 * plain wait leaves messages undelivered. Several tests first wait until a job has really started,
 * because a job still in the queue is removed rather than stopped.
 */
#include "TestSupport.h"
#include "app/AppView.h"
#include "app/CancellableJob.h"
#include "app/JobGate.h"
#include "app/JobStop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <set>
#include <thread>

using quiapp::AppView;

namespace
{
struct JobQueue : public testing::Test
{
    // Nothing listens on port 1 of the loopback address: the view's own first fetch fails at once.
    JobQueue() { home.pointStoreAt ("http://127.0.0.1:1"); }

    // Declared before the view and so destroyed after it: the temporary home is still there while
    // the view shuts down.
    testsupport::TempHome home;
    std::unique_ptr<AppView> view = std::make_unique<AppView>();
};

// Checks every 5 ms without running the message loop, so 10000 ms are 2000 rounds. It does not say
// whether the flag was set or the time ran out; a caller that needs to know loads the flag
// afterwards.
void waitFor (const std::atomic<bool>& flag, int timeoutMs = 10000)
{
    for (int i = 0; i < timeoutMs / 5 && ! flag.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}
} // namespace

TEST_F (JobQueue, RunsJobsOneAtATimeInOrderOnOneWorker)
{
    struct Log
    {
        std::mutex lock;
        std::vector<int> order;
        std::set<std::thread::id> threads;
        int running = 0, mostAtOnce = 0;
    };

    // Shared with the jobs, so that it outlives the test's own scope if an assertion leaves early
    // while some are still queued.
    auto log = std::make_shared<Log>();
    constexpr int numJobs = 12;

    for (int i = 0; i < numJobs; ++i)
    {
        view->runJob ([log, i] {
            {
                const std::scoped_lock l (log->lock);
                log->threads.insert (std::this_thread::get_id());
                // Counts this job in before comparing, so two jobs inside at once would leave 2
                // here.
                log->mostAtOnce = std::max (log->mostAtOnce, ++log->running);
            }

            // Jobs 0, 3, 6 and 9 take 15 ms and the others 1 ms. With a second worker, job 1 would
            // finish before job 0 and the order would show it. The lock is not held meanwhile, as
            // that would delay other jobs' entries.
            std::this_thread::sleep_for (std::chrono::milliseconds (i % 3 == 0 ? 15 : 1));

            const std::scoped_lock l (log->lock);
            --log->running;
            log->order.push_back (i);
        });
    }

    ASSERT_TRUE (testsupport::pumpUntil ([log] {
        const std::scoped_lock l (log->lock);
        return log->order.size() == (size_t) numJobs;
    }));

    std::vector<int> expected (numJobs);
    std::iota (expected.begin(), expected.end(), 0);
    EXPECT_EQ (log->order, expected);
    EXPECT_EQ (log->mostAtOnce, 1);
    EXPECT_EQ (log->threads.size(), 1u);
    // The single thread counted above must also be another one than the message thread.
    EXPECT_EQ (log->threads.count (std::this_thread::get_id()), 0u);
}

TEST_F (JobQueue, ClosingWaitsForTheRunningJobDropsQueuedOnesAndIgnoresLateResults)
{
    // The flags are shared because a job or a posted message may still hold them after the test
    // has returned.
    auto started = std::make_shared<std::atomic<bool>> (false);
    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto queuedRan = std::make_shared<std::atomic<bool>> (false);
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    auto sawCancel = std::make_shared<std::atomic<bool>> (false);

    // Becomes null when the view is deleted, which lets the posted message find out that its
    // target is gone.
    juce::Component::SafePointer<AppView> safe (view.get());

    view->runJob ([=] {
        started->store (true);

        // Runs until the view starts closing, then reports once more.
        for (int i = 0; i < 2000 && ! quiapp::currentJobShouldStop(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        sawCancel->store (quiapp::currentJobShouldStop());
        // Keeps the job busy after it has noticed the stop. A destructor that only asked and did
        // not wait would return before finished is set.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        // The message thread is inside the view's destructor at this point, so the message stays
        // queued and runs only when the test pumps again, after the view is gone.
        juce::MessageManager::callAsync ([safe, delivered] {
            if (auto* v = safe.getComponent())
            {
                v->statusText = "late";
                delivered->store (true);
            }
        });
        finished->store (true);
    });

    view->runJob ([queuedRan] { queuedRan->store (true); });

    // Closing earlier could find the first job still in the queue and drop it, and then nothing
    // would be waited for.
    waitFor (*started);
    ASSERT_TRUE (started->load());

    const auto before = juce::Time::getMillisecondCounter();
    view.reset();
    const auto took = juce::Time::getMillisecondCounter() - before;

    EXPECT_TRUE (finished->load()); // the destructor waited for it
    EXPECT_TRUE (sawCancel->load());
    EXPECT_LT (took, 5000u);
    EXPECT_EQ (safe.getComponent(), nullptr);

    // Gives the late message its chance to run. Without this, delivered would be false merely
    // because nobody had handled the message.
    testsupport::pump (200);
    EXPECT_FALSE (delivered->load());
    EXPECT_FALSE (queuedRan->load());
}

TEST (CancellableJob, ACancelDropsAQueuedJobStopsARunningOneAndIsRefusedPastThePointOfNoReturn)
{
    using quiapp::CancellableJob;
    using Cancel = CancellableJob::Cancel;

    juce::ThreadPool pool { 1 };
    std::atomic<bool> release { false }, entered { false }, passed { false }, queuedRan { false };
    std::atomic<int> stopSeen { -1 };

    // The running job waits at its point of no return until the test lets it on.
    const auto runningJob = [&] (bool commitFirst) {
        // commitFirst is copied because the outer call is over by the time the job runs. The flags
        // are taken by reference and outlive the job.
        return [&, commitFirst] {
            if (commitFirst)
                passed = CancellableJob::enterPointOfNoReturn();

            entered = true;
            waitFor (release);

            // Here the cancel has already happened when the job asks, so it must be turned away
            // and passed stays false.
            if (! commitFirst)
                passed = CancellableJob::enterPointOfNoReturn();

            stopSeen = quiapp::currentJobShouldStop() ? 1 : 0;
        };
    };

    struct Case
    {
        const char* name;
        bool commitFirst;
        Cancel expected;
        bool passes, stops;
    };

    // The point of no return decides between the two: entered before the cancel, it makes the
    // cancel refused and the job sees no stop; asked for after the cancel, it is denied.
    const Case cases[] = {
        { "cancelled while it runs", false, Cancel::stopping, false, true },
        { "cancelled past its point of no return", true, Cancel::refused, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        release = entered = passed = queuedRan = false;
        stopSeen = -1;

        // The pool deletes both jobs when it is done with them. Its single worker stays in the
        // first until release is set, so the second is certain to be still queued when it is
        // cancelled.
        pool.addJob (new CancellableJob ("running", runningJob (c.commitFirst)), true);
        pool.addJob (new CancellableJob ("queued", [&] { queuedRan = true; }), true);
        waitFor (entered);
        ASSERT_TRUE (entered.load());

        EXPECT_EQ (CancellableJob::cancel (pool, "queued"), Cancel::removedFromQueue);
        EXPECT_EQ (CancellableJob::cancel (pool, "nobody"), Cancel::notFound);
        EXPECT_EQ (CancellableJob::cancel (pool, "running"), c.expected);

        // A second cancel of a job already stopping changes nothing.
        EXPECT_EQ (CancellableJob::cancel (pool, "running"), Cancel::refused);

        release = true;
        // Once the pool is empty the job has written its last flag, and the name "running" no
        // longer finds anything, as the last check expects.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return pool.getNumJobs() == 0; }));
        EXPECT_EQ (passed.load(), c.passes);
        EXPECT_EQ (stopSeen.load(), c.stops ? 1 : 0);
        EXPECT_FALSE (queuedRan.load());
        EXPECT_EQ (CancellableJob::cancel (pool, "running"), Cancel::notFound);
    }
}

TEST (JobGate, HoldsTheJobsBehindItUntilOpenedAndGivesWayToAStop)
{
    struct Case
    {
        const char* name;
        bool openedBeforeQueued, opened;
    };

    const Case cases[] = {
        { "opened while it waits", false, true },
        { "opened before the pool reached it", true, true },
        { "never opened, the pool stops", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Declared before the pool and so destroyed after it. The pool is told not to delete the
        // gate, so the gate must last as long as the pool may run it.
        quiapp::JobGate gate;
        std::atomic<bool> behindRan { false };
        juce::ThreadPool pool { 1 };

        // Opening is remembered: the gate must let the worker through even though nobody was
        // waiting at it yet.
        if (c.openedBeforeQueued)
            gate.open();

        pool.addJob (&gate, false);
        pool.addJob ([&] { behindRan = true; });

        if (! c.openedBeforeQueued)
        {
            // The worker is not driven by the message loop: nothing but the gate holds the job back.
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            EXPECT_FALSE (behindRan.load());
            EXPECT_FALSE (gate.isOpen());
        }

        if (c.opened)
        {
            gate.open();
            gate.open(); // a second call changes nothing
            // Only the second job sets this flag, so seeing it shows that the gate has given the
            // worker back.
            waitFor (behindRan);
            EXPECT_TRUE (behindRan.load());
        }
        else
        {
            // Closing the view stops its pool like this; a gate that ignored it would hold it for the timeout.
            EXPECT_TRUE (pool.removeAllJobs (true, 20000));
            EXPECT_FALSE (behindRan.load());
        }
    }
}

TEST (HeldWorker, WaitsForTheFirstFrameOrASecondAndKeepsItsQueue)
{
    testsupport::TempHome home;
    home.pointStoreAt ("http://127.0.0.1:1");

    for (const bool drawn : { true, false })
    {
        SCOPED_TRACE (drawn ? "drawn" : "never drawn");

        // A partial download too old to resume: the start removes it, on the worker.
        const auto stalePart = home.dataFolder().getChildFile ("Downloads").getChildFile ("Synth.zip.part");
        ASSERT_TRUE (stalePart.getParentDirectory().createDirectory());
        ASSERT_TRUE (stalePart.replaceWithText ("some bytes"));
        // Set after the text is written, since writing would make the file new again.
        ASSERT_TRUE (stalePart.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (8)));

        auto view = std::make_unique<AppView> (AppView::WorkerStart::afterFirstFrame);
        std::mutex lock;
        std::vector<int> order;

        for (int i = 0; i < 3; ++i)
            view->runJob ([&, i] {
                const std::scoped_lock l (lock);
                order.push_back (i);
            });

        // The name is what the cancel looks for. If the job ran all the same, -1 would appear in
        // the order below.
        view->runJob ("cancelled", [&] {
            const std::scoped_lock l (lock);
            order.push_back (-1);
        });

        // Held jobs are in the queue: a cancel finds them.
        EXPECT_EQ (quiapp::CancellableJob::cancel (view->pool, "cancelled"), quiapp::CancellableJob::Cancel::removedFromQueue);

        // Only the message thread lets the worker go, and it has not run yet.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        {
            const std::scoped_lock l (lock);
            EXPECT_TRUE (order.empty());
        }

        // The clean-up of old downloads is held back by the gate too, not just the jobs added
        // here.
        EXPECT_TRUE (stalePart.existsAsFile());

        if (drawn)
        {
            // Let go once the frame is done, without waiting for the fallback.
            testsupport::render (*view);
            // Much shorter than the one-second fallback, so an open gate can only come from the
            // drawn frame.
            testsupport::pump (50);
            EXPECT_TRUE (view->workerGate.isOpen());
        }

        // In the round without a frame nothing has opened the gate yet. It opens while messages
        // are pumped here, when the fallback is due.
        ASSERT_TRUE (testsupport::pumpUntil ([&] {
            const std::scoped_lock l (lock);
            return order.size() == 3;
        }));

        testsupport::pump (50);
        EXPECT_FALSE (stalePart.exists());
        const std::scoped_lock l (lock);
        // The jobs kept their order while held, and the cancelled one left no -1 among them.
        EXPECT_EQ (order, (std::vector<int> { 0, 1, 2 }));
    }
}
