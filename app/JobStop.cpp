/*
 * Asks both the pool job and the thread itself, as either can be told to end.
 */
#include "app/JobStop.h"

#include <juce_core/juce_core.h>

namespace quiapp
{
bool currentJobShouldStop()
{
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
        return true;

    return juce::Thread::currentThreadShouldExit();
}
} // namespace quiapp
