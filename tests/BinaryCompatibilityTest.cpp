/*
 * Fills a temporary folder with ELF fixtures laid out like plug-in packages and compares the text
 * that quiapp::checkBinaries returns. An empty text means there is no objection; otherwise it
 * gives the reason for refusing the package. Some tests run the check inside a thread pool job,
 * where it can be asked to stop, and others call it directly, in part with an altered description
 * of the system. Expected texts include this computer's processor and C library version, so they
 * are put together at run time.
 */
#include "install/BinaryCompatibility.h"
#include "InstallTestSupport.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gnu/libc-version.h>
#include <regex>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

using installtest::elfFixtures;

namespace
{
// The structure starts zeroed, so the name is an empty string if uname() fails.
std::string machineName()
{
    utsname names {};
    ::uname (&names);
    return names.machine;
}

// Plain texts, so the table of cases passes them through exactly() before using them as patterns.
// The two C++ messages below are patterns already, because the newest version this computer's
// library offers is not known here.
const juce::String noBuild = "This plug-in has no build for this computer (" + juce::String (machineName()) + ").";
const juce::String newerC = "This plug-in needs a newer system (GNU C library 9.99; this computer has "
                            + juce::String (gnu_get_libc_version()) + ").";
const char* newerCxx = R"(This plug-in needs a newer system \(C\+\+ library GLIBCXX_9\.9\.99; this computer has GLIBCXX_3\.4\.[0-9]+\)\.)";
const char* newerCxxAbi = R"(This plug-in needs a newer system \(C\+\+ library CXXABI_9\.9; this computer has CXXABI_1\.3\.[0-9]+\)\.)";

// A regular expression that matches text and nothing else.
juce::String exactly (const juce::String& text)
{
    // Puts a backslash before each character with a special meaning: "(x86_64)." becomes
    // "\(x86_64\)\.". In the replacement, $& stands for the matched character.
    return std::regex_replace (text.toStdString(), std::regex (R"([().+*?\[\]{}|^$\\])"), R"(\$&)");
}

// The check as an install job runs it. One that does not end within a minute (a walk that never
// ends) is asked to stop, and must then end at once.
juce::String checkInAJob (const juce::File& folder, const quiapp::SystemLibraries& system = quiapp::thisSystem())
{
    juce::ThreadPool pool (1);
    juce::WaitableEvent done;
    juce::String result;

    // The job writes to locals of this function, so it must have ended before they go. That is why
    // a timeout asks it to stop and waits for it.
    pool.addJob ([&] {
        result = quiapp::checkBinaries (folder, system);
        done.signal();
    });

    if (! done.wait (60000))
    {
        ADD_FAILURE() << "the check has not ended after a minute";
        EXPECT_TRUE (pool.removeAllJobs (true, 1000)) << "the check did not answer the stop";
    }

    return result;
}

// Works on its own copy and overwrites only the two bytes of the processor field, so everything
// else, including the library versions needed, stays the same. The text must be at least as long
// as an ELF header.
std::string withMachine (std::string elf, int machine)
{
    const auto value = (uint16_t) machine;
    std::memcpy (&elf[offsetof (Elf64_Ehdr, e_machine)], &value, sizeof (value));
    return elf;
}

class BinaryCompatibility : public testing::Test
{
protected:
    // This only picks an unused name and creates nothing; put() makes the folders it needs.
    juce::File folder = juce::File::createTempFile ("binaries");

    void SetUp() override
    {
        // An empty fixture could make a case pass for the wrong reason, so the test body is
        // skipped if one is missing.
        const auto& f = elfFixtures();
        ASSERT_FALSE (f.runsHere.empty() || f.otherProcessor.empty() || f.needsGlibc.empty() || f.needsCxx.empty() || f.needsCxxAbi.empty()
                      || f.needsOldGlibc.empty() || f.weakNeed.empty() || f.loopingChain.empty() || f.otherClass.empty())
            << "the fixtures need cc and c++";
    }

    // With false, links are removed but not followed, so their targets outside the folder survive.
    void TearDown() override { folder.deleteRecursively (false); }

    void put (const juce::String& path, const std::string& bytes) const
    {
        const auto file = folder.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.data(), bytes.size());
    }
};
} // namespace

