/*
 * Starts the real program as a child process for tests and collects its exit code and output, and
 * offers a fake X display that notices connections. The constructor of Program builds the argument
 * list and environment, points the three standard streams elsewhere and spawns. Output that goes
 * to files is read afresh on each call, while output on a pipe is gathered in piped and handed out
 * by readLine(). An exitCode below 0 means that the child has not been reaped yet, and both the
 * waiting and the signalling code depend on that.
 */
#include "ProgramSupport.h"

#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
WatchedDisplay::WatchedDisplay()
{
    // The process id spreads parallel test runs over different numbers: pid 12345 tries 6345
    // first, then 6352, 6359 and so on below 9000. If no number is free, fd stays -1 and name
    // stays empty.
    for (int n = 6000 + (int) (getpid() % 1000); n < 9000 && fd < 0; n += 7)
    {
        // Non-blocking, so that accept() in someoneConnected() returns at once when nobody has
        // come.
        const int s = socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = "/tmp/.X11-unix/X" + std::to_string (n);
        // Copying from the second byte leaves a zero byte in front, which puts the address in
        // Linux's abstract namespace.
        std::copy (path.begin(), path.end(), address.sun_path + 1);
        // An abstract name is as long as this length says, trailing zeros included, so the whole
        // structure's size would bind a different name. For X6345 it is 2 + 1 + 20 = 23 bytes.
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

WatchedDisplay::~WatchedDisplay()
{
    if (fd >= 0)
        close (fd);
}

bool WatchedDisplay::someoneConnected() const
{
    // Each call takes one waiting connection off the queue, so a second call reports only a
    // further one.
    const int client = accept (fd, nullptr, nullptr);

    if (client < 0)
        return false;

    close (client);
    return true;
}

Program::Program (const juce::StringArray& args, const juce::File& home, const juce::File& runtime, const juce::String& display,
                  Stream outTo, Stream errTo)
{
    juce::StringArray environment;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const juce::String variable (*entry);
        const auto name = variable.upToFirstOccurrenceOf ("=", false, false);

        // HOME, XDG_RUNTIME_DIR and DISPLAY are dropped so that the values added below are not
        // duplicates; XDG_CONFIG_HOME is not added again.
        if (name != "HOME" && name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME" && name != "DISPLAY")
            environment.add (variable);
    }

    environment.add ("HOME=" + home.getFullPathName());
    environment.add ("XDG_RUNTIME_DIR=" + runtime.getFullPathName());

    if (display.isNotEmpty())
        environment.add ("DISPLAY=" + display);

    juce::StringArray argv { QUILLANE_APP_PATH };
    argv.addArray (args);

    // Owns the text behind both pointer lists. Pointers are taken only once every string is in, as
    // a growing vector moves its strings.
    std::vector<std::string> strings;
    std::vector<char*> argvPointers, envPointers;

    for (auto& a : argv)
        strings.push_back (a.toStdString());

    for (auto& e : environment)
        strings.push_back (e.toStdString());

    // Arguments come first: with the program path and two arguments, indexes 0 to 2 go to argv and
    // the rest to the environment.
    for (int i = 0; i < (int) strings.size(); ++i)
        (i < argv.size() ? argvPointers : envPointers).push_back (strings[(size_t) i].data());

    argvPointers.push_back (nullptr);
    envPointers.push_back (nullptr);

    const auto outPath = outFile.getFile().getFullPathName().toStdString();
    const auto errPath = errFile.getFile().getFullPathName().toStdString();

    // Only the child holds the writing end: the test's reading end is all that keeps the pipe open.
    int pipeFds[2] = { -1, -1 };

    // Both ends close on exec, but the copy that dup2 makes in the child does not inherit the
    // flag, so its standard output stays open.
    if (outTo == Stream::pipe && ::pipe2 (pipeFds, O_CLOEXEC) == 0)
        pipeEnd = pipeFds[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // Only records what to do with a descriptor; posix_spawn carries the actions out in the child,
    // in the order they were added.
    const auto direct = [&actions, &pipeFds] (int fd, Stream to, const std::string& path) {
        if (to == Stream::closed)
            posix_spawn_file_actions_addclose (&actions, fd);
        else if (to == Stream::full)
            posix_spawn_file_actions_addopen (&actions, fd, "/dev/full", O_WRONLY, 0);
        else if (to == Stream::pipe)
            posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], fd);
        else
            posix_spawn_file_actions_addopen (&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    };

    direct (STDOUT_FILENO, outTo, outPath);
    direct (STDERR_FILENO, errTo, errPath);

    // A fresh signal state, whatever the test process blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    // Blocked and ignored signals survive an exec, so both the mask and the default actions are
    // set; without these flags the attributes would have no effect.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A pid of -1 makes started() false. The pid > 0 checks matter, as kill() with -1 would signal
    // every process it may reach.
    if (posix_spawn (&pid, argvPointers[0], &actions, &attributes, argvPointers.data(), envPointers.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    // With this copy left open, readLine() would never see the end of the pipe after the child has
    // ended.
    if (pipeFds[1] >= 0)
        ::close (pipeFds[1]);
}

// A child already reaped is left alone, since its pid may belong to another process by now.
// SIGKILL cannot be ignored, so the blocking waitpid() returns.
Program::~Program()
{
    closePipe();

    if (pid > 0 && exitCode < 0)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        waitpid (pid, &status, 0);
    }
}

// The test never holds, so only the program's end or the timeout stops the waiting.
bool Program::wait (int timeoutMs)
{
    waitForOutput ([] (const juce::String&, const juce::String&) { return false; }, timeoutMs);
    return exitCode >= 0;
}

bool Program::waitForOutput (const std::function<bool (const juce::String&, const juce::String&)>& test, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (test (out(), err()))
            return true;

        if (exitCode < 0 && pid > 0)
        {
            int status = 0;

            // Exit status 3 gives 3, and death by SIGTERM (15) gives 1015. Statuses stop at 255,
            // so the two ranges cannot meet.
            if (waitpid (pid, &status, WNOHANG) == pid)
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 1000 + WTERMSIG (status);
        }

        // Tested again because the program may have printed its last words between the first test
        // and its end.
        if (exitCode >= 0)
            return test (out(), err());

        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (20);
    }
}

void Program::signal (int number)
{
    if (pid > 0 && exitCode < 0)
        ::kill (pid, number);
}

juce::String Program::readLine (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (pipeEnd >= 0)
    {
        // Bytes after the line stay for the next call: "one\ntwo\nth" yields "one", then "two",
        // and "th" waits for its newline. Decoding whole lines also keeps a UTF-8 character split
        // between two reads intact.
        if (const auto at = piped.find ('\n'); at != std::string::npos)
        {
            const auto line = piped.substr (0, at);
            piped.erase (0, at + 1);
            return juce::String::fromUTF8 (line.data(), (int) line.size());
        }

        const auto now = juce::Time::getMillisecondCounter();

        if (now > end)
            break;

        pollfd ready { pipeEnd, POLLIN, 0 };
        char buffer[4096];

        if (::poll (&ready, 1, (int) juce::jmin<juce::uint32> (end - now, 100)) > 0)
        {
            const auto got = ::read (pipeEnd, buffer, sizeof (buffer));

            // Zero is the end of the pipe. A last line without a newline stays in piped and is not
            // returned.
            if (got <= 0)
                break;

            piped.append (buffer, (size_t) got);
        }
    }

    return {};
}

// Afterwards readLine() returns empty at once, even if piped still holds lines. Resetting pipeEnd
// makes a second call, such as the destructor's, do nothing.
void Program::closePipe()
{
    if (pipeEnd >= 0)
        ::close (pipeEnd);

    pipeEnd = -1;
}

juce::String Program::out() const
{
    return outFile.getFile().loadFileAsString();
}

juce::String Program::err() const
{
    // A debug build of the framework names its version on standard error as it loads.
    const auto banner = juce::SystemStats::getJUCEVersion() + "\n";
    auto text = errFile.getFile().loadFileAsString();
    return text.startsWith (banner) ? text.substring (banner.length()) : text;
}

std::string Program::outBytes() const
{
    juce::MemoryBlock bytes;
    outFile.getFile().loadFileAsData (bytes);
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

std::string Program::errBytes() const
{
    juce::MemoryBlock bytes;
    errFile.getFile().loadFileAsData (bytes);
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

juce::StringArray Program::outLines() const
{
    // Trimmed first, as a final newline would add an empty line: "a\nb\n" gives two lines, not
    // three.
    return juce::StringArray::fromLines (out().trimEnd());
}

juce::String Program::lastErrLine() const
{
    const auto lines = juce::StringArray::fromLines (err().trimEnd());
    return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
}
} // namespace testsupport
