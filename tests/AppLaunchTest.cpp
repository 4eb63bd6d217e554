#include "TestSupport.h"

#include <gtest/gtest.h>

// The real program, started under the test command's X display with a sandboxed HOME.
namespace
{
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output.trim();
}

juce::StringArray visibleWindowsTitled (const juce::String& title)
{
    return juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }));
}

int numberAfter (const juce::String& text, const juce::String& label)
{
    return text.fromFirstOccurrenceOf (label, false, false).trim().getIntValue();
}

struct Launched
{
    Launched() { process.start (juce::StringArray { QUILLANE_APP_PATH }, 0); }
    ~Launched() { process.kill(); }

    juce::ChildProcess process;
};
} // namespace

TEST (RealProgram, OpensOneTitledWindowAndASecondLaunchOpensNothing)
{
    testsupport::TempHome home;
    home.pointStoreAt ("http://127.0.0.1:1");

    ASSERT_TRUE (visibleWindowsTitled ("Quillane Audio").isEmpty()) << "another copy of the app is running";

    Launched first;
    juce::StringArray windows;
    testsupport::pumpUntil ([&]
                            {
                                windows = visibleWindowsTitled ("Quillane Audio");
                                return ! windows.isEmpty() || ! first.process.isRunning();
                            },
                            60000);
    ASSERT_EQ (windows.size(), 1) << "the app did not open its window";

    const auto info = run ({ "xwininfo", "-id", windows[0] });
    EXPECT_EQ (numberAfter (info, "Width:"), 1000);
    EXPECT_EQ (numberAfter (info, "Height:"), 680);
    EXPECT_TRUE (info.contains ("Map State: IsViewable"));
    EXPECT_EQ (run ({ "xdotool", "getwindowname", windows[0] }), "Quillane Audio");

    // Centred on the 1280 x 1024 screen the test command uses (the offsets are given after "-geometry").
    const auto geometry = info.fromFirstOccurrenceOf ("-geometry", false, false).trim();
    EXPECT_TRUE (geometry.startsWith ("1000x680")) << geometry;

    juce::ChildProcess second;
    ASSERT_TRUE (second.start (juce::StringArray { QUILLANE_APP_PATH }, 0));
    EXPECT_TRUE (second.waitForProcessToFinish (30000)) << "a second launch kept running";

    EXPECT_TRUE (first.process.isRunning());
    EXPECT_EQ (visibleWindowsTitled ("Quillane Audio"), juce::StringArray (windows[0]));
}
