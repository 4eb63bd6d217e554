#include "app/SignalStop.h"
#include "app/JobFailure.h"

#include <cerrno>
#include <ctime>

namespace quiapp
{
namespace
{
    bool isStop (int number)
    {
        return number == SIGINT || number == SIGTERM || number == SIGHUP;
    }
} // namespace

SignalStop::Blocked::Blocked()
{
    sigemptyset (&set);
    sigaddset (&set, SIGINT);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGHUP);
    sigaddset (&set, SIGUSR1); // the worker's "ended" and stop(), so the wait below wakes at once
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
    std::signal (SIGPIPE, SIG_IGN);
}

SignalStop::SignalStop() = default;

SignalStop::~SignalStop()
{
    pool.removeAllJobs (true, 20000);
}

void SignalStop::stop()
{
    stopAsked = true;
    pthread_kill (waiter, SIGUSR1);
}

juce::String SignalStop::run (std::function<void()> work)
{
    if (signalled || stopAsked)
    {
        signalled = true;
        return {};
    }

    juce::WaitableEvent ended;
    juce::String failure;

    // Whatever leaves the job, its end is told: the wait below would otherwise go on for ever.
    pool.addJob ([&work, &ended, &failure, this] {
        failure = resultOrFailure ([&work] {
            work();
            return juce::String();
        });
        ended.signal();
        pthread_kill (waiter, SIGUSR1);
    });

    while (! ended.wait (0))
    {
        timespec tick { 0, 100 * 1000 * 1000 };

        if (isStop (sigtimedwait (&blocked.set, nullptr, &tick)) || (stopAsked && ! signalled))
        {
            signalled = true;
            // As the window's close: the running job is asked to stop and waited for.
            pool.removeAllJobs (true, 20000);
        }
    }

    // One that came while nothing ran still ends the run before the next job.
    for (timespec now { 0, 0 };;)
    {
        const auto number = sigtimedwait (&blocked.set, nullptr, &now);

        if (number <= 0)
            break;

        signalled = signalled || isStop (number);
    }

    signalled = signalled || stopAsked;
    return failure;
}
} // namespace quiapp
