#include "install/Sandbox.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "install/InstallerRunner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using installtest::writeFile;

namespace
{
/** A listening socket (TCP on loopback, or a unix socket at a path) that can tell whether anyone
    has connected. */
class Listener
{
public:
    Listener()
        : fd (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);

        if (::bind (fd, (sockaddr*) &address, size) == 0 && ::listen (fd, 4) == 0
            && ::getsockname (fd, (sockaddr*) &address, &size) == 0)
            port = ntohs (address.sin_port);
    }

    explicit Listener (const juce::File& path)
        : fd (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        bound = ::bind (fd, (sockaddr*) &address, sizeof (address)) == 0 && ::listen (fd, 4) == 0;
    }

    ~Listener() { ::close (fd); }

    bool connected() const
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll (&p, 1, 0) > 0;
    }

    int port = 0;
    bool bound = false;

private:
    int fd;
};

bool lockIsFree (const juce::File& file)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        return true;

    const auto free = ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    ::close (fd);
    return free;
}

// Leaves a helper that has left the installer's session and group, holds daemon.lock while it lives
// and writes "late" into the home folder after a while; the script goes on once the helper runs.
const char* const daemonLines = "setsid sh -c 'exec 9>\"$HOME/daemon.lock\"; flock 9; touch \"$HOME/daemon.ready\"; sleep 3; "
                                "echo late > \"$HOME/late\"' </dev/null >/dev/null 2>&1 &\n"
                                "while [ ! -e \"$HOME/daemon.ready\" ]; do sleep 0.05; done\n";

class Sandbox : public testing::Test
{
protected:
    // The sandbox is part of the app's dependencies: a computer where it cannot run fails here
    // rather than passing by skipping.
    void SetUp() override { ASSERT_TRUE (quiapp::sandboxStatus().isAvailable()) << quiapp::sandboxStatus().text; }

    testsupport::TempHome home;
    juce::File stage = home.home().getChildFile ("stage/home");
    juce::File package = home.home().getChildFile ("Downloads/plugin-unpacked");

    juce::String run (const juce::String& body, bool sandboxed = true)
    {
        stage.createDirectory();
        writeFile (package.getChildFile ("install.sh"), "set -e\n" + body);
        return quiapp::runScriptIn (package.getChildFile ("install.sh"), package, { stage, sandboxed }, 20000);
    }

    juce::String staged (const char* name) const { return stage.getChildFile (name).loadFileAsString().trim(); }
};

