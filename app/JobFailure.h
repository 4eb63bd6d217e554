#pragma once

#include <juce_core/juce_core.h>

#include <cxxabi.h>
#include <exception>

namespace quiapp
{
/** What a job says when an exception left it: "Something went wrong: <what>". */
juce::String jobFailureText (std::exception_ptr error);

/** Runs work, which returns a job's result (empty on success). An exception that leaves it becomes
    jobFailureText instead, so that the job still ends with a result and its end is still told:
    the job pool would swallow it without a word. A thread's cancellation goes on unwinding. */
template <typename Work>
juce::String resultOrFailure (Work&& work)
{
    try
    {
        return work();
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
        return jobFailureText (std::current_exception());
    }
}
} // namespace quiapp
