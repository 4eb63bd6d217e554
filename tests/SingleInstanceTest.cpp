#include "app/SingleInstance.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace
{
using quiapp::SingleInstance;

/** A folder that stands for one user's runtime folder. */
struct Folder
{
    Folder() { folder.createDirectory(); }

    ~Folder()
    {
        // File takes a socket for a folder, and would leave it and with it the folder.
        ::unlink (folder.getChildFile ("quillane-audio.socket").getFullPathName().toRawUTF8());
        folder.deleteRecursively();
    }

    juce::File folder = juce::File::createTempFile ("runtime");
};

/** A running instance that counts the launches it was asked to raise for. */
struct Running
{
    explicit Running (const juce::File& folder, uid_t user = ::getuid())
        : instance (folder, 3000, user)
    {
        instance.listen ([count = raised] { ++*count; });
    }

    SingleInstance instance;
    std::shared_ptr<int> raised = std::make_shared<int> (0);
};

sockaddr_un addressOf (const juce::File& file)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, file.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    return address;
}

/** A socket bound at path that listens but never accepts (or, with listening false, is closed at once). */
int boundSocket (const juce::File& file, bool listening)
{
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    auto address = addressOf (file);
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
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! SingleInstance (user.folder, 0).isRunningInstance(); }, 5000));

    // While it lives without answering, a later launch gives up in time instead of hanging.
    {
        const auto start = juce::Time::getMillisecondCounter();
        SingleInstance later (user.folder, 400);
        EXPECT_FALSE (later.isRunningInstance());
        EXPECT_LT (msSince (start), 3000u);
    }

    holder.kill();
    holder.waitForProcessToFinish (5000);

    // Its socket stayed behind as a file that nobody listens on.
    ::close (boundSocket (socket, false));
    ASSERT_TRUE (socket.exists());

    // Nobody answers a stale socket, which is known at once: a start does not wait out the time a
    // starting instance would get.
    const auto start = juce::Time::getMillisecondCounter();
    Running next (user.folder);
    EXPECT_LT (msSince (start), 1500u) << "a start waited for a dead instance's socket";
    ASSERT_TRUE (next.instance.isRunningInstance()) << "the dead instance's lock still blocks";

    SingleInstance later (user.folder);
    EXPECT_FALSE (later.isRunningInstance());
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return *next.raised == 1; }, 3000));
}

