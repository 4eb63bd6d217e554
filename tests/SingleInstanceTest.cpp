#include "app/SingleInstance.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>

namespace
{
using quiapp::SingleInstance;

/** A folder that stands for one user's runtime folder. */
struct Folder
{
    Folder() { folder.createDirectory(); }
    ~Folder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("runtime");
};

/** A running instance that counts the launches it was asked to raise for. */
struct Running
{
    explicit Running (const juce::File& folder)
        : instance (folder)
    {
        instance.listen ([count = raised] { ++*count; });
    }

    SingleInstance instance;
    std::shared_ptr<int> raised = std::make_shared<int> (0);
};

/** A socket bound at path that listens but never accepts (or, with listening false, is closed at once). */
int boundSocket (const juce::File& file, bool listening)
{
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, file.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    if (listening)
        ::listen (fd, 1);

    return fd;
}

juce::uint32 msSince (juce::uint32 start) { return juce::Time::getMillisecondCounter() - start; }
} // namespace

TEST (SingleInstance, EachUserHasOneInstanceAndALaterLaunchRaisesOnlyItsOwn)
{
    Folder alice, bob;
    Running aliceFirst (alice.folder), bobFirst (bob.folder);
    EXPECT_TRUE (aliceFirst.instance.isRunningInstance());
    EXPECT_TRUE (bobFirst.instance.isRunningInstance()) << "one user's instance kept another's from starting";

    for (auto* user : { &aliceFirst, &bobFirst })
    {
        const auto* other = user == &aliceFirst ? &bobFirst : &aliceFirst;
        const auto folder = user == &aliceFirst ? alice.folder : bob.folder;
        const auto before = *other->raised;

        SingleInstance second (folder);
        EXPECT_FALSE (second.isRunningInstance());
        EXPECT_TRUE (second.askToRaise (3000));
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return *user->raised == 1; }, 3000));
        EXPECT_EQ (*other->raised, before);
    }

    // Owner-only: nobody else may even connect.
    struct stat info
    {};
    ASSERT_EQ (::stat (alice.folder.getChildFile ("quillane-audio.socket").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

TEST (SingleInstance, WhatACrashLeavesBehindDoesNotBlock)
{
    Folder user;
    const auto lock = user.folder.getChildFile ("quillane-audio.lock");
    const auto socket = user.folder.getChildFile ("quillane-audio.socket");

    // A process that holds the lock, then is killed.
    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray { "flock", "--no-fork", lock.getFullPathName(), "sleep", "30" }, 0));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! SingleInstance (user.folder).isRunningInstance(); }, 5000));

    // While it lives without answering, a later launch gives up in time instead of hanging.
    {
        SingleInstance later (user.folder);
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (later.askToRaise (400));
        EXPECT_LT (msSince (start), 3000u);
    }

    holder.kill();
    holder.waitForProcessToFinish (5000);

    // Its socket stayed behind as a file that nobody listens on.
    ::close (boundSocket (socket, false));
    ASSERT_TRUE (socket.exists());

    Running next (user.folder);
    ASSERT_TRUE (next.instance.isRunningInstance()) << "the dead instance's lock still blocks";

    SingleInstance later (user.folder);
    EXPECT_TRUE (later.askToRaise (3000));
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return *next.raised == 1; }, 3000));
}

TEST (SingleInstance, ALaterLaunchNeverHangs)
{
    Folder user;
    const auto lock = user.folder.getChildFile ("quillane-audio.lock");
    const auto socket = user.folder.getChildFile ("quillane-audio.socket");

    // The lock is held (another open file counts as another process) by something that
    // accepts nothing, or whose socket is gone.
    const auto held = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ (::flock (held, LOCK_EX | LOCK_NB), 0);

    struct Case
    {
        const char* name;
        bool listening;
    };

    for (const auto& c : { Case { "stuck instance", true }, Case { "no socket", false } })
    {
        SCOPED_TRACE (c.name);
        socket.deleteFile();
        const auto fd = c.listening ? boundSocket (socket, true) : -1;

        SingleInstance later (user.folder);
        EXPECT_FALSE (later.isRunningInstance());
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (later.askToRaise (500));
        EXPECT_GE (msSince (start), 450u);
        EXPECT_LT (msSince (start), 3000u);

        if (fd >= 0)
            ::close (fd);
    }

    ::close (held);
}

TEST (SingleInstance, AFolderPathTooLongForASocketAddressStillWorks)
{
    Folder user;
    const auto deep = user.folder.getChildFile (juce::String::repeatedString ("long-folder-name-", 8));
    ASSERT_GT (deep.getFullPathName().length(), 120);

    Running first (deep);
    ASSERT_TRUE (first.instance.isRunningInstance());
    EXPECT_TRUE (deep.getChildFile ("quillane-audio.socket").exists());

    SingleInstance later (deep);
    EXPECT_TRUE (later.askToRaise (3000));
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return *first.raised == 1; }, 3000));
}

TEST (SingleInstance, TheFolderIsTheUsersRuntimeFolderOrElseTheDataFolder)
{
    testsupport::TempHome home;
    Folder runtime;
    const auto* previous = std::getenv ("XDG_RUNTIME_DIR");
    const juce::String saved = previous != nullptr ? previous : "";

    // A folder of another account: "/" unless the tests run as root, who can make one.
    auto foreign = juce::File ("/");

    if (::getuid() == 0)
    {
        foreign = runtime.folder.getChildFile ("nobody");
        foreign.createDirectory();
        ASSERT_EQ (::chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    struct Case
    {
        juce::String value;
        juce::File expected;
    };

    const Case cases[] = {
        { runtime.folder.getFullPathName(), runtime.folder },
        { {}, home.dataFolder() },
        { runtime.folder.getChildFile ("missing").getFullPathName(), home.dataFolder() },
        { "relative/folder", home.dataFolder() },
        { foreign.getFullPathName(), home.dataFolder() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);

        if (c.value.isEmpty())
            unsetenv ("XDG_RUNTIME_DIR");
        else
            setenv ("XDG_RUNTIME_DIR", c.value.toRawUTF8(), 1);

        EXPECT_EQ (quiapp::instanceFolder(), c.expected);
    }

    if (previous != nullptr)
        setenv ("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
    else
        unsetenv ("XDG_RUNTIME_DIR");
}
