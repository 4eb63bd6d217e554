#include "install/InstallerRunner.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using installtest::writeFile;
using installtest::writeZip;

namespace
{
class InstallerRunner : public testing::Test
{
protected:
    testsupport::TempHome home;
    juce::File work = home.home().getChildFile ("Downloads");

    juce::File script (const juce::String& name, const juce::String& body)
    {
        const auto file = work.getChildFile (name);
        writeFile (file, body);
        return file;
    }

    juce::String homeText (const char* name) const
    {
        return home.home().getChildFile (name).loadFileAsString().trimEnd();
    }
};

bool processGone (int pid)
{
    // Gone, or a zombie waiting for whoever adopted it.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z");
}
} // namespace

TEST_F (InstallerRunner, RunsTheZipsInstallByItsFullPathInTheAppsFolderAndEnvironment)
{
    const auto zip = work.getChildFile ("Synth-1.2.zip");
    writeZip (zip, { { "pkg/install.sh",
                       "echo \"$0\" > \"$HOME/script\"\n"
                       "pwd > \"$HOME/folder\"\n"
                       "echo \"$QUILLANE_TEST_VALUE\" > \"$HOME/value\"\n" } });
    setenv ("QUILLANE_TEST_VALUE", "from the app", 1);

    EXPECT_EQ (quiapp::runInstaller (zip, work), "");
    unsetenv ("QUILLANE_TEST_VALUE");

    EXPECT_EQ (homeText ("script"), work.getChildFile ("Synth-1.2-unpacked/pkg/install.sh").getFullPathName());
    EXPECT_EQ (homeText ("folder"), juce::File::getCurrentWorkingDirectory().getFullPathName());
    EXPECT_EQ (homeText ("value"), "from the app");
}

TEST_F (InstallerRunner, AZipWithoutInstallerIsRefusedAndItsFolderStays)
{
    const auto zip = work.getChildFile ("Synth-1.2.zip");
    writeZip (zip, { { "setup.sh", "exit 0\n" } });

    EXPECT_EQ (quiapp::runInstaller (zip, work), "The download has no installer for this system.");
    EXPECT_TRUE (work.getChildFile ("Synth-1.2-unpacked/setup.sh").existsAsFile());
}

TEST_F (InstallerRunner, APackageThatIsNoZipIsTheScript)
{
    EXPECT_EQ (quiapp::runInstaller (script ("prod-7.bin", "echo ran > \"$HOME/ran\"\n"), work), "");
    EXPECT_EQ (homeText ("ran"), "ran");
}

TEST_F (InstallerRunner, FailuresCarryTheEndOfTheOutput)
{
    juce::String thousand;

    for (int i = 0; i < 100; ++i)
        thousand << juce::String (i).paddedLeft ('0', 9) << "|";

    const std::pair<const char*, juce::String> cases[] = {
        { "i=0; while [ $i -lt 100 ]; do printf '%09d|' $i; i=$((i+1)); done; exit 2\n", thousand.getLastCharacters (400) },
        { "echo 'Could not copy the bundle.'\nexit 1\n", "Could not copy the bundle." },
        { "echo to out\necho to err >&2\nexit 3\n", "to out\nto err" },
        { "printf '\\n  caf\\303\\251 \\n\\n'\nexit 1\n", juce::String::fromUTF8 ("caf\xc3\xa9") },
    };

    for (const auto& [body, tail] : cases)
    {
        SCOPED_TRACE (body);
        EXPECT_EQ (quiapp::runInstaller (script ("install.sh", body), work), "The installer failed:\n" + tail);
    }
}

TEST_F (InstallerRunner, AScriptEndedByASignalFails)
{
    EXPECT_EQ (quiapp::runInstaller (script ("install.sh", "echo started\nkill -9 $$\n"), work),
               "The installer was stopped before it finished.");
}

TEST_F (InstallerRunner, TheWaitStartsOnlyWhenTheScriptHasClosedItsOutput)
{
    // Prints for three times the wait and succeeds: no limit counts from the start.
    EXPECT_EQ (quiapp::runInstaller (script ("install.sh", "i=0; while [ $i -lt 9 ]; do echo copying $i; sleep 0.1; i=$((i+1)); done\n"), work, 300), "");

    // Closes its output, leaves a helper behind and goes on: ended after the wait, with the helper.
    const auto started = juce::Time::getMillisecondCounter();
    const auto result = quiapp::runInstaller (script ("install.sh", "sleep 30 >/dev/null 2>&1 &\n"
                                                                    "echo $! > \"$HOME/helper\"\n"
                                                                    "exec >/dev/null 2>&1\n"
                                                                    "sleep 30\n"),
                                              work, 300);

    EXPECT_EQ (result, "The installer did not finish in time.");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);

    const auto helper = homeText ("helper").getIntValue();
    ASSERT_GT (helper, 0);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return processGone (helper); }, 2000));
}

TEST_F (InstallerRunner, AScriptThatReadsItsInputGetsNothingToWaitFor)
{
    // The app's own input is a pipe that never delivers anything, as a terminal nobody types into.
    int never[2];
    ASSERT_EQ (::pipe (never), 0);
    const auto savedInput = ::dup (STDIN_FILENO);
    ::dup2 (never[0], STDIN_FILENO);

    const auto result = quiapp::runInstaller (script ("install.sh", "if read answer; then echo \"got $answer\"; else echo none; fi > \"$HOME/input\"\n"), work);

    ::dup2 (savedInput, STDIN_FILENO);
    ::close (savedInput);
    ::close (never[0]);
    ::close (never[1]);

    EXPECT_EQ (result, "");
    EXPECT_EQ (homeText ("input"), "none");
}

TEST_F (InstallerRunner, AJobAskedToStopEndsTheWholeGroupEvenWhenItIgnoresTerm)
{
    const auto installer = script ("install.sh", "trap '' TERM\n"
                                                 "sh -c 'trap \"\" TERM; sleep 30' >/dev/null 2>&1 &\n"
                                                 "echo $! > \"$HOME/helper\"\n"
                                                 "sleep 30\n");
    juce::ThreadPool pool (1);
    juce::String result = "not finished";

    pool.addJob ([&] { result = quiapp::runInstaller (installer, work); });
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return homeText ("helper").getIntValue() > 0; }, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1500u);
    EXPECT_EQ (result, "Cancelled.");
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return processGone (homeText ("helper").getIntValue()); }, 2000));
}

TEST_F (InstallerRunner, ABackgroundHelperHoldingTheOutputDoesNotHoldTheInstall)
{
    const auto started = juce::Time::getMillisecondCounter();

    EXPECT_EQ (quiapp::runInstaller (script ("install.sh", "sleep 5 &\necho done\n"), work), "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
}
