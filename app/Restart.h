#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace quiapp
{
/** Starts program as soon as the process pid has ended, from a small shell of its own that outlives
    this one. The new copy thus finds the single-instance lock free. Returns the shell's process id,
    or -1 when it could not be started. */
pid_t launchWhenGone (pid_t pid, const juce::File& program);
} // namespace quiapp
