#include "TestSupport.h"
#include "app/ChildCommand.h"
#include "app/SingleInstance.h"

#include <gtest/gtest.h>

// The real program, started under the test command's X display with a sandboxed HOME.
namespace
{
// Runs a command and returns what it printed.
juce::String run (const juce::StringArray& command)
{
    return quiapp::runChildCommand (command, 10000, true).output.trim();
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

TEST (RealProgram, OpensOneTitledWindowAndALaterLaunchOpensNothing)
{
    testsupport::TempHome home;
    home.pointStoreAt ("http://127.0.0.1:1");

    ASSERT_TRUE (visibleWindowsTitled ("Quillane Audio").isEmpty()) << "another copy of the app is running";

    // While another copy of the app runs for this user with the same runtime folder (say another
    // test run by hand), a launch ends at once without a window, so try again a while.
    std::unique_ptr<Launched> first;
    juce::StringArray windows;

    for (int attempt = 0; attempt < 30 && windows.isEmpty(); ++attempt)
    {
        first = std::make_unique<Launched>();
        testsupport::pumpUntil ([&] {
            windows = visibleWindowsTitled ("Quillane Audio");
            return ! windows.isEmpty() || ! first->process.isRunning();
        },
                                60000);

        if (windows.isEmpty())
            testsupport::pump (2000);
    }

    ASSERT_EQ (windows.size(), 1) << "the app did not open its window";

    const auto info = run ({ "xwininfo", "-id", windows[0] });
    EXPECT_EQ (numberAfter (info, "Width:"), 1000) << info;
    EXPECT_EQ (numberAfter (info, "Height:"), 680);
    EXPECT_TRUE (info.contains ("Map State: IsViewable"));
    EXPECT_EQ (run ({ "xdotool", "getwindowname", windows[0] }), "Quillane Audio");

    // Centred on the screen, and carrying the embedded icon (width and height lead the property).
    const auto screen = run ({ "xwininfo", "-root" });
    const auto expectedGeometry = juce::String ("1000x680+") + juce::String ((numberAfter (screen, "Width:") - 1000) / 2)
                                  + "+" + juce::String ((numberAfter (screen, "Height:") - 680) / 2);
    EXPECT_EQ (info.fromFirstOccurrenceOf ("-geometry", false, false).trim(), expectedGeometry);

    // The icon follows the first frame.
    juce::String icon;
    testsupport::pumpUntil ([&] {
        icon = run ({ "xprop", "-id", windows[0], "-notype", "-f", "_NET_WM_ICON", "32c", " = $0, $1\n", "_NET_WM_ICON" });
        return icon == "_NET_WM_ICON = 256, 256";
    },
                            10000);
    EXPECT_EQ (icon, "_NET_WM_ICON = 256, 256");

    // A later launch ends without a window, also when the running copy's lock file was deleted.
    for (const bool lockDeleted : { false, true })
    {
        SCOPED_TRACE (lockDeleted ? "lock file deleted" : "second launch");

        if (lockDeleted)
        {
            ASSERT_TRUE (quiapp::instanceFolder().getChildFile ("quillane-audio.lock").deleteFile());
        }

        juce::ChildProcess later;
        ASSERT_TRUE (later.start (juce::StringArray { QUILLANE_APP_PATH }, 0));
        const bool laterEnded = later.waitForProcessToFinish (30000);

        if (! laterEnded)
            later.kill();

        EXPECT_TRUE (laterEnded) << "a later launch kept running";

        EXPECT_TRUE (first->process.isRunning());
        EXPECT_EQ (visibleWindowsTitled ("Quillane Audio"), juce::StringArray (windows[0]));
    }
}

TEST (RealProgram, LinksNoneOfTheLibrariesItOpensOnFirstUse)
{
    // Each of these would be loaded, with its own dependencies, at every start.
    const auto headers = run ({ "objdump", "-p", QUILLANE_APP_PATH });
    juce::StringArray needed;

    for (const auto& line : juce::StringArray::fromLines (headers))
        if (line.trim().startsWith ("NEEDED"))
            needed.add (line.fromFirstOccurrenceOf ("NEEDED", false, false).trim());

    ASSERT_FALSE (needed.isEmpty()) << headers;

    for (const auto* library : { "libcurl", "libarchive", "libcrypto", "libssl" })
        for (const auto& name : needed)
            EXPECT_FALSE (name.startsWith (library)) << name;
}
