#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>

namespace quiapp
{
/** Runs the command line's jobs one at a time on a worker thread, as the window's job queue does,
    while the main thread waits for SIGINT and SIGTERM. A signal stops the running job the way
    closing the window does (its stop check turns true), and no later job runs.
    Construct it before any other thread starts: the two signals (and SIGUSR1, with which the worker
    wakes the wait when a job ends) are blocked for the whole process so that only this wait
    receives them. */
class SignalStop final
{
public:
    SignalStop();
    ~SignalStop();

    /** Runs work on the worker and returns when it has ended: empty, or "Something went wrong:
        <what>" when an exception left it. */
    juce::String run (std::function<void()> work);

    /** True once a signal has stopped a job (or came between two). */
    bool stopped() const { return signalled; }

private:
    struct Blocked
    {
        Blocked();
        sigset_t set;
    } blocked; // before the pool, whose thread must start with the signals blocked

    juce::ThreadPool pool { 1 };
    bool signalled = false;

    JUCE_DECLARE_NON_COPYABLE (SignalStop)
};
} // namespace quiapp
