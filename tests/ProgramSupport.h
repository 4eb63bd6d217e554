#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace testsupport
{
/** An X display nobody serves: Xlib tries the abstract socket "/tmp/.X11-unix/X<n>" first for ":<n>",
    so a program that so much as opens the display shows up as a connection here. Nothing on disk. */
class WatchedDisplay
{
public:
    WatchedDisplay();
    ~WatchedDisplay();

    bool someoneConnected() const;

    int fd = -1;
    juce::String name;
};

/** Where the program's standard output or error goes. */
enum class Stream
{
    file, // read back with out() and err()
    closed, // started closed, as with >&-
    full, // /dev/full: every write fails
    pipe // standard output only: read with readLine(), closed with closePipe()
};

/** The real program, started with its own HOME and runtime folder and no XDG_CONFIG_HOME; DISPLAY is
    the given one, or unset when empty. Its standard output and error go to files (or as given), its
    input is /dev/null. Killed and reaped when destroyed if it still runs. */
class Program
{
public:
    Program (const juce::StringArray& args, const juce::File& home, const juce::File& runtime, const juce::String& display = {},
             Stream outTo = Stream::file, Stream errTo = Stream::file);
    ~Program();

    bool started() const { return pid > 0; }

    /** Waits for the end, up to timeoutMs; true when it ended (exitCode is then set). */
    bool wait (int timeoutMs = 60000);

    /** Waits until the test holds on what has been printed so far, the program ends or the time runs
        out; returns whether the test holds. */
    bool waitForOutput (const std::function<bool (const juce::String& out, const juce::String& err)>& test, int timeoutMs = 60000);

    void signal (int number);

    /** With standard output on a pipe: the next whole line, without its end; empty when none came
        within timeoutMs. */
    juce::String readLine (int timeoutMs = 60000);

    /** Closes the test's end of the pipe, as `| head -1` does after its line. */
    void closePipe();

    juce::String out() const;
    juce::String err() const; // without the framework's version banner of a debug build
    juce::StringArray outLines() const;
    std::string outBytes() const; // as written, whatever the bytes
    std::string errBytes() const;
    juce::String lastErrLine() const;

    int exitCode = -1; // the exit status, or 1000 + the signal that ended it

private:
    juce::TemporaryFile outFile, errFile;
    pid_t pid = -1;
    int pipeEnd = -1;
    std::string piped;
};
} // namespace testsupport
