#include "install/InstallerRunner.h"
#include "app/ChildCommand.h"
#include "app/JobStop.h"
#include "install/PackageUnpacker.h"
#include "install/Sandbox.h"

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
            notStarted,
            sandboxFailed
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
    // Where bwrap tells the process number of the sandbox's first process, and where the script's
    // output leaves the sandbox.
    constexpr int infoFd = 4, outputFd = 5;

    /** What to start: the program with its arguments and environment. A sandboxed launch is bwrap,
        which gets infoFd for its --info-fd. */
    struct Launch
    {
        std::vector<std::string> argv, env;
        bool sandboxed = false;
    };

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

    bool processEnded (pid_t pid)
    {
        const auto stat = procFileText ("/proc/" + std::to_string (pid) + "/stat");
        const auto nameEnd = stat.rfind (')');

        if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size())
            return ::kill (pid, 0) != 0 && errno == ESRCH;

        const auto state = stat[nameEnd + 2];
        return state == 'Z' || state == 'X';
    }

    // The sandbox's first process ends every process of its namespace as it goes, and counts as
    // ended only once they all have; it is bwrap's child, so it dies with bwrap too.
    void waitForSandboxEnd (pid_t first)
    {
        for (int waited = 0; first > 0 && waited < 10000 && ! processEnded (first); waited += 10)
            juce::Thread::sleep (10);
    }

    // Nothing inside may outlive the sandbox, so there is no grace to give: a script that did not
    // end in time or is stopped ends at once with everything it started.
    void endSandbox (pid_t pid, pid_t first, int& status, bool& reaped)
    {
        ::kill (-pid, SIGKILL);

        if (first > 0)
            ::kill (first, SIGKILL);

        if (! reaped)
            reaped = reap (pid, status, true);

        waitForSandboxEnd (first);
    }

    // bwrap's --info-fd: a JSON object with "child-pid". 0 when bwrap closed it without one (it
    // failed before making the sandbox), -1 when the job was asked to stop meanwhile.
    pid_t readSandboxPid (int fd)
    {
        std::string info;
        char buffer[512];

        for (;;)
        {
            if (currentJobShouldStop())
                return -1;

            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 100) <= 0)
                continue;

            const auto got = ::read (fd, buffer, sizeof (buffer));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            info.append (buffer, (size_t) got);

            if (info.find ('}') != std::string::npos)
                break;
        }

        const auto json = juce::JSON::parse (juce::String::fromUTF8 (info.data(), (int) info.size()));
        return (pid_t) (int) json.getProperty ("child-pid", 0);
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

    /** A descriptor closed with its owner. */
    struct Descriptor
    {
        int fd = -1;

        Descriptor() = default;
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;
        ~Descriptor() { close(); }

        void close()
        {
            if (fd >= 0)
                ::close (fd);

            fd = -1;
        }
    };

    bool makePipe (Descriptor& read, Descriptor& write)
    {
        int ends[2];

        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return false;

        read.fd = ends[0];
        write.fd = ends[1];
        return true;
    }

    void readWhatIsThere (int fd, std::string& output)
    {
        ::fcntl (fd, F_SETFL, O_NONBLOCK);
        char buffer[8192];

        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            keepTail (output, buffer, (size_t) got);
    }

    ScriptRun runShell (const Launch& launch, int waitMs, const std::function<bool (int)>& started)
    {
        ScriptRun run;
        Descriptor output, outputEnd, gate, gateEnd, info, infoEnd, own, ownEnd;

        if (int ends[2]; gatePipe (ends))
        {
            gateEnd.fd = ends[0];
            gate.fd = ends[1];
        }
        else
        {
            return run;
        }

        if (! makePipe (output, outputEnd) || (launch.sandboxed && (! makePipe (info, infoEnd) || ! makePipe (own, ownEnd))))
            return run;

        // An installer never waits on a terminal that nobody looks at, and sees none of the
        // app's own descriptors (the message loop's socket pair among them).
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, gateEnd.fd, gateFd);

        if (launch.sandboxed)
        {
            // bwrap keeps its own standard output and error for its whole life, but closes the other
            // descriptors it passes on: so the script's output comes through outputFd, and closes
            // when the script closes it, and bwrap's own messages go to a pipe of their own.
            posix_spawn_file_actions_adddup2 (&actions, ownEnd.fd, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2 (&actions, ownEnd.fd, STDERR_FILENO);
            posix_spawn_file_actions_adddup2 (&actions, infoEnd.fd, infoFd);
            posix_spawn_file_actions_adddup2 (&actions, outputEnd.fd, outputFd);
            posix_spawn_file_actions_addclosefrom_np (&actions, outputFd + 1);
        }
        else
        {
            posix_spawn_file_actions_adddup2 (&actions, outputEnd.fd, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2 (&actions, outputEnd.fd, STDERR_FILENO);
            posix_spawn_file_actions_addclosefrom_np (&actions, gateFd + 1);
        }

        // Signals the app ignores or blocks must not carry over into the installer.
        // A session of its own has no controlling terminal: reading /dev/tty (as sudo does) fails
        // at once instead of stopping the script with SIGTTIN before the wait below ever begins.
        // The new session is also a new process group, which endGroup ends as a whole.
        posix_spawnattr_t attributes;
        initSpawnAttributes (attributes, POSIX_SPAWN_SETSID);

        std::vector<char*> argv, env;

        for (const auto& arg : launch.argv)
            argv.push_back (const_cast<char*> (arg.c_str()));

        for (const auto& variable : launch.env)
            env.push_back (const_cast<char*> (variable.c_str()));

        argv.push_back (nullptr);
        env.push_back (nullptr);

        // Spawned from the thread that waits for it: bwrap's --die-with-parent follows this thread.
        pid_t pid = 0;
        const auto spawnError = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), env.data());

        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        outputEnd.close();
        gateEnd.close();
        infoEnd.close();
        ownEnd.close();

        if (spawnError != 0)
            return run;

        int status = 0;
        bool ended = false;
        pid_t first = 0;

        const auto end = [&] {
            if (launch.sandboxed)
                endSandbox (pid, first, status, ended);
            else
                endGroup (pid, status, ended);
        };

        if (launch.sandboxed)
        {
            first = readSandboxPid (info.fd);

            if (first <= 0)
            {
                end();
                run.end = first < 0 ? ScriptRun::End::stopped : ScriptRun::End::sandboxFailed;
                readWhatIsThere (own.fd, run.output);
                return run;
            }
        }

        if (started != nullptr && ! started ((int) pid))
        {
            // Closed unopened: the shell leaves without running the script.
            gate.close();
            end();
            return run;
        }

        const char go = '\n';
        const auto opened = ::send (gate.fd, &go, 1, MSG_NOSIGNAL) == 1;
        gate.close();

        if (! opened)
        {
            end();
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
                end();
                run.end = ScriptRun::End::stopped;
                break;
            }

            if (open)
            {
                pollfd p { output.fd, POLLIN, 0 };

                if (::poll (&p, 1, 100) > 0)
                {
                    const auto got = ::read (output.fd, buffer, sizeof (buffer));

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
                if (launch.sandboxed)
                    waitForSandboxEnd (first);

                readWhatIsThere (output.fd, run.output);

                run.end = WIFSIGNALED (status) ? ScriptRun::End::signalled : ScriptRun::End::exited;
                run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 0;
                break;
            }

            if (! open && juce::Time::getMillisecondCounterHiRes() - outputClosedAt >= waitMs)
            {
                end();
                run.end = ScriptRun::End::timedOut;
                break;
            }
        }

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

    // The shell first waits at the gate: the script itself runs only once the caller has noted the
    // group (an app killed before that leaves no installer running unrecorded), and then as
    // "/bin/sh <script>" in the same process.
    const char* const gateCommand = "read -r _ <&3 || exit 1; exec 3<&-; exec /bin/sh \"$0\"";
    const char* const sandboxGateCommand = "read -r _ <&3 || exit 1; exec 3<&- 1>&5 2>&5 5>&-; exec /bin/sh \"$0\"";

    // The app's environment, with HOME pointed elsewhere when home is given.
    std::vector<std::string> environmentWith (const juce::File& home)
    {
        std::vector<std::string> env;

        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (home == juce::File() || std::strncmp (*entry, "HOME=", 5) != 0)
                env.emplace_back (*entry);

        if (home != juce::File())
            env.push_back ("HOME=" + home.getFullPathName().toStdString());

        return env;
    }

    Launch shellLaunch (const juce::String& script, std::vector<std::string> env)
    {
        return { { "/bin/sh", "-c", gateCommand, script.toStdString() }, std::move (env), false };
    }

    Launch sandboxedLaunch (const juce::String& bwrap, const juce::StringArray& arguments, const juce::String& script)
    {
        Launch launch { { bwrap.toStdString(), "--info-fd", std::to_string (infoFd) }, environmentWith ({}), true };

        for (const auto& argument : arguments)
            launch.argv.push_back (argument.toStdString());

        for (const auto* arg : { "/bin/sh", "-c", sandboxGateCommand })
            launch.argv.emplace_back (arg);

        launch.argv.push_back (script.toStdString());
        return launch;
    }

    juce::String describe (const ScriptRun& run)
    {
        switch (run.end)
        {
            case ScriptRun::End::notStarted: return "Could not run the installer.";
            case ScriptRun::End::sandboxFailed: return "Could not run the installer in its sandbox:\n" + outputTail (run.output);
            case ScriptRun::End::signalled: return "The installer was stopped before it finished.";
            case ScriptRun::End::timedOut: return "The installer did not finish in time.";
            case ScriptRun::End::stopped: return cancelledText;
            case ScriptRun::End::exited: break;
        }

        if (run.exitCode == 0)
            return {};

        return "The installer failed:\n" + outputTail (run.output);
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
    return describe (runShell (shellLaunch (script.getFullPathName(), environmentWith ({})), waitMs, started));
}