TEST_F (Sandbox, TheInstallerReachesNothingOfTheUserOrTheNetwork)
{
    Listener tcp;
    Listener bus (home.home().getChildFile ("bus"));
    ASSERT_NE (tcp.port, 0);
    ASSERT_TRUE (bus.bound);

    const auto realHome = home.home().getFullPathName();
    writeFile (home.home().getChildFile (".ssh/id_ed25519"), "secret");
    setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + realHome + "/bus").toRawUTF8(), 1);

    // Each script writes "reached" into its home folder when it got through; outside the sandbox
    // (where the listeners are in reach) the same script must get through, or it proves nothing.
    struct Case
    {
        const char* what;
        juce::String body;
        std::function<bool()> heard;
    };

    const std::vector<Case> cases {
        { "connects to a loopback listener",
          "perl -MIO::Socket::INET -e 'IO::Socket::INET->new(PeerAddr => \"127.0.0.1:" + juce::String (tcp.port)
              + "\") or exit 1' && echo reached > \"$HOME/seen\" || echo blocked > \"$HOME/seen\"\n",
          [&] { return tcp.connected(); } },
        { "talks to the session bus",
          "address=\"${DBUS_SESSION_BUS_ADDRESS:-unix:path=" + realHome + "/bus}\"\n"
                                                                          "perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 1' \"${address#unix:path=}\" "
                                                                          "&& echo reached > \"$HOME/seen\" || echo blocked > \"$HOME/seen\"\n",
          [&] { return bus.connected(); } },
        { "reads the user's key",
          "cat \"" + realHome + "/.ssh/id_ed25519\" > /dev/null 2>&1 && echo reached > \"$HOME/seen\" || echo blocked > \"$HOME/seen\"\n",
          [] { return false; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        stage.deleteRecursively();

        EXPECT_EQ (run (c.body), "");
        EXPECT_EQ (staged ("seen"), "blocked");
        EXPECT_FALSE (c.heard());

        stage.deleteRecursively();
        EXPECT_EQ (run (c.body, false), "");
        EXPECT_EQ (staged ("seen"), "reached");
    }

    unsetenv ("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F (Sandbox, WhatTheSystemRefusesFailsWithItsOwnError)
{
    struct Case
    {
        const char* body;
        const char* error;
    };

    // Root in the sandbox too: its capabilities are gone, so the system stays read-only for it.
    const Case cases[] {
        { "mkdir -p /usr/lib/vst3/quillane-sandbox-test.vst3\n", "Read-only file system" },
        { "mount -o remount,bind,rw /usr && touch /usr/quillane-sandbox-test\n", "mount" },
        { "sudo -n true\n", "sudo" },
        { "echo x > /etc/quillane-sandbox-test\n", "/etc/quillane-sandbox-test" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        const auto result = run (c.body);

        EXPECT_TRUE (result.startsWith ("The installer failed:")) << result;
        EXPECT_TRUE (result.contains (c.error)) << result;
    }

    // Taken away again should the sandbox have let them through.
    for (const auto* path : { "/usr/lib/vst3/quillane-sandbox-test.vst3", "/etc/quillane-sandbox-test", "/usr/quillane-sandbox-test" })
        EXPECT_FALSE (juce::File (path).exists() && juce::File (path).deleteRecursively()) << path;
}

TEST_F (Sandbox, TheInstallerSeesItsPackageItsStageAndAPlainEnvironment)
{
    writeFile (package.getChildFile ("Plugin.vst3/Contents/x86_64-linux/Plugin.so"), "binary");
    setenv ("QUILLANE_TEST_SECRET", "from the app", 1);

    const auto result = run ("cp -R Plugin.vst3 \"$HOME/.vst3-copy\"\n"
                             "pwd > \"$HOME/where\"\n"
                             "env | cut -d= -f1 | sort | tr '\\n' ' ' > \"$HOME/names\"\n"
                             "listing=$(ls -A \"$HOME\" | LC_ALL=C sort | tr '\\n' ' ') && printf '%s' \"$listing\" > \"$HOME/listing\"\n"
                             "touch Plugin.vst3/changed 2>/dev/null && echo writable > \"$HOME/package\" || echo read-only > \"$HOME/package\"\n"
                             "touch /tmp/x && ls /run | wc -l > \"$HOME/run\"\n");
    unsetenv ("QUILLANE_TEST_SECRET");

    EXPECT_EQ (result, "");
    EXPECT_EQ (stage.getChildFile (".vst3-copy/Contents/x86_64-linux/Plugin.so").loadFileAsString(), "binary");
    EXPECT_EQ (staged ("where"), quiapp::sandboxPackagePath);
    EXPECT_EQ (staged ("package"), "read-only");
    EXPECT_EQ (staged ("run"), "0");
    EXPECT_FALSE (package.getChildFile ("Plugin.vst3/changed").exists());
    // Only what the script itself made: the real home folder's content is not there. (Listed before
    // the listing's own file is made: a pipeline's redirection races with its first command.)
    EXPECT_EQ (staged ("listing"), ".vst3-copy names where");

    auto names = juce::StringArray::fromTokens (staged ("names"), " ", {});
    names.removeString ("PWD");
    names.removeString ("SHLVL");
    names.removeString ("_");
    names.removeString ("OLDPWD");

    for (const auto& name : names)
        EXPECT_TRUE (name == "HOME" || name == "PATH" || name == "USER" || name == "LANG" || name.startsWith ("LC_")) << name;

    EXPECT_TRUE (names.contains ("HOME"));
}

TEST_F (Sandbox, NothingTheInstallerStartedOutlivesIt)
{
    const auto result = run (juce::String (daemonLines) + "echo done\n");

    EXPECT_EQ (result, "");
    ASSERT_TRUE (stage.getChildFile ("daemon.ready").exists());
    // Gone the moment the installer has ended, not some time later.
    EXPECT_TRUE (lockIsFree (stage.getChildFile ("daemon.lock")));

    // Past the helper's own sleep: nothing landed.
    juce::Thread::sleep (4000);
    EXPECT_FALSE (stage.getChildFile ("late").exists());
}

TEST_F (Sandbox, AnInstallerThatDoesNotEndInTimeEndsWithEverythingItStarted)
{
    stage.createDirectory();
    // The wait starts once the output is closed, so only after the helper runs and the lock is held.
    writeFile (package.getChildFile ("install.sh"),
               juce::String (daemonLines) + "exec 8>\"$HOME/installer.lock\"; flock 8\nexec >/dev/null 2>&1\nsleep 60\n");

    EXPECT_EQ (quiapp::runScriptIn (package.getChildFile ("install.sh"), package, { stage, true }, 500), "The installer did not finish in time.");
    ASSERT_TRUE (stage.getChildFile ("daemon.ready").exists());
    ASSERT_TRUE (stage.getChildFile ("installer.lock").exists());
    EXPECT_TRUE (lockIsFree (stage.getChildFile ("installer.lock")));
    EXPECT_TRUE (lockIsFree (stage.getChildFile ("daemon.lock")));
}

TEST_F (Sandbox, NothingOfTheInstallerOutlivesAnAppKilledWhileItRuns)
{
    stage.createDirectory();
    const auto script = package.getChildFile ("install.sh");
    writeFile (script, juce::String (daemonLines) + "exec 8>\"$HOME/installer.lock\"; flock 8\ntouch \"$HOME/ready\"\nsleep 60\n");

    // The app stands in as a child that runs the installer and is then killed outright.
    const auto child = ::fork();

    if (child == 0)
    {
        quiapp::runScriptIn (script, package, { stage, true }, 60000);
        ::_exit (0);
    }

    ASSERT_GT (child, 0);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return stage.getChildFile ("ready").exists(); }, 30000));
    ASSERT_FALSE (lockIsFree (stage.getChildFile ("installer.lock")));
    ASSERT_FALSE (lockIsFree (stage.getChildFile ("daemon.lock")));

    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);

    EXPECT_TRUE (testsupport::pumpUntil ([&] {
        return lockIsFree (stage.getChildFile ("installer.lock")) && lockIsFree (stage.getChildFile ("daemon.lock"));
    },
                                         30000));

    juce::Thread::sleep (4000);
    EXPECT_FALSE (stage.getChildFile ("late").exists());
}

