/*
 * Feeds small shell scripts and hand-made zip archives to the installer code and checks what it
 * returns and what the scripts leave behind. A script records what it saw in files under $HOME,
 * which is the fixture's temporary home, and the test reads them once the call has returned. An
 * empty return string means success, and other text is the message for the user. The timing tests
 * compare long sleeps in the scripts with much shorter bounds, so a runner that waited for the
 * wrong thing would overrun them. Tests that alter the process itself, such as its environment or
 * standard input, undo that straight after the run.
 */
#include "install/InstallerRunner.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using installtest::writeFile;
using installtest::writeZip;

namespace
{
class InstallerRunner : public testing::Test
{
protected:
    // Must stay above work, whose initialiser asks it for the folder: members are built in the
    // order they are declared.
    testsupport::TempHome home;
    juce::File work = home.home().getChildFile ("Downloads");

    // The file gets the default mode 0644 and the bodies have no interpreter line, so these tests
    // also need the runner to hand the script to a shell rather than execute the file itself.
    juce::File script (const juce::String& name, const juce::String& body)
    {
        const auto file = work.getChildFile (name);
        writeFile (file, body);
        return file;
    }

    // Drops the newline that echo adds. A missing file reads as an empty string, so an empty
    // result also stands for a script that never ran.
    juce::String homeText (const char* name) const
    {
        return home.home().getChildFile (name).loadFileAsString().trimEnd();
    }
};

/** Runs the installer in a forked child whose controlling terminal is a fresh pseudo-terminal,
    as for an app started from a terminal, and returns its result; "stuck" when it has not ended
    within the time, after ending the child and the installer's group (whose leader wrote its
    pid to pidFile). */
juce::String runUnderTerminal (const juce::File& installer, const juce::File& work, const juce::File& pidFile)
{
    // The pipe carries the installer's result from the child back to the parent, because a forked
    // child changes only its own copy of a string.
    int master = -1, slave = -1, report[2];

    if (::openpty (&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe (report) != 0)
        return "no pseudo-terminal";

    // A separate process is needed because taking a new session and terminal would otherwise
    // change the test process itself. A freshly forked child also leads no process group yet,
    // which setsid requires.
    const auto child = ::fork();

    if (child == 0)
    {
        ::close (master);
        ::close (report[0]);

        // A session led by this process, with the terminal as its controlling one and in front.
        const auto hasTerminal = ::setsid() >= 0 && ::ioctl (slave, TIOCSCTTY, 0) == 0 && ::tcsetpgrp (slave, ::getpgrp()) == 0;

        // Input, output and errors all point at the terminal, so the installer would inherit it
        // unless the runner replaces them.
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2 (slave, fd);

        const auto result = hasTerminal ? quiapp::runInstaller (installer, work).toStdString() : std::string ("no controlling terminal");
        // _exit leaves out the exit handlers and static destructors that the child copied from the
        // test process.
        [[maybe_unused]] const auto written = ::write (report[1], result.data(), result.size());
        ::_exit (0);
    }

    ::close (slave);
    ::close (report[1]);

    // The parent has just closed its own copy of the write end. While that stayed open, the read
    // below could not see the end of the data after the child exits.
    std::string result;
    bool ended = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    for (char buffer[1024]; juce::Time::getMillisecondCounter() < deadline;)
    {
        // Waiting in slices of 100 ms brings the loop back to its deadline check even when the
        // child sends nothing.
        pollfd p { report[0], POLLIN, 0 };

        if (::poll (&p, 1, 100) <= 0)
            continue;

        const auto got = ::read (report[0], buffer, sizeof (buffer));

        // Zero is the end of the data, reached when the write end is closed by the child's exit.
        // The flag is needed because an empty result is a success and can't by itself be told from
        // silence.
        if (got <= 0)
        {
            ended = true;
            break;
        }

        result.append (buffer, (size_t) got);
    }

    if (! ended)
    {
        // A negative pid signals the whole process group. The check for a positive number matters:
        // a missing pid file reads as 0, and kill with 0 would hit the test's own group.
        if (const auto pid = pidFile.loadFileAsString().getIntValue(); pid > 0)
            ::kill (-pid, SIGKILL);

        ::kill (child, SIGKILL);
    }

    // By now the child has either closed its pipe on the way out or been killed, so this wait
    // collects it instead of blocking for good.
    int status = 0;
    ::waitpid (child, &status, 0);
    ::close (report[0]);
    ::close (master);

    return ended ? juce::String::fromUTF8 (result.data(), (int) result.size()) : juce::String ("stuck");
}

bool processGone (int pid)
{
    // Gone, or a zombie waiting for whoever adopted it.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The state letter follows the command name, which stands in parentheses and may contain some
    // itself, hence the search for the last one. For "812 (sh) Z 1" the rest is " Z 1", which
    // starts with Z once trimmed.
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z");
}
} // namespace

TEST_F (InstallerRunner, RunsTheZipsInstallByItsFullPathInTheAppsFolderAndEnvironment)
{
    const auto zip = work.getChildFile ("Synth-1.2.zip");
    // The script records its own path, its working directory and an inherited variable, one file
    // for each, to be compared below.
    writeZip (zip, { { "pkg/install.sh",
                       "echo \"$0\" > \"$HOME/script\"\n"
                       "pwd > \"$HOME/folder\"\n"
                       "echo \"$QUILLANE_TEST_VALUE\" > \"$HOME/value\"\n" } });
    setenv ("QUILLANE_TEST_VALUE", "from the app", 1);

    EXPECT_EQ (quiapp::runInstaller (zip, work), "");
    unsetenv ("QUILLANE_TEST_VALUE");

    // The folder takes the archive's name without its last extension, so "Synth-1.2.zip" keeps the
    // ".2" and becomes "Synth-1.2-unpacked".
    EXPECT_EQ (homeText ("script"), work.getChildFile ("Synth-1.2-unpacked/pkg/install.sh").getFullPathName());
    EXPECT_EQ (homeText ("folder"), juce::File::getCurrentWorkingDirectory().getFullPathName());
    EXPECT_EQ (homeText ("value"), "from the app");
}

TEST_F (InstallerRunner, AZipWithoutInstallerIsRefusedAndItsFolderStays)
{
    const auto zip = work.getChildFile ("Synth-1.2.zip");
    writeZip (zip, { { "setup.sh", "exit 0\n" } });

    // The refusal comes after unpacking: the archive is valid, but a script called setup.sh does
    // not count as an installer.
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

    // Builds what the first script prints: 100 pieces of ten characters, from "000000000|" to
    // "000000099|". Of these 1000 characters the message keeps the last 400, so it starts at
    // "000000060|".
    for (int i = 0; i < 100; ++i)
        thousand << juce::String (i).paddedLeft ('0', 9) << "|";

    // The other cases show that short output is kept whole, that both output streams end up in one
    // text in the order written, and that blank space around it is trimmed. The octal bytes 303
    // 251 are one accented letter in UTF-8, so the output must be decoded as such.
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
    // The shell kills itself, so there is no exit code to report. The message differs from that of
    // a failed script and leaves out the output "started".
    EXPECT_EQ (quiapp::runInstaller (script ("install.sh", "echo started\nkill -9 $$\n"), work),
               "The installer was stopped before it finished.");
}

TEST_F (InstallerRunner, TheWaitStartsOnlyWhenTheScriptHasClosedItsOutput)
{
    // Prints for three times the wait and succeeds: no limit counts from the start.
    EXPECT_EQ (quiapp::runInstaller (script ("install.sh", "i=0; while [ $i -lt 9 ]; do echo copying $i; sleep 0.1; i=$((i+1)); done\n"), work, 300), "");

    // Closes its output, leaves a helper behind and goes on: ended after the wait, with the helper.
    const auto started = juce::Time::getMillisecondCounter();
    // The helper's output goes to /dev/null from the start and exec then redirects the script's
    // own, so nothing holds the runner's pipe any more and the 300 ms begin. Both sleeps would
    // last 30 s if nobody ended them.
    const auto result = quiapp::runInstaller (script ("install.sh", "sleep 30 >/dev/null 2>&1 &\n"
                                                                    "echo $! > \"$HOME/helper\"\n"
                                                                    "exec >/dev/null 2>&1\n"
                                                                    "sleep 30\n"),
                                              work, 300);

    EXPECT_EQ (result, "The installer did not finish in time.");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);

