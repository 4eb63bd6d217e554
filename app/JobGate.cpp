#include "app/JobGate.h"

namespace quiapp
{
JobGate::JobGate()
    : juce::ThreadPoolJob ("Gate")
{
    addListener (this);
}

JobGate::~JobGate()
{
    removeListener (this);
}

juce::ThreadPoolJob::JobStatus JobGate::runJob()
{
    // A stop request arriving before the wait begins has set the event already.
    if (! shouldExit())
        wake.wait (-1);

    return jobHasFinished;
}

void JobGate::open()
{
    opened.signal();
    wake.signal();
}

void JobGate::exitSignalSent()
{
    wake.signal();
}
} // namespace quiapp
