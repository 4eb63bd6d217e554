#include "app/CancellableJob.h"

namespace quiapp
{
CancellableJob::CancellableJob (const juce::String& name, std::function<void()> workToDo)
    : juce::ThreadPoolJob (name), work (std::move (workToDo))
{
}

juce::ThreadPoolJob::JobStatus CancellableJob::runJob()
{
    work();
    return jobHasFinished;
}

bool CancellableJob::enterPointOfNoReturn()
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();

    if (job == nullptr)
        return true;

    auto* own = dynamic_cast<CancellableJob*> (job);

    if (own == nullptr)
        return true;

    auto expected = (int) open;

    if (own->stage.compare_exchange_strong (expected, committed))
        return true;

    // The cancel won: its stop request may still be on its way, so the job asks for it itself.
    own->signalJobShouldExit();
    return false;
}

CancellableJob::Cancel CancellableJob::cancel (juce::ThreadPool& pool, const juce::String& name)
{
    // The pool asks this under its own lock, so a job cannot start between the question and its removal.
    struct ByName final : public juce::ThreadPool::JobSelector
    {
        explicit ByName (const juce::String& n)
            : name (n) {}

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            auto* own = dynamic_cast<CancellableJob*> (job);

            if (own == nullptr || own->getJobName() != name)
                return false;

            if (! own->isRunning())
            {
                outcome = Cancel::removedFromQueue;
                return true;
            }

            auto expected = (int) open;

            if (own->stage.compare_exchange_strong (expected, cancelled))
            {
                outcome = Cancel::stopping;
                return true;
            }

            outcome = Cancel::refused;
            return false;
        }

        const juce::String& name;
        Cancel outcome = Cancel::notFound;
    } selector { name };

    pool.removeAllJobs (true, 0, &selector);
    return selector.outcome;
}
} // namespace quiapp
