// CPU the app uses while it sits idle with its window open, against the minimal JUCE window
// program, over the same span. Run on a private X display with HOME pointing at a sandbox.

#include "Launch.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace
{
// Percent of one core used over the span, after a short settling time; negative on failure.
double idlePercent (const char* path, const char* title, int seconds)
{
    double startSeconds = 0.0;
    const auto program = bench::launchWithWindow (path, title, startSeconds);

    if (program == nullptr)
        return -1.0;

    std::this_thread::sleep_for (std::chrono::seconds (3));
    const auto before = program->cpuSeconds();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));

    if (! program->isRunning())
        return -1.0;

    return (program->cpuSeconds() - before) / seconds * 100.0;
}
} // namespace

int main (int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;

    const auto app = idlePercent (QUILLANE_APP_PATH, "Quillane Audio", seconds);
    const auto reference = idlePercent (MINIMAL_WINDOW_PATH, "Minimal Window", seconds);

    if (app < 0.0 || reference < 0.0)
        return 1;

    const auto own = app - reference;

    std::printf ("idle CPU over %d s: app %.2f %% of one core, minimal window %.2f %%, "
                 "app's own share %.2f %% (target < 0.20), ratio %.2f\n",
                 seconds, app, reference, own, reference > 0.0 ? app / reference : 0.0);

    return own < 0.2 ? 0 : 2;
}
