#pragma once

// Small helpers shared by the benchmark programs.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench
{
inline double median (std::vector<double> samples)
{
    std::sort (samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

/** Points HOME at a fresh temporary folder, so the app's data folder never touches the real one. */
inline juce::File sandboxHome()
{
    auto home = juce::File::createTempFile ("bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    return home;
}

inline double msSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** Writes "server.txt" into the data folder with a loopback port that nothing listens on, so a
    view's own catalogue fetch fails at once and nothing leaves the machine. */
inline void pointStoreAtClosedPort (const juce::File& dataFolder)
{
    dataFolder.createDirectory();
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    dataFolder.getChildFile ("server.txt").replaceWithText ("http://127.0.0.1:" + juce::String (socket.getBoundPort()));
}

inline double secondsFor (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

/** Runs a shell command line and waits for it; false when it fails. */
inline bool shell (const juce::String& commandLine)
{
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "/bin/sh", "-c", commandLine }, 0))
        return false;

    process.waitForProcessToFinish (-1);
    return process.getExitCode() == 0;
}

/** A field of /proc/self/status in KiB ("VmRSS", "VmHWM"). */
inline juce::int64 statusKiB (const juce::String& field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (field + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

/** Starts a new peak-memory measurement from the current resident size. */
inline void resetPeakMemory()
{
    juce::File ("/proc/self/clear_refs").replaceWithText ("5");
}
} // namespace bench
