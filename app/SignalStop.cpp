#include "app/SignalStop.h"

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
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

SignalStop::SignalStop() = default;

SignalStop::~SignalStop()
{
    pool.removeAllJobs (true, 20000);
}

void SignalStop::run (std::function<void()> work)
{
    if (signalled)
        return;

    juce::WaitableEvent ended;

    pool.addJob ([&work, &ended] {
        work();
        ended.signal();
    });

    while (! ended.wait (0))
    {
        // A tenth of a second at most between a signal and the stop request.
        timespec tick { 0, 100 * 1000 * 1000 };

        if (sigtimedwait (&blocked.set, nullptr, &tick) > 0)
        {
            signalled = true;
            // As the window's close: the running job is asked to stop and waited for.
            pool.removeAllJobs (true, 20000);
        }
    }

    // One that came while nothing ran still ends the run before the next job.
    timespec now { 0, 0 };

    if (sigtimedwait (&blocked.set, nullptr, &now) > 0)
        signalled = true;
}
} // namespace quiapp