TEST (SandboxProbe, AFakeBwrapOnPathIsToldApartByWhatItSays)
{
    testsupport::TempHome home;
    const auto bin = home.home().getChildFile ("bin");
    const juce::String path = std::getenv ("PATH");

    struct Case
    {
        const char* answer; // the fake's standard error and exit, or nullptr for no bwrap at all
        int exitCode;
        quiapp::SandboxStatus::Cause cause;
        const char* named;
    };

    using Cause = quiapp::SandboxStatus::Cause;
    const Case cases[] {
        { nullptr, 0, Cause::notInstalled, "not installed" },
        { "bwrap: No permissions to creating new namespace, likely because the kernel does not allow non-privileged user "
          "namespaces. On e.g. debian this can be enabled with 'sysctl kernel.unprivileged_userns_clone=1'.",
          1, Cause::namespacesOff, "user namespaces are switched off" },
        { "bwrap: Creating new namespace failed: No space left on device", 1, Cause::namespacesOff, "No space left on device" },
        { "bwrap: setting up uid map: Permission denied", 1, Cause::appArmorRestricted, "AppArmor" },
        { "bwrap: Can't mount proc on /newroot/proc: Operation not permitted", 1, Cause::failed, "Can't mount proc" },
        { "", 0, Cause::available, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.named);
        bin.deleteRecursively();
        bin.createDirectory();

        if (c.answer != nullptr)
            writeFile (bin.getChildFile ("bwrap"), "#!/bin/sh\necho \"" + juce::String (c.answer) + "\" >&2\nexit " + juce::String (c.exitCode) + "\n", 0755);

        // Only the fake's folder, or nothing at all, stands before the system's folders.
        setenv ("PATH", (bin.getFullPathName() + (c.answer != nullptr ? ":" + path : juce::String())).toRawUTF8(), 1);
        const auto status = quiapp::probeSandbox();
        setenv ("PATH", path.toRawUTF8(), 1);

        EXPECT_EQ (status.cause, c.cause);
        EXPECT_EQ (status.isAvailable(), c.cause == Cause::available);
        EXPECT_TRUE (status.text.contains (c.named)) << status.text;
        EXPECT_EQ (status.text.isEmpty(), c.cause == Cause::available) << status.text;
    }
}
} // namespace
