#pragma once

#include <juce_core/juce_core.h>

#include <spawn.h>

namespace quiapp
{
/** How a command run by runChildCommand ended. */
struct ChildCommandResult
{
    bool started = false;
    bool finished = false; // false: it was killed at the time limit
    int exitCode = -1; // the exit status, or 128 + the signal that ended it
    juce::String output; // standard output, and standard error when asked for
};

/** Initialises spawn attributes for a child that starts with every signal at its default and none
    blocked, whatever the calling thread ignores or blocks, plus the given flags (POSIX_SPAWN_SETSID,
    say). Destroy them with posix_spawnattr_destroy. */
void initSpawnAttributes (posix_spawnattr_t& attributes, short extraFlags);

/** Runs a program (searched on PATH) with the given arguments, waits up to timeoutMs for it to end
    and returns what it printed; a command still running then is killed with its process group.

    Safe to call from any thread of a program with many: the child is made with posix_spawn, which
    runs nothing of ours between fork and exec. (juce::ChildProcess allocates in the forked child,
    which can wait for ever on a lock another thread held at the fork, and it passes every open
    descriptor on.) Blocking. */
ChildCommandResult runChildCommand (const juce::StringArray& arguments, int timeoutMs, bool withStandardError = false);
} // namespace quiapp