TEST_F (BinaryCompatibility, ThisComputerIsDescribedByItsOwnProcessorAndLibraries)
{
    const auto& system = quiapp::thisSystem();

    EXPECT_EQ (system.machineName, juce::String (machineName()));
    // Zero stands for a processor without a known ELF number, which switches the processor check
    // off.
    EXPECT_NE (system.elfMachine, 0);
    EXPECT_EQ (system.glibcVersion, juce::String (gnu_get_libc_version()));

    // The fixture needs GLIBCXX_3.4.21 and links here, so the library defines at least that.
    for (const auto* version : { "GLIBCXX_3.4", "GLIBCXX_3.4.21", "CXXABI_1.3" })
        EXPECT_TRUE (system.cxxVersions.contains (version)) << version;

    // A library's version table also lists its own file name as the base entry, which must not be
    // taken for a version.
    EXPECT_FALSE (system.cxxVersions.contains ("libstdc++.so.6"));
}

TEST_F (BinaryCompatibility, RefusesWhatCannotRunHereAndPassesTheRest)
{
    const auto& f = elfFixtures();
    const auto here = "Synth.vst3/Contents/" + juce::String (machineName()) + "-linux/Synth.so";
    const juce::String other = "Synth.vst3/Contents/other-linux/Synth.so";
    // Carries the need for GLIBC_9.99 but another processor's number, to show that the needs of
    // binaries that would not run here are not counted.
    const auto otherNeedsGlibc = withMachine (f.needsGlibc, installtest::otherElfMachine());

    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::String, std::string>> files;
        juce::String result; // a regular expression
        std::vector<std::pair<juce::String, juce::String>> links = {}; // path, target
    };

    // Each bundle needs at least one build for this processor, and builds for others beside it do
    // no harm. A foreign binary outside any bundle is ignored. Library needs count for every
    // binary that would run here, whatever its file name, unless the need is marked weak.
    const Case cases[] = {
        { "scripts and presets", { { "install.sh", "#!/bin/sh\n" }, { "Presets/a.preset", "gain=1" } }, "" },
        { "a build for here", { { here, f.runsHere } }, "" },
        { "another processor only", { { other, f.otherProcessor }, { "install.sh", "" } }, exactly (noBuild) },
        { "builds for here and another processor", { { here, f.runsHere }, { other, f.otherProcessor } }, "" },
        { "a second bundle without a build for here",
          { { here, f.runsHere }, { "More/Echo.vst3/Contents/x86-linux/Echo.so", f.otherProcessor } },
          exactly (noBuild) },
        { "another processor's binary outside any bundle", { { here, f.runsHere }, { "tools/helper", f.otherProcessor } }, "" },
        { "needs GLIBC_9.99", { { here, f.needsGlibc } }, exactly (newerC) },
        { "needs GLIBC_9.99 under a name that does not look like a binary",
          { { here, f.runsHere }, { "docs/readme.txt", f.needsGlibc } },
          exactly (newerC) },
        { "another processor's binary needs GLIBC_9.99 beside a build for here", { { here, f.runsHere }, { other, otherNeedsGlibc } }, "" },
        { "needs GLIBCXX_9.9.99", { { here, f.needsCxx } }, newerCxx },
        { "needs CXXABI_9.9", { { here, f.needsCxxAbi } }, newerCxxAbi },
        // 2.7 comes after 2.36 as text, not as a version.
        { "needs GLIBC_2.7", { { here, f.needsOldGlibc } }, "" },
        { "a weak need for GLIBC_9.99", { { here, f.weakNeed } }, "" },
        { "a version-needs chain that loops on its first entry", { { here, f.loopingChain } }, exactly (newerC) },
        { "a 32-bit build for this processor only", { { here, f.otherClass } }, exactly (noBuild) },
        { "a build for here that is a link inside the package, beside one for another processor",
          { { "lib/Zeta.so", f.runsHere }, { other, f.otherProcessor } },
          "",
          { { here, "../../../lib/Zeta.so" } } },
        { "a link inside the package to a build for another processor",
          { { "lib/Zeta.so", f.otherProcessor } },
          exactly (noBuild),
          { { here, "../../../lib/Zeta.so" } } },
        { "a .clap for another processor only", { { "Zeta.clap", f.otherProcessor } }, exactly (noBuild) },
        { "a .clap for here beside one for another processor",
          { { "x86_64/Zeta.clap", f.runsHere }, { "aarch64/Zeta.clap", f.otherProcessor } },
          "" },
        { "a .clap for here that needs GLIBC_9.99", { { "Zeta.clap", f.needsGlibc } }, exactly (newerC) },
        { "an .lv2 bundle for another processor only",
          { { "Zeta.lv2/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> ." }, { "Zeta.lv2/zeta.so", f.otherProcessor } },
          exactly (noBuild) },
        { "an .lv2 bundle per processor", { { "x86_64/Zeta.lv2/zeta.so", f.runsHere }, { "aarch64/Zeta.lv2/zeta.so", f.otherProcessor } }, "" },
        { "an .lv2 bundle with a build for here among others",
          { { "Zeta.lv2/lib/zeta-aarch64.so", f.otherProcessor }, { "Zeta.lv2/lib/zeta-x86_64.so", f.runsHere } },
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively (false);
        folder.createDirectory();

        for (const auto& [path, bytes] : c.files)
            put (path, bytes);

        // Link targets are stored as written and resolved from the link's own folder. From
        // Synth.vst3/Contents/<name>-linux, three steps up lead to the package folder, so
        // ../../../lib/Zeta.so stays inside it.
        for (const auto& [path, target] : c.links)
        {
            folder.getChildFile (path).getParentDirectory().createDirectory();
            std::filesystem::create_symlink (target.toStdString(), folder.getChildFile (path).getFullPathName().toStdString());
        }

        const auto result = checkInAJob (folder).toStdString();
        // regex_match has to cover the whole text, so an empty pattern accepts only an empty
        // result.
        EXPECT_TRUE (std::regex_match (result, std::regex (c.result.toStdString()))) << result;
    }
}