TEST (SingleInstance, ALaterLaunchNeverHangs)
{
    Folder user;
    const auto lock = user.folder.getChildFile ("quillane-audio.lock");
    const auto socket = user.folder.getChildFile ("quillane-audio.socket");

    // The lock is held (another open file counts as another process) by something that accepts
    // nothing, or whose socket is gone; or something of this user listens without answering and
    // its lock file is gone, which is no reason to start beside it, even when its queue is full.
    struct Case
    {
        const char* name;
        bool listening, lockHeld, queueFull;
        int waitMs = 500, endsWithinMs = 3000;
    };

    const Case cases[] = {
        { "stuck instance", true, true, false },
        { "no socket", false, true, false },
        { "stuck instance without its lock file", true, false, false },
        { "stuck instance with a full queue, without its lock file", true, false, true },
        // A launch waits long for a closing instance's lock, but not for a stuck one's answer.
        { "stuck instance, the usual wait", true, true, false, SingleInstance::launchWaitMs, 15000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::unlink (socket.getFullPathName().toRawUTF8());
        lock.deleteFile();
        std::vector<int> open;

        if (c.listening)
            open.push_back (boundSocket (socket, true));

        if (c.lockHeld)
        {
            open.push_back (::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600));
            ASSERT_EQ (::flock (open.back(), LOCK_EX | LOCK_NB), 0);
        }

        if (c.queueFull)
        {
            // Connections nobody accepts, until the listener takes no more.
            const auto address = addressOf (socket);
            bool full = false;

            for (int tries = 0; tries < 64 && ! full; ++tries)
            {
                open.push_back (::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
                full = ::connect (open.back(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0;
            }

            ASSERT_TRUE (full && errno == EAGAIN);
        }

        const auto start = juce::Time::getMillisecondCounter();
        SingleInstance later (user.folder, c.waitMs);
        EXPECT_FALSE (later.isRunningInstance());
        EXPECT_GE (msSince (start), 450u);
        EXPECT_LT (msSince (start), (juce::uint32) c.endsWithinMs);

        for (auto fd : open)
            ::close (fd);
    }
}

TEST (SingleInstance, ALaunchWhileTheInstanceClosesWaitsAndThenRuns)
{
    // A closing instance answers no more, or takes a request and hangs up on it; either way it
    // holds the lock until it has finished closing.
    struct Case
    {
        const char* name;
        bool hangsUp;
    };

    for (const auto& c : { Case { "the instance stopped listening", false }, Case { "the instance hangs up", true } })
    {
        SCOPED_TRACE (c.name);
        Folder user;
        auto first = std::make_unique<Running> (user.folder);
        ASSERT_TRUE (first->instance.isRunningInstance());
        first->instance.stopListening();

        std::atomic<bool> stop { false };
        std::thread hangUp;

        if (c.hangsUp)
        {
            const auto fd = boundSocket (user.folder.getChildFile ("quillane-audio.socket"), true);

            hangUp = std::thread ([fd, &stop] {
                while (! stop)
                {
                    pollfd p { fd, POLLIN, 0 };

                    if (::poll (&p, 1, 20) > 0)
                        ::close (::accept (fd, nullptr, nullptr));
                }

                ::close (fd);
            });
        }

        std::atomic<bool> ended { false }, laterRuns { false };
        std::thread launch ([&] {
            const SingleInstance later (user.folder, 20000);
            laterRuns = later.isRunningInstance();
            ended = true;
        });

        testsupport::pump (1000);
        EXPECT_FALSE (ended) << "the launch gave up while the instance was closing";

        // The close ends: the lock is free, and the launch is the running instance.
        first = nullptr;
        launch.join();
        EXPECT_TRUE (laterRuns);

        stop = true;

        if (hangUp.joinable())
            hangUp.join();
    }
}

TEST (SingleInstance, OnlyTheSameUserCountsOnEitherSideOfTheSocket)
{
    // Either side can be made to expect another account, so each check shows as the other side
    // seen from an account it does not trust.
    const auto ours = ::getuid(), other = ::getuid() + 1;

    struct Case
    {
        const char* name;
        uid_t serverTrusts, launchTrusts;
        bool lockHeld, launchRuns;
    };

    const Case cases[] = {
        // The instance must not obey a launch of another account.
        { "a launch of another account asks", other, ours, true, false },
        // A launch must not take another account's listener for its instance, nor ask it anything...
        { "another account's listener, lock held", ours, other, true, false },
        // ...and must start when only such a listener is there.
        { "another account's listener that answers, lock free", ours, other, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder user;
        Running first (user.folder, c.serverTrusts);
        ASSERT_TRUE (first.instance.isRunningInstance());

        if (! c.lockHeld)
        {
            ASSERT_TRUE (first.instance.lockFile().deleteFile());
        }

        SingleInstance later (user.folder, 500, c.launchTrusts);
        EXPECT_EQ (later.isRunningInstance(), c.launchRuns);
        testsupport::pump (300);
        EXPECT_EQ (*first.raised, 0) << "a request crossed from one account to another";
    }
}

TEST (SingleInstance, ADeletedLockFileStartsNoSecondInstance)
{
    struct Case
    {
        const char* name;
        bool throughLink;
    };

    for (const auto& c : { Case { "the same folder", false }, Case { "the folder under another name", true } })
    {
        SCOPED_TRACE (c.name);
        Folder user, links;
        const auto link = links.folder.getChildFile ("runtime");
        ASSERT_TRUE (user.folder.createSymbolicLink (link, true));
        const auto later = c.throughLink ? link : user.folder;

        auto first = std::make_unique<Running> (user.folder);
        ASSERT_TRUE (first->instance.isRunningInstance());
        ASSERT_TRUE (first->instance.lockFile().deleteFile());

        EXPECT_FALSE (SingleInstance (later).isRunningInstance()) << "a second instance started beside the first";

        EXPECT_TRUE (testsupport::pumpUntil ([&] { return *first->raised == 1; }, 3000)) << "the running instance was not raised";

        // Its socket is still its own.
        EXPECT_FALSE (SingleInstance (user.folder).isRunningInstance());
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return *first->raised == 2; }, 3000)) << "the running instance lost its socket";

        // Once it ends, the next launch starts as usual.
        first = nullptr;
        EXPECT_TRUE (SingleInstance (later, 500).isRunningInstance());
    }
}

TEST (SingleInstance, OfLaunchesAtTheSameMomentOneRunsAndTheOthersRaiseIt)
{
    Folder user;
    constexpr int launches = 4;
    std::atomic<int> ready { 0 }, running { 0 };
    auto raised = std::make_shared<std::atomic<int>> (0);
    std::vector<std::unique_ptr<SingleInstance>> instances (launches);
    std::vector<std::thread> threads;

    for (int i = 0; i < launches; ++i)
    {
        threads.emplace_back ([&, i] {
            for (++ready; ready < launches;)
                std::this_thread::yield();

            instances[(size_t) i] = std::make_unique<SingleInstance> (user.folder, 5000);

            if (instances[(size_t) i]->isRunningInstance())
            {
                ++running;
                instances[(size_t) i]->listen ([raised] { ++*raised; });
            }
        });
    }

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (running.load(), 1);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return *raised == launches - 1; }, 3000)) << *raised << " raised";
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
    EXPECT_FALSE (later.isRunningInstance());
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
