#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace quiapp
{
/** A job of the view's pool that the user may cancel by name until it reaches the step that must
    not be cut short (an installer that has started). A cancel ends it the way closing the window
    does: a queued job is dropped unrun, a running one is asked to stop. */
class CancellableJob final : public juce::ThreadPoolJob
{
public:
    CancellableJob (const juce::String& name, std::function<void()> work);

    JobStatus runJob() override;

    /** Called by the running job before its point of no return: from then on a cancel is refused.
        False when a cancel came first; the job is then asked to stop. */
    static bool enterPointOfNoReturn();

    enum class Cancel
    {
        notFound, // no job of that name: it has already ended
        removedFromQueue, // it had not started and never will
        stopping, // it runs and has been asked to stop; its own result follows
        refused // it has passed its point of no return, or is stopping already
    };

    /** Message thread. Never waits for the job. */
    static Cancel cancel (juce::ThreadPool& pool, const juce::String& name);

private:
    enum Stage
    {
        open,
        committed,
        cancelled
    };

    std::atomic<int> stage { open };
    std::function<void()> work;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CancellableJob)
};
} // namespace quiapp
