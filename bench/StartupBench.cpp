// Start-up cost of the app against a minimal JUCE window program built in the same run:
// time from launch to the mapped window, and resident memory after 5 seconds of idling.
// Run on a private X display with HOME pointing at a sandbox (bench/run does both).

#include "Launch.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{
struct Figures
{
    std::vector<double> startSeconds, residentMegabytes;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One launch on a busy machine can take several times the usual: the spread tells a slow run apart
// from a slow program.
void printSpread (const char* name, const std::vector<double>& seconds)
{
    const auto [least, most] = std::minmax_element (seconds.begin(), seconds.end());
    std::printf ("  %-15s min %5.1f ms, median %5.1f ms, max %5.1f ms\n", name, *least * 1000.0, median (seconds) * 1000.0, *most * 1000.0);
}

bool measure (const char* path, const char* title, Figures& figures)
{
    double seconds = 0.0;
    const auto program = bench::launchWithWindow (path, title, seconds);

    if (program == nullptr)
        return false;

    std::this_thread::sleep_for (std::chrono::seconds (5));
    figures.startSeconds.push_back (seconds);
    figures.residentMegabytes.push_back (program->residentMegabytes());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    Figures app, reference;

    // Alternate the two so that both see the same state of the machine.
    for (int i = 0; i < runs; ++i)
        if (! measure (QUILLANE_APP_PATH, "Quillane Audio", app) || ! measure (MINIMAL_WINDOW_PATH, "Minimal Window", reference))
            return 1;

    const auto appStart = median (app.startSeconds), refStart = median (reference.startSeconds);
    const auto appMemory = median (app.residentMegabytes), refMemory = median (reference.residentMegabytes);
    const auto startRatio = appStart / refStart;
    const auto extraMemory = appMemory - refMemory;

    std::printf ("start-up, median of %d: app %.0f ms, minimal window %.0f ms, ratio %.2f (target <= 1.50)\n",
                 runs, appStart * 1000.0, refStart * 1000.0, startRatio);
    printSpread ("app", app.startSeconds);
    printSpread ("minimal window", reference.startSeconds);
    std::printf ("resident memory after 5 s: app %.1f MB, minimal window %.1f MB, %.1f MB more (target <= 15.0)\n",
                 appMemory, refMemory, extraMemory);

    return startRatio <= 1.5 && extraMemory <= 15.0 ? 0 : 2;
}
