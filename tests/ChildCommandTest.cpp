#include "app/ChildCommand.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using quiapp::runChildCommand;

bool processGone (int pid)
{
    // Killed and waited for by init, or at least dead.
    for (int i = 0; i < 200; ++i)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();

        if (stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z'))
            return true;

        juce::Thread::sleep (50);
    }

    return false;
}

TEST (ChildCommand, ReportsHowTheCommandEndedAndWhatItPrinted)
{
    struct Case
    {
        juce::StringArray command;
        bool withStandardError;
        bool started;
        int exitCode;
        juce::String output;
    };

    const Case cases[] = {
        { { "sh", "-c", "echo out; echo err >&2; exit 3" }, false, true, 3, "out\n" },
        { { "sh", "-c", "echo out; echo err >&2" }, true, true, 0, "out\nerr\n" },
        { { "sh", "-c", "printf 'caf\\351'" }, false, true, 0, juce::String::fromUTF8 ("caf\xef\xbf\xbd") },
        { { "sh", "-c", "kill -TERM $$" }, false, true, 128 + SIGTERM, "" },
        { { "/nonexistent/program" }, false, false, -1, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command.joinIntoString (" "));
        const auto result = runChildCommand (c.command, 20000, c.withStandardError);
        EXPECT_EQ (result.started, c.started);
        EXPECT_EQ (result.finished, c.started);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (result.output, c.output);
        EXPECT_TRUE (result.output.toUTF8().isValidString (result.output.toRawUTF8(), 1 << 20));
    }
}

TEST (ChildCommand, PassesOnNoDescriptorOfTheCaller)
{
    // Opened as most code opens files, without close-on-exec: the child must not hold it (a lock,
    // the display's connection, a socket).
    const int fd = open ("/dev/null", O_RDONLY);
    ASSERT_GE (fd, 3);

    const auto result = runChildCommand ({ "sh", "-c", "ls /proc/$$/fd" }, 20000);
    close (fd);

    ASSERT_TRUE (result.finished);
    EXPECT_EQ (juce::StringArray::fromTokens (result.output, false).joinIntoString (" ").trim(), "0 1 2");
}

TEST (ChildCommand, TheTimeLimitEndsTheCommandAndWhatItStarted)
{
    // Still running at the limit, with a process of its own started.
    auto result = runChildCommand ({ "sh", "-c", "sleep 60 & echo $!; sleep 60" }, 3000);
    EXPECT_TRUE (result.started);
    EXPECT_FALSE (result.finished);
    ASSERT_GT (result.output.getIntValue(), 0);
    EXPECT_TRUE (processGone (result.output.getIntValue())) << "the started process outlived the limit";

    // Ended at once, but what it started keeps the output open past the limit.
    result = runChildCommand ({ "sh", "-c", "sleep 60 & echo $!" }, 3000);
    EXPECT_TRUE (result.finished);
    EXPECT_EQ (result.exitCode, 0);
    ASSERT_GT (result.output.getIntValue(), 0);
    EXPECT_TRUE (processGone (result.output.getIntValue())) << "the process holding the output outlived the limit";
}
} // namespace
