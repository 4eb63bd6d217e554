#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** A job that keeps a one-thread pool from starting on the jobs queued after it until it is opened.
    Those jobs stay in the pool meanwhile: they keep their order, and a cancel by name finds them.
    A pool asked to stop ends it at once, opened or not. Added to a pool with
    deleteJobWhenFinished false: its owner keeps it, and must outlive the pool. */
class JobGate final : public juce::ThreadPoolJob,
                      private juce::Thread::Listener
{
public:
    JobGate();
    ~JobGate() override;

    JobStatus runJob() override;

    /** Any thread; later calls change nothing. */
    void open();
    bool isOpen() const { return opened.wait (0); }

private:
    void exitSignalSent() override;

    juce::WaitableEvent opened { true };
    juce::WaitableEvent wake { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JobGate)
};
} // namespace quiapp
