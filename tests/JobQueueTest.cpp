#include "TestSupport.h"
#include "app/AppView.h"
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

    testsupport::TempHome home;
    std::unique_ptr<AppView> view = std::make_unique<AppView>();
};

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

    auto log = std::make_shared<Log>();
    constexpr int numJobs = 12;

    for (int i = 0; i < numJobs; ++i)
    {
        view->runJob ([log, i] {
            {
                const std::scoped_lock l (log->lock);
                log->threads.insert (std::this_thread::get_id());
                log->mostAtOnce = std::max (log->mostAtOnce, ++log->running);
            }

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
    EXPECT_EQ (log->threads.count (std::this_thread::get_id()), 0u);
}

TEST_F (JobQueue, ClosingWaitsForTheRunningJobDropsQueuedOnesAndIgnoresLateResults)
{
    auto started = std::make_shared<std::atomic<bool>> (false);
    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto queuedRan = std::make_shared<std::atomic<bool>> (false);
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    auto sawCancel = std::make_shared<std::atomic<bool>> (false);

    juce::Component::SafePointer<AppView> safe (view.get());

    view->runJob ([=] {
        started->store (true);

        // Runs until the view starts closing, then reports once more.
        for (int i = 0; i < 2000 && ! quiapp::currentJobShouldStop(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        sawCancel->store (quiapp::currentJobShouldStop());
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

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

    waitFor (*started);
    ASSERT_TRUE (started->load());

    const auto before = juce::Time::getMillisecondCounter();
    view.reset();
    const auto took = juce::Time::getMillisecondCounter() - before;

    EXPECT_TRUE (finished->load()); // the destructor waited for it
    EXPECT_TRUE (sawCancel->load());
    EXPECT_LT (took, 5000u);
    EXPECT_EQ (safe.getComponent(), nullptr);

    testsupport::pump (200);
    EXPECT_FALSE (delivered->load());
    EXPECT_FALSE (queuedRan->load());
}
