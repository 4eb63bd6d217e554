#include "install/InstallerRunner.h"
#include "app/JobStop.h"
#include "install/PackageUnpacker.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quiapp
{
namespace
{
    // Enough to hold the last 400 characters after trimming, in any encoding.
    constexpr size_t keptOutputBytes = 65536;

    struct ScriptRun
    {
        enum class End
        {
            exited,
            signalled,
            timedOut,
            stopped,
            notStarted
        };

        End end = End::notStarted;
        int exitCode = 0;
        std::string output;
    };

    void keepTail (std::string& output, const char* data, size_t size)
    {
        output.append (data, size);

        if (output.size() > 2 * keptOutputBytes)
            output.erase (0, output.size() - keptOutputBytes);
    }

    constexpr int graceMs = 500;
    // How long killed helpers may take to be given the processor on a busy machine.
    constexpr int killedMs = 1000;
    constexpr int gateFd = 3;

    bool reap (pid_t pid, int& status, bool block)
    {
        for (;;)
        {
            const auto r = ::waitpid (pid, &status, block ? 0 : WNOHANG);

            if (r == pid)
                return true;

            if (r < 0 && errno == EINTR)
                continue;

            return false;
        }
    }

    // A file of /proc. A process that ends between the open and the read fails the read (ESRCH);
    // the text is then empty. A stream would throw from inside its iterator instead, and take the
    // whole job with it.
    std::string procFileText (const std::filesystem::path& path)
    {
        std::string text;
        const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return text;

        char buffer[1024];

        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) got);

        ::close (fd);
        return text;
    }

    // Whether a process of the group has yet to end. A killed process lives on until it has been
    // given the processor to die; a zombie has ended and only waits for its parent to collect it.
    bool groupRuns (pid_t group)
    {
        if (::kill (-group, 0) != 0 && errno == ESRCH)
            return false;

        std::error_code error;
        std::filesystem::directory_iterator it ("/proc", error), end;

        // Without /proc only the signal's answer is known.
        if (error)
            return true;

        for (; ! error && it != end; it.increment (error))
        {
            const auto name = it->path().filename().string();

            if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
                continue;

            const auto stat = procFileText (it->path() / "stat");
            const auto nameEnd = stat.rfind (')');

            if (nameEnd == std::string::npos)
                continue;

            // After the name: state, parent, group.
            std::istringstream fields (stat.substr (nameEnd + 1));
            char state = 0;
            long parent = 0, memberOf = 0;

            if (fields >> state >> parent >> memberOf && memberOf == group && state != 'Z' && state != 'X')
                return true;
        }

        return false;
    }

    // Asks the script's whole group to end, and ends it by force after a short grace. The group
    // outlives its leader while any member runs, so helpers the script started are reached too,
    // and nothing is reported ended (nor put back after it) while one of them still runs.
    void endGroup (pid_t pid, int& status, bool& reaped)
    {
        ::kill (-pid, SIGTERM);

        for (int waited = 0; waited < graceMs; waited += 10)
        {
            if (! reaped)
                reaped = reap (pid, status, false);

            if (reaped && ! groupRuns (pid))
                return;

            juce::Thread::sleep (10);
        }

        ::kill (-pid, SIGKILL);

        if (! reaped)
            reaped = reap (pid, status, true);

        for (int waited = 0; waited < killedMs && groupRuns (pid); waited += 10)
            juce::Thread::sleep (10);
    }

    // ChildProcess cannot tell a signal or a time-out from success, so the shell is started
    // here, in a session and process group of its own that can be ended as a whole.
    // A socket pair, so that opening a gate whose shell has gone raises no SIGPIPE. The child's end
    // is kept above the standard descriptors, so that placing it as descriptor 3 in the child is
    // always a real copy (one onto itself would keep its close-on-exec flag).
    bool gatePipe (int gate[2])
    {
        int raw[2];

        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, raw) != 0)
            return false;

        gate[0] = ::fcntl (raw[0], F_DUPFD_CLOEXEC, 10);
        gate[1] = raw[1];
        ::close (raw[0]);

        if (gate[0] >= 0)
            return true;

        ::close (raw[1]);
        return false;
    }

    ScriptRun runShell (const juce::File& script, int waitMs, const std::function<bool (int)>& started)
    {
        ScriptRun run;
        int fds[2], gate[2];

        if (! gatePipe (gate))
            return run;

        if (::pipe2 (fds, O_CLOEXEC) != 0)
        {
            ::close (gate[0]);
            ::close (gate[1]);
            return run;
        }

        // An installer never waits on a terminal that nobody looks at, and sees none of the
        // app's own descriptors (the message loop's socket pair among them).
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, gate[0], gateFd);
        posix_spawn_file_actions_addclosefrom_np (&actions, gateFd + 1);

        // Signals the app ignores or blocks must not carry over into the installer.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t all, none;
        sigfillset (&all);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setsigmask (&attributes, &none);
        // A session of its own has no controlling terminal: reading /dev/tty (as sudo does) fails
        // at once instead of stopping the script with SIGTTIN before the wait below ever begins.
        // The new session is also a new process group, which endGroup ends as a whole.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        // The shell first waits at the gate: the script itself runs only once the caller has noted
        // the group (an app killed before that leaves no installer running unrecorded), and then
        // as "/bin/sh <script>" in the same process.
        const std::string shell = "/bin/sh", flag = "-c", path = script.getFullPathName().toStdString();
        const std::string wait = "read -r _ <&3 || exit 1; exec 3<&-; exec /bin/sh \"$0\"";
        char* argv[] = { const_cast<char*> (shell.c_str()), const_cast<char*> (flag.c_str()), const_cast<char*> (wait.c_str()),
                         const_cast<char*> (path.c_str()), nullptr };
        pid_t pid = 0;
        const auto spawnError = ::posix_spawn (&pid, shell.c_str(), &actions, &attributes, argv, environ);

        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        ::close (fds[1]);
        ::close (gate[0]);

        if (spawnError != 0)
        {
            ::close (fds[0]);
            ::close (gate[1]);
            return run;
        }

        int status = 0;
        bool ended = false;

        if (started != nullptr && ! started ((int) pid))
        {
            // Closed unopened: the shell leaves without running the script.
            ::close (gate[1]);
            endGroup (pid, status, ended);
            ::close (fds[0]);
            return run;
        }

        const char go = '\n';
        const auto opened = ::send (gate[1], &go, 1, MSG_NOSIGNAL) == 1;
        ::close (gate[1]);

        if (! opened)
        {
            endGroup (pid, status, ended);
            ::close (fds[0]);
            return run;
        }

        // A large library may copy for many minutes, so nothing is counted from the start. Only a
        // script that has closed its output and still does not end gets waitMs more.
        double outputClosedAt = -1.0;
        bool open = true;
        char buffer[8192];

        for (;;)
        {
            if (currentJobShouldStop())
            {
                endGroup (pid, status, ended);
                run.end = ScriptRun::End::stopped;
                break;
            }

            if (open)
            {
                pollfd p { fds[0], POLLIN, 0 };

                if (::poll (&p, 1, 100) > 0)
                {
                    const auto got = ::read (fds[0], buffer, sizeof (buffer));

                    if (got > 0)
                    {
                        keepTail (run.output, buffer, (size_t) got);
                    }
                    else if (got == 0 || errno != EINTR)
                    {
                        open = false;
                        outputClosedAt = juce::Time::getMillisecondCounterHiRes();
                    }
                }
            }
            else
            {
                juce::Thread::sleep (10);
            }

            // Something the script left running in the background may hold the pipe open:
            // the script's own end is what counts.
            if ((ended = reap (pid, status, false)))
            {
                ::fcntl (fds[0], F_SETFL, O_NONBLOCK);

                for (ssize_t got; (got = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
                    keepTail (run.output, buffer, (size_t) got);

                run.end = WIFSIGNALED (status) ? ScriptRun::End::signalled : ScriptRun::End::exited;
                run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 0;
                break;
            }

            if (! open && juce::Time::getMillisecondCounterHiRes() - outputClosedAt >= waitMs)
            {
                endGroup (pid, status, ended);
                run.end = ScriptRun::End::timedOut;
                break;
            }
        }

        ::close (fds[0]);
        return run;
    }

    juce::String outputTail (const std::string& output)
    {
        size_t start = 0;

        // A cut in the middle of a character would not decode.
        while (start < output.size() && ((unsigned char) output[start] & 0xc0) == 0x80)
            ++start;

        const auto text = juce::String::fromUTF8 (output.data() + start, (int) (output.size() - start)).trim();
        return text.length() > 400 ? text.substring (text.length() - 400) : text;
    }
} // namespace

