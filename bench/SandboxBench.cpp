// Times the start of an installer in the sandbox against the same runner starting it with a bare
// /bin/sh: a script that only runs "true", median of 50 each, interleaved so that a busy moment of
// the machine falls on both.

#include "BenchSupport.h"
#include "install/InstallerRunner.h"
#include "install/Sandbox.h"

#include <iostream>

int main()
{
    const auto home = bench::sandboxHome();
    const auto package = home.getChildFile ("package");
    const auto stage = home.getChildFile ("stage");
    package.createDirectory();
    stage.createDirectory();
    const auto script = package.getChildFile ("install.sh");
    script.replaceWithText ("true\n", false, false, "\n");

    if (const auto& sandbox = quiapp::sandboxStatus(); ! sandbox.isAvailable())
    {
        std::cerr << sandbox.text << "\n";
        home.deleteRecursively();
        return 1;
    }

    std::vector<double> bare, sandboxed;
    juce::String failed;

    for (int i = 0; i < 50 && failed.isEmpty(); ++i)
    {
        auto start = std::chrono::steady_clock::now();
        failed = quiapp::runScript (script);
        bare.push_back (bench::msSince (start));

        start = std::chrono::steady_clock::now();

        if (failed.isEmpty())
            failed = quiapp::runScriptIn (script, package, { stage, true });

        sandboxed.push_back (bench::msSince (start));
    }

    home.deleteRecursively();

    if (failed.isNotEmpty())
    {
        std::cerr << "an installer run failed: " << failed << "\n";
        return 1;
    }

    const auto reference = bench::median (bare), measured = bench::median (sandboxed);
    std::cout << "installer start, median of 50: /bin/sh -c true " << reference << " ms, in the sandbox " << measured
              << " ms: " << (measured - reference) << " ms more, " << measured / reference << "x (target: under 50 ms more)\n";
    return measured - reference < 50.0 ? 0 : 2;
}
