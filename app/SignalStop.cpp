#include "app/SignalStop.h"
#include "app/JobFailure.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace quiapp
{
SignalStop::Blocked::Blocked()
{
    sigemptyset (&set);
    sigaddset (&set, SIGINT);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGUSR1); // the worker's "ended", so the wait below wakes at once
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

SignalStop::SignalStop() = default;

SignalStop::~SignalStop()
{
    pool.removeAllJobs (true, 20000);
}

juce::String SignalStop::run (std::function<void()> work)
{
    if (signalled)
        return {};

    juce::WaitableEvent ended;
    juce::String failure;

    // Whatever leaves the job, its end is told: the wait below would otherwise go on for ever.
    pool.addJob ([&work, &ended, &failure, waiter = pthread_self()] {
        failure = resultOrFailure ([&work] {
            work();
            return juce::String();
        });
        ended.signal();
        pthread_kill (waiter, SIGUSR1);
    });

    const auto isStop = [] (int number) { return number == SIGINT || number == SIGTERM; };

    while (! ended.wait (0))
    {
        timespec tick { 0, 100 * 1000 * 1000 };

        if (isStop (sigtimedwait (&blocked.set, nullptr, &tick)))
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

    return failure;
}
} // namespace quiapp