juce::File findInstallScript (const juce::File& folder)
{
    namespace fs = std::filesystem;

    // The shallowest one, and among those the first by path, so that a copy deep in a bundled
    // library never wins over the package's own whatever order the file system lists them in.
    const fs::path root (folder.getFullPathName().toStdString());
    std::error_code error;
    fs::recursive_directory_iterator walk (root, fs::directory_options::skip_permission_denied, error), end;
    std::string best;
    int bestDepth = INT_MAX;

    for (; ! error && walk != end; walk.increment (error))
    {
        const auto depth = walk.depth();

        // What lies below the best depth so far cannot win.
        if (depth >= bestDepth)
            walk.disable_recursion_pending();

        // The walk never enters a linked folder, and a link named install.sh is no installer:
        // it could lead anywhere outside the package.
        if (depth > bestDepth || walk->path().filename() != "install.sh" || ! fs::is_regular_file (walk->symlink_status (error)))
        {
            error.clear();
            continue;
        }

        // Plain byte order: the same choice in every locale.
        const auto path = walk->path().lexically_relative (root).string();

        if (depth < bestDepth || path < best)
        {
            best = path;
            bestDepth = depth;
        }
    }

    return best.empty() ? juce::File() : folder.getChildFile (juce::String::fromUTF8 (best.c_str()));
}

