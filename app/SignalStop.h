#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <pthread.h>

namespace quiapp
{
/** Runs the command line's jobs one at a time on a worker thread, as the window's job queue does,
    while the main thread waits for SIGINT, SIGTERM and SIGHUP (a closed terminal or a dropped ssh
    connection). A signal, or a call to stop(), stops the running job the way closing the window
    does (its stop check turns true), and no later job runs.
    Construct it before any other thread starts: the signals (and SIGUSR1, with which the worker
    wakes the wait when a job ends) are blocked for the whole process so that only this wait
    receives them. SIGPIPE is ignored: a write to a closed pipe fails instead, and whoever writes
    calls stop(). */
class SignalStop final
{
public:
    SignalStop();
    ~SignalStop();

    /** Runs work on the worker and returns when it has ended: empty, or "Something went wrong:
        <what>" when an exception left it. */
    juce::String run (std::function<void()> work);

    /** Any thread: stops the running job, as a signal does, and every later one. */
    void stop();

    /** True once a signal or stop() has stopped a job (or came between two). */
    bool stopped() const { return signalled || stopAsked; }

private:
    struct Blocked
    {
        Blocked();
        sigset_t set;
    } blocked; // before the pool, whose thread must start with the signals blocked

    juce::ThreadPool pool { 1 };
    bool signalled = false;
    std::atomic<bool> stopAsked { false };
    const pthread_t waiter = pthread_self();

    JUCE_DECLARE_NON_COPYABLE (SignalStop)
};
} // namespace quiapp