juce::String runScriptIn (const juce::File& script, const juce::File& packageFolder, const InstallerHome& home, int waitMs,
                          const std::function<bool (int)>& started)
{
    // Outside the sandbox only HOME is the stage's; the group and session rule ends what it leaves.
    if (! home.sandboxed)
        return describe (runShell (shellLaunch (script.getFullPathName(), environmentWith (home.stagingHome)), waitMs, started));

    const auto& sandbox = sandboxStatus();

    if (! sandbox.isAvailable())
        return sandbox.text;

    // The package folder is seen whole, so that the script finds what it ships beside it.
    const auto inFolder = packageFolder.isDirectory() && script.isAChildOf (packageFolder);
    const SandboxLayout layout { home.stagingHome, inFolder ? packageFolder : script };
    const auto inside = juce::String (sandboxPackagePath) + "/"
                        + (inFolder ? script.getRelativePathFrom (packageFolder) : script.getFileName());

    return describe (runShell (sandboxedLaunch (sandbox.program, sandboxArguments (layout), inside), waitMs, started));
}

juce::String runScriptContained (const juce::File& script, int waitMs, const std::function<bool (int)>& started)
{
    const auto& sandbox = sandboxStatus();

    if (! sandbox.isAvailable())
        return runScript (script, waitMs, started);

    return describe (runShell (sandboxedLaunch (sandbox.program, processNamespaceArguments(), script.getFullPathName()), waitMs, started));
}
} // namespace quiapp
