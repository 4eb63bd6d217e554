// The command line against its references, in a sandboxed HOME:
//   `list --json` answered from the cache (the store is a closed loopback port) against `cat` of the
//   cache file, with the list's peak memory (target under 30 MB);
//   `install` of a 512 MiB package from the local store against the window's install of the same
//   package (AppView::install, on a display): the same work, so about 1.0x.

#include "BenchSupport.h"
#include "app/AppView.h"
#include "install/PackageSafety.h"
#include "localstore/StoreServer.h"

#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Measures the built app from outside, as a child process, through runProgram. The two blocks of
// main share the sandboxed HOME, the data folder and the exit status. The first writes the
// catalogue cache by hand and alternates the list command with cat; the second serves a zip from a
// StoreServer and lets a timer alternate the command's install with the view's. Between them
// server.txt changes from the closed port to the running store. The program returns 1 when a step
// fails and 2 when list reaches its memory limit.
extern char** environ;

namespace
{
struct Ran
{
    double seconds = 0.0;
    long maxRssKiB = 0;
    // Stays -1 when the program could not be started, so a caller's test for a non-zero status
    // covers that case too.
    int status = -1;
};

// Runs a program with its output thrown away; its time, peak memory and exit status.
Ran runProgram (const std::vector<std::string>& args)
{
    std::vector<char*> argv;

    // posix_spawn wants non-const pointers; they point into the strings of args, which outlive the
    // call.
    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));

    // The argument list must end with a null pointer, as the child finds its end by it.
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    Ran ran;
    pid_t pid = -1;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // posix_spawn does not search PATH, so the first argument must be a full path. Passing environ
    // hands the child the sandboxed HOME set by setenv.
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage {};
        // wait4 gives the usage of this child, whereas getrusage for all children would keep the
        // largest peak of any earlier one. Linux reports ru_maxrss in KiB.
        wait4 (pid, &status, 0, &usage);
        ran.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ran.maxRssKiB = usage.ru_maxrss;
        // A child ended by a signal has no exit code and is reported as -1.
        ran.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    posix_spawn_file_actions_destroy (&actions);
    return ran;
}

juce::var product (const juce::String& id, const juce::String& name, const juce::String& version,
                   const juce::String& url, const juce::String& sha256)
{
    // The var made from this pointer takes its own reference, so the object outlives the local
    // Ptr.
    juce::DynamicObject::Ptr downloads = new juce::DynamicObject();
    downloads->setProperty ("linux", url);
    juce::DynamicObject::Ptr item = new juce::DynamicObject();
    item->setProperty ("id", id);
    item->setProperty ("name", name);
    item->setProperty ("version", version);
    item->setProperty ("description", "A plug-in of the benchmark catalogue, with a description of about the usual length for a card.");
    item->setProperty ("downloads", juce::var (downloads.get()));

    // Without a checksum the property is left out rather than written as an empty string.
    if (sha256.isNotEmpty())
        item->setProperty ("sha256", sha256);

    return juce::var (item.get());
}

