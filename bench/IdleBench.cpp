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
    bench::Launched program (path, title);

    if (! program.waitForWindow())
    {
        std::cerr << "no window titled \"" << title << "\" from " << path << "\n";
        return -1.0;
    }

    std::this_thread::sleep_for (std::chrono::seconds (3));
    const auto before = program.cpuSeconds();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));

    if (! program.isRunning())
        return -1.0;

    return (program.cpuSeconds() - before) / seconds * 100.0;
}
} // namespace

int main (int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;

    const auto app = idlePercent (QUILLANE_APP_PATH, "Quillane Audio", seconds);
    const auto reference = idlePercent (MINIMAL_WINDOW_PATH, "Minimal Window", seconds);

    if (app < 0.0 || reference < 0.0)
        return 1;

    std::printf ("idle CPU over %d s: app %.3f %% of one core, minimal window %.3f %% (target < 0.5 %%)\n",
                 seconds, app, reference);

    return app < 0.5 ? 0 : 2;
}