    const auto helper = homeText ("helper").getIntValue();
    // Without this check a missing pid would read as 0, and processGone would report success
    // because /proc has no entry for it.
    ASSERT_GT (helper, 0);
    EXPECT_TRUE (processGone (helper));
}

TEST_F (InstallerRunner, AScriptThatReadsItsInputGetsNothingToWaitFor)
{
    // The app's own input is a pipe that never delivers anything, as a terminal nobody types into.
    int never[2];
    // Both ends stay open during the run. If the write end were closed, an inherited input would
    // report its end at once and the test could not tell it from the empty input it expects.
    ASSERT_EQ (::pipe (never), 0);
    const auto savedInput = ::dup (STDIN_FILENO);
    ::dup2 (never[0], STDIN_FILENO);

    // read fails at the end of its input, so the script takes the else branch and records "none".
    // With the app's input inherited it would block here.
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
    // An ignored signal stays ignored in child processes, and the helper sets the trap for itself
    // as well. Only a signal that can't be ignored ends either of them before their 30 s are over.
    const auto installer = script ("install.sh", "trap '' TERM\n"
                                                 "sh -c 'trap \"\" TERM; sleep 30' >/dev/null 2>&1 &\n"
                                                 "echo $! > \"$HOME/helper\"\n"
                                                 "sleep 30\n");
    juce::ThreadPool pool (1);
    // Written by the worker and read only after removeAllJobs has waited for the job. The starting
    // text shows up if the job never got that far.
    juce::String result = "not finished";

    pool.addJob ([&] { result = quiapp::runInstaller (installer, work); });
    // The pid is written after the trap is set and the helper started, so the stop below can't
    // arrive while the script would still obey TERM.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return homeText ("helper").getIntValue() > 0; }, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    // Asks the running job to stop and waits up to 5 s for it; false would mean that the installer
    // call had not returned by then.
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1500u);
    EXPECT_EQ (result, "Cancelled.");
    // Killed is not yet gone: the stop is reported only once the helper has had its turn to die.
    EXPECT_TRUE (processGone (homeText ("helper").getIntValue())) << "the helper still ran when the stop was reported";
}