TEST_F (BinaryCompatibility, PlugInFoldersAndBundlesAreCheckedAsTheyAreLaidOut)
{
    const auto& f = elfFixtures();
    put (".vst3/Synth.vst3/Contents/x86_64-linux/Synth.so", f.runsHere);
    put (".clap/Synth.clap", f.runsHere);
    put (".lv2/Synth.lv2/synth.so", f.runsHere);
    put (".clap/Echo.clap", f.otherProcessor);
    put (".lv2/Echo.lv2/echo.so", f.otherProcessor);

    // A folder such as .lv2 has a bundle's ending as its name but must not be taken for one
    // bundle. If it were, the good Synth build would cover for Echo and the result would be empty.
    EXPECT_EQ (checkInAJob (folder.getChildFile (".vst3")), "");
    EXPECT_EQ (checkInAJob (folder.getChildFile (".vst3/Synth.vst3")), "");
    EXPECT_EQ (checkInAJob (folder.getChildFile (".clap")), noBuild);
    EXPECT_EQ (checkInAJob (folder.getChildFile (".lv2")), noBuild);
    EXPECT_EQ (checkInAJob (folder.getChildFile (".lv2/Synth.lv2")), "");
    EXPECT_EQ (checkInAJob (folder.getChildFile (".lv2/Echo.lv2")), noBuild);

    // A bundle checked by itself: its builds for another processor only.
    put ("Echo.vst3/Contents/aarch64-linux/Echo.so", f.otherProcessor);
    EXPECT_EQ (checkInAJob (folder.getChildFile ("Echo.vst3")), noBuild);
}

TEST_F (BinaryCompatibility, AJobAskedToStopEndsTheCheckWithoutAVerdict)
{
    // Each of these bundles would be refused for GLIBC_9.99, so a check that ignored the stop
    // would return that message.
    for (int i = 0; i < 20; ++i)
        put ("Synth" + juce::String (i) + ".vst3/Contents/x86_64-linux/Synth.so", elfFixtures().needsGlibc);

    juce::ThreadPool pool (1);
    juce::String result = "not run";
    juce::WaitableEvent done;

    pool.addJob ([&] {
        // The job raises its own stop flag before the check begins, so the result does not depend
        // on timing.
        juce::ThreadPoolJob::getCurrentThreadPoolJob()->signalJobShouldExit();
        result = quiapp::checkBinaries (folder);
        done.signal();
    });

    ASSERT_TRUE (done.wait (60000));
    EXPECT_EQ (result, "Cancelled.");
}