juce::String catalogueOf (const juce::Array<juce::var>& items)
{
    juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
    catalogue->setProperty ("products", juce::var (items));
    return juce::JSON::toString (juce::var (catalogue.get()));
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto home = bench::sandboxHome();
    // Must be the folder the app itself resolves from HOME, because the cache and server.txt are
    // put here for it to read. sandboxHome clears XDG_CONFIG_HOME, which could otherwise lead
    // elsewhere.
    const auto data = home.getChildFile (".config/Quillane Audio");
    const std::string app = QUILLANE_APP_PATH;
    int status = 0;

    // --- list --json from the cache: 1,000 products.
    {
        bench::pointStoreAtClosedPort (data);
        juce::Array<juce::var> items;

        for (int i = 0; i < 1000; ++i)
            items.add (product ("plugin-" + juce::String (i), "Plug-in " + juce::String (i), "1.0." + juce::String (i % 7),
                                "http://127.0.0.1:1/packages/p" + juce::String (i) + ".zip", {}));

        const auto cache = data.getChildFile ("Cache/catalog.json");
        cache.getParentDirectory().createDirectory();
        cache.replaceWithText (catalogueOf (items));

        std::vector<double> listTimes, catTimes;
        long peakKiB = 0;

        // The two programs alternate, so a slow spell of the machine falls on both rather than on
        // one set of samples.
        for (int round = 0; round < 15; ++round)
        {
            const auto list = runProgram ({ app, "list", "--json" });
            const auto cat = runProgram ({ "/bin/cat", cache.getFullPathName().toStdString() });

            if (list.status != 0 || cat.status != 0)
            {
                std::cerr << "list --json or cat failed\n";
                return 1;
            }

            listTimes.push_back (list.seconds);
            catTimes.push_back (cat.seconds);
            // Memory keeps the worst of the rounds, while the times are reduced to their median.
            peakKiB = std::max (peakKiB, list.maxRssKiB);
        }

        const auto listMs = bench::median (listTimes) * 1000.0, catMs = bench::median (catTimes) * 1000.0;
        std::cout << "list --json of 1,000 products from the cache (" << (int) (cache.getSize() / 1024)
                  << " KiB; median of 15)\n"
                  << "  cat of the cache file: " << juce::String (catMs, 1) << " ms\n"
                  << "  list --json:           " << juce::String (listMs, 1) << " ms (" << juce::String (listMs / catMs, 1) << "x)\n"
                  << "  peak memory of list (max RSS): " << juce::String ((double) peakKiB / 1024.0, 1) << " MB (target < 30)\n";

        // The limit is 30720 KiB, and exactly that already misses it. The status is only
        // remembered here, so the install is still measured.
        if (peakKiB >= 30 * 1024)
            status = 2;
    }

    // --- install of a 512 MiB package: the command line against the window's flow.
    {
        const auto packages = home.getChildFile ("packages");
        const auto pkg = packages.getChildFile ("pkg");
        pkg.getChildFile ("Big.vst3/Contents").createDirectory();
        pkg.getChildFile ("Big.vst3/Contents/build.txt").replaceWithText ("1.0.0");
        // The line ending is given explicitly because a carriage return would become part of the
        // shell commands. The script copies the bundle to the .vst3 folder of HOME, where
        // rightlyInstalled looks for it.
        pkg.getChildFile ("install.sh").replaceWithText ("#!/bin/sh\nset -e\nhere=$(cd \"$(dirname \"$0\")\" && pwd)\n"
                                                         "mkdir -p \"$HOME/.vst3\"\nrm -rf \"$HOME/.vst3/Big.vst3\"\n"
                                                         "cp -R \"$here/Big.vst3\" \"$HOME/.vst3/\"\n",
                                                         false, false, "\n");

        // The package's bulk: random bytes beside the bundle, stored as they are.
        {
            // The stream must be closed before zip reads the file, which the end of this inner
            // block sees to.
            juce::MemoryBlock block (1024 * 1024);
            juce::Random (1).fillBitsRandomly (block.getData(), block.getSize());
            juce::FileOutputStream out (pkg.getChildFile ("data.bin"));

            for (int i = 0; i < 512; ++i)
                out.write (block.getData(), block.getSize());
        }

        if (! bench::shell ("cd '" + packages.getFullPathName() + "' && zip -q -0 -r Big-1.0.0.zip pkg && rm -rf pkg"))
        {
            std::cerr << "zip failed\n";
            return 1;
        }

        const auto zip = packages.getChildFile ("Big-1.0.0.zip");
        localstore::StoreServer store ("", packages.getFullPathName().toStdString());

        if (store.start() <= 0)
        {
            std::cerr << "The local store did not start.\n";
            return 1;
        }

        const auto item = product ("big", "Big", "1.0.0", juce::String (store.baseUrl()) + "/packages/Big-1.0.0.zip", quiapp::sha256Of (zip));
        store.setCatalogue (catalogueOf ({ item }).toStdString());
        // Replaces the closed port, and must come before the view is constructed and the command
        // is run, as both are to find this store.
        data.getChildFile ("server.txt").replaceWithText (store.baseUrl());

        const auto vst3 = home.getChildFile (".vst3");
        const auto installed = data.getChildFile ("Installed");
        // Puts both flows back to a first install by removing the bundle and the app's record of
        // it, then flushes pending writes so that the next timing does not pay for them.
        const auto settle = [&] {
            vst3.deleteRecursively();
            installed.deleteRecursively();
            bench::shell ("sync");
        };
        // Checks the copied bundle and the recorded version, so an install that did half the work
        // does not count.
        const auto rightlyInstalled = [&] {
            return vst3.getChildFile ("Big.vst3/Contents/build.txt").existsAsFile()
                   && installed.getChildFile ("big.txt").loadFileAsString() == "1.0.0";
        };

        // The rounds take turns inside the message loop, as the window's installs run in it.
        struct Rounds final : public juce::Timer
        {
            std::function<void()> startRound;
            std::function<bool()> roundEnded;
            // Counts down before a round starts: the ticks that find the previous round over take
            // it to 2, 1 and 0 and start three rounds, and the next takes it to -1 and stops the
            // loop.
            int left = 3;

            void timerCallback() override
            {
                // Call this once per tick: besides answering, roundEnded records the window's time
                // and clears started.
                if (! roundEnded())
                    return;

                if (--left < 0 || failed)
                {
                    stopTimer();
                    juce::MessageManager::getInstance()->stopDispatchLoop();
                    return;
                }

                startRound();
            }

            // Set by either callback; the loop then ends at the next check instead of starting
            // another round.
            bool failed = false;
        } rounds;

        quiapp::AppView view;
        double bestCli = 1.0e9, bestWindow = 1.0e9, windowStart = 0.0;
        bool started = false;

        // The command's install blocks the message loop until the child exits. The window's
        // install is then started from the same callback, and later ticks watch for its end.
        rounds.startRound = [&] {
            settle();
            const auto cli = runProgram ({ app, "install", "big" });

            if (cli.status != 0 || ! rightlyInstalled())
            {
                std::cerr << "The command line's install failed.\n";
                rounds.failed = true;
                return;
            }

            bestCli = std::min (bestCli, cli.seconds);
            settle();
            // Taken after settle, so the clean-up and the sync are not charged to the window.
            windowStart = juce::Time::getMillisecondCounterHiRes();
            view.install (view.indexOf ("big"));
            started = true;
        };

        rounds.roundEnded = [&] {
            if (! started)
                return view.indexOf ("big") >= 0; // the store's catalogue has arrived: the first round may start

            // A hidden progress bar means the install is over, not that it worked; the files are
            // checked below.
            if (view.progressBar.isVisible())
                return false;

            // The end is noticed by polling, so this time can include a wait of about one 5 ms
            // tick, little beside copying 512 MiB.
            bestWindow = std::min (bestWindow, (juce::Time::getMillisecondCounterHiRes() - windowStart) / 1000.0);

            if (! rightlyInstalled())
            {
                std::cerr << "The window's install failed: " << view.statusText << "\n";
                rounds.failed = true;
            }

            started = false;
            return true;
        };

        rounds.startTimer (5);
        // Blocks here until timerCallback stops the loop, after which both best times are final.
        juce::MessageManager::getInstance()->runDispatchLoop();

        if (rounds.failed)
            return 1;

        std::cout << "install of a 512 MiB package from the local store (best of 3)\n"
                  << "  the window's install flow: " << juce::String (bestWindow, 2) << " s\n"
                  << "  quillane-audio install:    " << juce::String (bestCli, 2) << " s\n"
                  << "  time ratio (command line / window): " << juce::String (bestCli / bestWindow, 2) << " (target about 1.0)\n";

        store.stop();
    }

    home.deleteRecursively();
    return status;
}