TEST_F (InstallerRunner, ABackgroundHelperHoldingTheOutputDoesNotHoldTheInstall)
{
    const auto started = juce::Time::getMillisecondCounter();

    // The helper inherits the script's output and keeps it open for 5 s. Returning within 3 s
    // therefore needs the end of the script itself to be noticed, not just the end of its output.
    EXPECT_EQ (quiapp::runInstaller (script ("install.sh", "sleep 5 &\necho done\n"), work), "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
}

TEST_F (InstallerRunner, AnInstallerHasNoTerminalEvenWhenTheAppHasOne)
{
    // As sudo does: ask the terminal. Without one the read fails at once instead of stopping
    // the script for good.
    const auto pidFile = home.home().getChildFile ("installer-pid");
    // The pid is written before the terminal is asked, so that runUnderTerminal can end the group
    // if the read hangs.
    const auto asks = "echo $$ > \"$HOME/installer-pid\"\n"
                      "read answer < /dev/tty";

    // In the first script "|| true" swallows the failed read and the script goes on. In the second
    // the read is the last command, so its failure becomes the exit status of the script.
    const std::pair<juce::String, juce::String> cases[] = {
        { juce::String (asks) + " || true\necho went on > \"$HOME/went-on\"\n", "" },
        { juce::String (asks) + "\n", "The installer failed:\n" },
    };

    for (const auto& [body, result] : cases)
    {
        SCOPED_TRACE (body);
        // A pid left from the case before could make a stuck run signal the wrong group, and an
        // old "went-on" would pass for a new one.
        pidFile.deleteFile();
        home.home().getChildFile ("went-on").deleteFile();

        const auto got = runUnderTerminal (script ("install.sh", body), work, pidFile);

        if (result.isEmpty())
        {
            EXPECT_EQ (got, "");
            EXPECT_EQ (homeText ("went-on"), "went on");
        }
        else
        {
            // The shell's own complaint about the terminal is the output here. Its wording depends
            // on the shell, so only the start of the message and the device's name are compared.
            EXPECT_TRUE (got.startsWith (result) && got.contains ("/dev/tty")) << got;
        }
    }
}

TEST_F (InstallerRunner, TheAppsOwnDescriptorsAreClosedInTheInstaller)
{
    // Held without close-on-exec, as a library's socket pair or file may be; far above the few
    // the shell opens for itself.
    int pair[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto file = ::open ("/dev/null", O_RDONLY);
    // F_DUPFD returns the lowest free descriptor at or above the given number and leaves
    // close-on-exec off in the copy. The numbers may thus be higher than 500, 600 and 700, and the
    // script is built from the ones returned.
    const int held[] = { ::fcntl (pair[0], F_DUPFD, 500), ::fcntl (pair[1], F_DUPFD, 600), ::fcntl (file, F_DUPFD, 700) };

    for (const auto fd : { pair[0], pair[1], file })
        ::close (fd);

    juce::String body;

    for (const auto fd : held)
    {
        ASSERT_GT (fd, 2);
        ASSERT_EQ (::fcntl (fd, F_GETFD) & FD_CLOEXEC, 0);
        // Adds the number to the file only if the script's own shell has that descriptor open.
        body << "[ -e /proc/$$/fd/" << fd << " ] && echo " << fd << " >> \"$HOME/seen\"\n";
    }

    // Shows that the script came this far, so that no numbers means none were open. It also ends
    // the script with status 0, where a last test that found nothing would end it with 1.
    body << "echo checked >> \"$HOME/seen\"\n";
    const auto result = quiapp::runInstaller (script ("install.sh", body), work);

    for (const auto fd : held)
        ::close (fd);

    EXPECT_EQ (result, "");
    EXPECT_EQ (homeText ("seen"), "checked");
}

TEST_F (InstallerRunner, AZipIsKnownByItsContentNotItsName)
{
    const std::string records = "echo \"$0\" > \"$HOME/ran\"\n";
    const auto zipOf = [&] (const juce::String& name) {
        const auto file = work.getChildFile (name);
        writeZip (file, { { "install.sh", records } });
        return file;
    };
    // An archive without entries has no file header at its start, only the closing record, yet it
    // must still be told from a script.
    const auto emptyZip = [&] (const juce::String& name) {
        const auto file = work.getChildFile (name);
        writeZip (file, {});
        return file;
    };

    struct Case
    {
        const char* what;
        // A function rather than a finished file, because the loop empties the work folder before
        // each case and the package has to be made after that.
        std::function<juce::File()> make;
        juce::String result;
        juce::String ranScript; // relative to work, or empty when nothing may run
    };

    // The content decides, except that a file named .zip without zip content is refused instead of
    // being run as a script. "PK=1" shares its first two bytes with a zip signature, so two bytes
    // are not enough to decide, and ":\n" is shorter than the four bytes of a signature. That last
    // script succeeds but records nothing.
    const Case cases[] = {
        { "a zip named .bin", [&] { return zipOf ("prod-7.bin"); }, "", "prod-7-unpacked/install.sh" },
        { "a zip without extension", [&] { return zipOf ("download"); }, "", "download-unpacked/install.sh" },
        { "a zip named .sh", [&] { return zipOf ("Synth.sh"); }, "", "Synth-unpacked/install.sh" },
        { "a zip named .ZIP", [&] { return zipOf ("Synth.ZIP"); }, "", "Synth-unpacked/install.sh" },
        { "an empty archive named .bin", [&] { return emptyZip ("empty.bin"); }, "The download is not a valid zip file.", "" },
        { "a script named .zip", [&] { return script ("script.zip", records); }, "The download is not a valid zip file.", "" },
        { "a script that starts with PK", [&] { return script ("pk.bin", "PK=1\n" + records); }, "", "pk.bin" },
        { "a script of two bytes", [&] { return script ("two.bin", ":\n"); }, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        work.deleteRecursively (false);
        home.home().getChildFile ("ran").deleteFile();

        EXPECT_EQ (quiapp::runInstaller (c.make(), work), c.result);
        EXPECT_EQ (homeText ("ran"), c.ranScript.isEmpty() ? juce::String() : work.getChildFile (c.ranScript).getFullPathName());
    }
}

TEST_F (InstallerRunner, TheShallowestInstallScriptRunsAndAmongEqualsTheFirstByPath)
{
    const auto folder = work.getChildFile ("layout");
    const auto outside = home.home().getChildFile ("outside");
    // A usable installer outside the package. The layouts with links lead to it, and it must not
    // be chosen through a linked folder or a linked file.
    writeFile (outside.getChildFile ("install.sh"), "exit 0\n");

    // Each layout is made in the order given, once as listed and once reversed, so that no
    // order the file system keeps can pick the right one by chance.
    const std::pair<std::vector<const char*>, const char*> layouts[] = {
        { { "docs/third-party/zlib/install.sh", "install.sh" }, "install.sh" },
        { { "zz/install.sh", "a/b/install.sh", "deep/er/install.sh" }, "zz/install.sh" },
        { { "b/install.sh", "a/install.sh", "a-b/install.sh", "B/install.sh", "a/a/install.sh" }, "B/install.sh" },
        { { "b/install.sh", "a/install.sh", "a-b/install.sh", "aa/install.sh" }, "a-b/install.sh" },
        { { "linked", "deep/er/install.sh" }, "deep/er/install.sh" },
        { { "a/install.sh -> outside", "b/install.sh" }, "b/install.sh" },
        { { "install.sh -> outside", "deep/install.sh" }, "deep/install.sh" },
        { { "install.sh/readme.txt", "x/install.sh" }, "x/install.sh" },
        { { "readme.txt", "bin/setup.sh" }, nullptr },
    };

    // Depth counts first, so "zz/install.sh" beats "a/b/install.sh". Equals are compared by the
    // bytes of the whole path: "B" comes before "a", and "a-b/install.sh" before "a/install.sh"
    // because "-" is lower than "/". Comparing folder names alone would put "a" first. A folder
    // that is itself called install.sh is no script.
    for (const auto& [paths, expected] : layouts)
    {
        for (const auto reversed : { false, true })
        {
            SCOPED_TRACE (juce::String (expected != nullptr ? expected : "none") + (reversed ? ", reversed" : ""));
            folder.deleteRecursively (false);
            folder.createDirectory();
            auto order = paths;

            if (reversed)
                std::reverse (order.begin(), order.end());

            for (auto* path : order)
            {
                // "x -> outside" is a link at x to the installer outside the package.
                if (juce::String (path) == "linked")
                    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile (path), true));
                else if (const auto at = folder.getChildFile (juce::String (path).upToFirstOccurrenceOf (" -> ", false, false)); juce::String (path).contains (" -> "))
                    ASSERT_TRUE (at.getParentDirectory().createDirectory() && outside.getChildFile ("install.sh").createSymbolicLink (at, true));
                else
                    writeFile (folder.getChildFile (path), "exit 0\n");
            }

            EXPECT_EQ (quiapp::findInstallScript (folder), expected != nullptr ? folder.getChildFile (expected) : juce::File());
        }
    }

    // And through a package whose bundled library brings an installer of its own first.
    const auto zip = work.getChildFile ("Synth-1.2.zip");
    // Both wrong scripts exit with 1, so choosing either would turn the expected empty result into
    // a failure message.
    writeZip (zip, { { "docs/third-party/zlib/install.sh", "echo 'not this one'\nexit 1\n" },
                     { "lib/install.sh", "echo 'not this one'\nexit 1\n" },
                     { "install.sh", "exit 0\n" } });
    EXPECT_EQ (quiapp::runInstaller (zip, work), "");
}

TEST_F (InstallerRunner, TheScriptRunsOnlyOnceItsGroupHasBeenReportedAndAccepted)
{
    const auto installer = script ("prod-8.bin", "echo $$ > \"$HOME/ran\"\n");

    for (const bool accepted : { false, true })
    {
        SCOPED_TRACE (accepted ? "accepted" : "refused");
        home.home().getChildFile ("ran").deleteFile();
        int group = 0;
        bool ranBeforeReport = false;

        // The callback gets the process group and its answer decides whether the script may start.
        // It runs before runScript returns, so the locals it captures by reference are still
        // there.
        const auto result = quiapp::runScript (installer, 10000, [&] (int g) {
            // Given a moment: a script that did not wait for the answer would have run by now.
            juce::Thread::sleep (300);
            ranBeforeReport = home.home().getChildFile ("ran").exists();
            group = g;
            return accepted;
        });

        EXPECT_FALSE (ranBeforeReport);
        // A caller may signal this group by its negated number, and with 1 that would address
        // every process it may signal.
        EXPECT_GT (group, 1);
        EXPECT_EQ (result, accepted ? "" : "Could not run the installer.");
        // The script runs in the reported group's leader itself.
        EXPECT_EQ (homeText ("ran"), accepted ? juce::String (group) : juce::String());
    }
}