bool looksLikeZip (const juce::File& file)
{
    char start[4] = {};
    juce::FileInputStream in (file);

    return in.openedOk() && in.read (start, 4) == 4
           && (std::memcmp (start, "PK\3\4", 4) == 0 || std::memcmp (start, "PK\5\6", 4) == 0);
}

juce::String runInstaller (const juce::File& package, const juce::File& workFolder, int waitMs)
{
    return runPackage (package, workFolder.getChildFile (package.getFileNameWithoutExtension() + "-unpacked"), waitMs);
}

juce::String runPackage (const juce::File& package, const juce::File& unpackFolder, int waitMs)
{
    const auto ready = unpackPackage (package, unpackFolder);
    return ready.error.isNotEmpty() ? ready.error : runScript (ready.script, waitMs);
}

UnpackedPackage unpackPackage (const juce::File& package, const juce::File& unpackFolder)
{
    // A catalogue address need not end in ".zip" to lead to one, so the bytes decide; a ".zip"
    // that is none is still the unpacker's to refuse.
    if (! package.hasFileExtension ("zip") && ! looksLikeZip (package))
        return { package, {} };

    if (const auto result = unzip (package, unpackFolder); result.isNotEmpty())
        return { {}, result };

    const auto script = findInstallScript (unpackFolder);

    if (script == juce::File())
        return { {}, "The download has no installer for this system." };

    return { script, {} };
}

juce::String runScript (const juce::File& script, int waitMs, const std::function<bool (int)>& started)
{
    const auto run = runShell (script, waitMs, started);

    switch (run.end)
    {
        case ScriptRun::End::notStarted: return "Could not run the installer.";
        case ScriptRun::End::signalled: return "The installer was stopped before it finished.";
        case ScriptRun::End::timedOut: return "The installer did not finish in time.";
        case ScriptRun::End::stopped: return cancelledText;
        case ScriptRun::End::exited: break;
    }

    if (run.exitCode == 0)
        return {};

    return "The installer failed:\n" + outputTail (run.output);
}
} // namespace quiapp
