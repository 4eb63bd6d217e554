#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The real program with an option: it answers and ends before it touches the display, a lock or a file.
namespace
{
/** An X display nobody serves: Xlib tries the abstract socket "/tmp/.X11-unix/X<n>" first for ":<n>",
    so a program that so much as opens the display shows up as a connection here. Nothing on disk. */
class WatchedDisplay
{
public:
    WatchedDisplay()
    {
        for (int n = 6000 + (int) (getpid() % 1000); n < 9000 && fd < 0; n += 7)
        {
            const int s = socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const auto path = "/tmp/.X11-unix/X" + std::to_string (n);
            std::copy (path.begin(), path.end(), address.sun_path + 1);
            const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());

            if (s >= 0 && bind (s, reinterpret_cast<sockaddr*> (&address), length) == 0 && listen (s, 4) == 0)
            {
                fd = s;
                name = ":" + juce::String (n);
            }
            else if (s >= 0)
            {
                close (s);
            }
        }
    }

    ~WatchedDisplay()
    {
        if (fd >= 0)
            close (fd);
    }

    bool someoneConnected() const
    {
        const int client = accept (fd, nullptr, nullptr);

        if (client < 0)
            return false;

        close (client);
        return true;
    }

    int fd = -1;
    juce::String name;
};

struct Outcome
{
    int exitCode = -1;
    juce::String out, err;
    bool ended = false;
};

Outcome runProgram (const juce::StringArray& args, const juce::File& home, const juce::File& runtime, const juce::String& display)
{
    juce::TemporaryFile out, err;
    juce::String line ("exec env -u XDG_CONFIG_HOME");

    const auto quoted = [] (const juce::String& word) { return "'" + word.replace ("'", "'\\''") + "'"; };
    line << " HOME=" << quoted (home.getFullPathName()) << " XDG_RUNTIME_DIR=" << quoted (runtime.getFullPathName())
         << " DISPLAY=" << display << " " << quoted (QUILLANE_APP_PATH);

    for (auto& arg : args)
        line << " " << quoted (arg);

    line << " >" << quoted (out.getFile().getFullPathName()) << " 2>" << quoted (err.getFile().getFullPathName());

    Outcome outcome;
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "/bin/sh", "-c", line }, 0))
        return outcome;

    outcome.ended = process.waitForProcessToFinish (10000);

    if (! outcome.ended)
        process.kill();
    else
        outcome.exitCode = (int) process.getExitCode();

    outcome.out = out.getFile().loadFileAsString();
    // A debug build of the framework names its version on standard error as it loads.
    const auto banner = juce::SystemStats::getJUCEVersion() + "\n";
    outcome.err = err.getFile().loadFileAsString();

    if (outcome.err.startsWith (banner))
        outcome.err = outcome.err.substring (banner.length());
    return outcome;
}

TEST (CommandLine, OptionsAnswerAndEndWithoutADisplayALockOrAFile)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        juce::String out, errContains;
    };

    const juce::String usage ("Usage: quillane-audio [OPTION]\n");

    const Case cases[] = {
        { { "--version" }, 0, juce::String ("Quillane Audio app ") + JUCE_APPLICATION_VERSION_STRING + "\n", {} },
        { { "--help" }, 0, usage, {} },
        { { "--frobnicate" }, 2, {}, "quillane-audio: unknown option '--frobnicate'\n" + usage },
        { { "-v" }, 2, {}, "unknown option '-v'" },
        { { "--version=2" }, 2, {}, "unknown option '--version=2'" },
        { { "song.wav" }, 2, {}, "unexpected argument 'song.wav'\n" + usage },
        { { "--version", "--help" }, 2, {}, "one option at a time" },
        { { "--help", "--bogus" }, 2, {}, "unknown option '--bogus'" },
    };

    const WatchedDisplay display;
    ASSERT_GE (display.fd, 0) << "no free display number for the watch";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));

        testsupport::TempHome home;
        const auto runtime = home.home().getChildFile ("runtime");
        ASSERT_TRUE (runtime.createDirectory());
        const auto before = testsupport::treeOf (home.home());

        const auto outcome = runProgram (c.args, home.home(), runtime, display.name);

        ASSERT_TRUE (outcome.ended) << "the program kept running";
        EXPECT_EQ (outcome.exitCode, c.exitCode) << outcome.err;

        // The help text: the usage line first, then each option with a line of its own.
        if (c.args[0] == "--help" && c.exitCode == 0)
        {
            EXPECT_TRUE (outcome.out.startsWith (c.out)) << outcome.out;
            EXPECT_TRUE (outcome.out.contains ("\n  --help ") && outcome.out.contains ("\n  --version ")) << outcome.out;
        }
        else
        {
            EXPECT_EQ (outcome.out, c.out);
        }

        if (c.errContains.isEmpty())
            EXPECT_EQ (outcome.err, juce::String());
        else
            EXPECT_TRUE (outcome.err.contains (c.errContains)) << outcome.err;

        EXPECT_EQ (testsupport::treeOf (home.home()), before) << "the program wrote in its home or runtime folder";
        EXPECT_FALSE (display.someoneConnected()) << "the program opened the display";
    }
}
} // namespace