TEST_F (BinaryCompatibility, TheHighestMissingVersionIsNamedAgainstWhatTheSystemHas)
{
    // A system older than the fixtures: std::string's GLIBCXX_3.4.21 is beyond it.
    const auto old = [] {
        auto s = quiapp::thisSystem();
        // Compared as text, 3.4.9 would rank above 3.4.10. The message must name 3.4.10 as what
        // this system has.
        s.cxxVersions = { "GLIBCXX_3.4", "GLIBCXX_3.4.9", "GLIBCXX_3.4.10", "CXXABI_1.3" };
        return s;
    }();

    put ("Synth.vst3/Contents/any-linux/Synth.so", elfFixtures().needsCxx);
    put ("lib/libother.so", elfFixtures().runsHere);
    EXPECT_EQ (quiapp::checkBinaries (folder, old), "This plug-in needs a newer system (C++ library GLIBCXX_9.9.99; this computer has GLIBCXX_3.4.10).");

    // C comes first, with the highest version any binary needs.
    auto older = old;
    // Synth.so still lacks its C++ version, yet the message is about the C library. With 2.0 other
    // fixtures may fall short too, but 9.99 is the highest need and is the one named.
    older.glibcVersion = "2.0";
    put ("lib/libneeds.so", elfFixtures().needsGlibc);
    EXPECT_EQ (quiapp::checkBinaries (folder, older), newerC.replace (gnu_get_libc_version(), "2.0"));
}

TEST_F (BinaryCompatibility, WhatTheSystemCannotTellIsNotHeldAgainstAPackage)
{
    put ("Synth.vst3/Contents/x86_64-linux/Synth.so", elfFixtures().needsCxx);
    put ("Echo.vst3/Contents/other-linux/Echo.so", elfFixtures().otherProcessor);

    // No libstdc++ found, and a processor without a known ELF number.
    auto unknown = quiapp::thisSystem();
    // An empty version list switches the C++ check off, and the zero below does the same for the
    // processor check. With either one left on, one of the two files would be refused.
    unknown.cxxVersions.clear();
    unknown.elfMachine = 0;
    EXPECT_EQ (quiapp::checkBinaries (folder, unknown), "");
}

TEST_F (BinaryCompatibility, LinksAndPipesAreNotReadAndDoNotEndTheWalk)
{
    const auto outside = juce::File::createTempFile ("outside");
    const auto bundle = outside.getChildFile ("Synth.vst3/Contents/x86_64-linux");
    bundle.createDirectory();
    bundle.getChildFile ("Synth.so").replaceWithData (elfFixtures().needsGlibc.data(), elfFixtures().needsGlibc.size());
    outside.getChildFile ("other.so").replaceWithData (elfFixtures().otherProcessor.data(), elfFixtures().otherProcessor.size());

    folder.createDirectory();
    namespace fs = std::filesystem;
    const fs::path in (folder.getFullPathName().toStdString()), out (outside.getFullPathName().toStdString());
    // The targets lie outside the package and would each lead to a refusal if read, so the empty
    // result shows that they were not. Links whose targets are inside the package do count, as the
    // table of cases shows.
    fs::create_directory_symlink (out / "Synth.vst3", in / "Synth.vst3");
    fs::create_directories (in / "Echo.vst3/Contents/x86_64-linux");
    fs::create_symlink (out / "Synth.vst3/Contents/x86_64-linux/Synth.so", in / "Echo.vst3/Contents/x86_64-linux/Echo.so");
    fs::create_symlink (out / "other.so", in / "Echo.vst3/Contents/x86_64-linux/Other.so");
    ASSERT_EQ (::mkfifo ((in / "pipe.so").c_str(), 0644), 0);

    // A pipe nobody writes to would hold the check forever if it were opened to wait for a writer.
    auto check = std::async (std::launch::async, [&] { return quiapp::checkBinaries (folder); });

    if (check.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        // Opening and closing the writing end releases a reader stuck on the pipe; otherwise get()
        // below would never return. O_NONBLOCK keeps this open from waiting itself when there is
        // no reader.
        ADD_FAILURE() << "the check waits on the pipe";
        ::close (::open ((in / "pipe.so").c_str(), O_WRONLY | O_NONBLOCK));
    }

    EXPECT_EQ (check.get(), "");
    // The next check runs directly, without a time limit, so the pipe is taken away first.
    fs::remove (in / "pipe.so");

    // Links that lead nowhere, however many, do not end the walk before the binary that counts.
    for (int i = 0; i < 50; ++i)
        fs::create_symlink (in / ("missing" + std::to_string (i)), in / ("dangling" + std::to_string (i)));

    put ("lib/libneeds.so", elfFixtures().needsGlibc);
    EXPECT_EQ (quiapp::checkBinaries (folder), newerC);
    outside.deleteRecursively (false);
}
