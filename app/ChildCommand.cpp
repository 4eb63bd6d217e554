/*
 * Spawns a program, gathers what it writes through one pipe and turns the way it ended into an
 * exit code, all against one deadline on the steady clock. runChildCommand prepares argv and the
 * file actions, reads until the pipe closes or the time is up, and only then reaps the child. The
 * raw bytes are decoded at the very end, so a character split between two reads still comes out
 * whole.
 */
#include "ChildCommand.h"
#include "CommandOutput.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quiapp
{
namespace
{
    // A normal exit gives its own status and a signal gives 128 plus its number, so SIGKILL (9)
    // reads as 137.
    int statusToExitCode (int status)
    {
        if (WIFEXITED (status))
            return WEXITSTATUS (status);

        return WIFSIGNALED (status) ? 128 + WTERMSIG (status) : -1;
    }
} // namespace

void initSpawnAttributes (posix_spawnattr_t& attributes, short extraFlags)
{
    posix_spawnattr_init (&attributes);
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setsigmask (&attributes, &none);
    // The two signal sets count only when their flags are set here. setflags replaces the whole
    // set, so a caller's further flags must come in through extraFlags, not by a second call.
    posix_spawnattr_setflags (&attributes, (short) (extraFlags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

ChildCommandResult runChildCommand (const juce::StringArray& arguments, int timeoutMs, bool withStandardError)
{
    ChildCommandResult result;

    if (arguments.isEmpty())
        return result;

    // Everything the child needs is made before the fork: posix_spawn's child only execs.
    std::vector<std::string> storage;

    for (const auto& a : arguments)
        storage.push_back (a.toStdString());

    // The pointers are taken only once storage is full: a push_back may move the strings, and a
    // pointer into a moved one would dangle.
    std::vector<char*> argv;

    for (auto& s : storage)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    int fds[2];

    // Close-on-exec keeps a child started by another thread at the same moment from inheriting the
    // write end and holding the pipe open. The copies dup2 makes in our child lose the flag, so
    // they survive the exec.
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);

    if (withStandardError)
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Actions run in the order they were added, so this comes last: the dup2 calls still need the
    // pipe's own descriptor.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    // A group of its own, so that the time limit ends what it started too; default signal handling
    // and no blocked signals, whatever this thread has.
    posix_spawnattr_t attributes;
    initSpawnAttributes (attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a group numbered by its own pid, which is what kill
    // (-pid) below relies on.
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t pid = -1;
    const auto spawnError = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    // While this process held a write end, read would never report the end of the output.
    close (fds[1]);

    if (spawnError != 0)
    {
        close (fds[0]);
        return result;
    }

    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
    const auto msLeft = [&] {
        return (int) juce::jmax<long long> (0, std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count());
    };

    // Output ends when the child and everything it passed the pipe on to have ended.
    std::string output;
    bool outputOpen = true;

    while (outputOpen && msLeft() > 0)
    {
        pollfd p { fds[0], POLLIN, 0 };
        const auto ready = poll (&p, 1, juce::jmin (msLeft(), 100));

        if (ready < 0 && errno != EINTR)
            break;

        if (ready > 0)
        {
            char buffer[4096];
            const auto n = read (fds[0], buffer, sizeof (buffer));

            if (n > 0)
                output.append (buffer, (size_t) n);
            else if (n == 0 || errno != EINTR)
                outputOpen = false;
        }
    }

    close (fds[0]);

    int status = 0;

    // A child may close its output and go on running, so its end is asked for separately, without
    // blocking, to keep the deadline in force.
    for (;;)
    {
        const auto done = waitpid (pid, &status, WNOHANG);

        if (done == pid)
        {
            result.finished = true;
            break;
        }

        if (done < 0 && errno != EINTR)
            break;

        if (msLeft() == 0)
        {
            kill (-pid, SIGKILL);
            kill (pid, SIGKILL);
            // A killed child is still reaped, or it would stay a zombie. finished stays false, so
            // the exit code is -1 and not 137.
            waitpid (pid, &status, 0);
            break;
        }

        juce::Thread::sleep (juce::jmin (msLeft(), 10));
    }

    if (outputOpen && result.finished)
        kill (-pid, SIGKILL); // ended, but something it started still holds the pipe past the limit

    result.exitCode = result.finished ? statusToExitCode (status) : -1;
    result.output = textOfBytes (output);
    return result;
}
} // namespace quiapp
