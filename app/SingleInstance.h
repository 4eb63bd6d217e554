#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace quiapp
{
/** Where the instance lock and its socket live: XDG_RUNTIME_DIR when it names a folder of this
    user's, otherwise the data folder. Either way the folder is the user's own, so every user gets
    an instance of their own and nobody else's files can get in the way. */
juce::File instanceFolder();

/** One running instance per user. The running instance holds an flock on "quillane-audio.lock"
    (the kernel lets go of it when the process ends, however it ends) and listens on the Unix-domain
    socket "quillane-audio.socket" beside it. A launch first asks through the socket for the running
    instance to raise its window; only when nobody of this user answers does it take the lock. The
    lock settles two launches at the same moment; the socket keeps a running instance the running
    one even when its lock file was deleted. */
class SingleInstance
{
public:
    /** Longer than a close may take: the main view waits up to about 25.5 s for a running job. */
    static constexpr int launchWaitMs = 30000;

    /** Asks a running instance in folder (created if missing) to raise its window, and takes the
        lock when nobody listens there. While another process holds the lock without answering (an
        instance still starting, or one that is closing), asks and tries the lock again for up to
        waitMs in all, and becomes the running instance as soon as the lock is free. Only a process
        of user counts as an instance, on either side of the socket. */
    explicit SingleInstance (const juce::File& folder, int waitMs = launchWaitMs, uid_t user = ::getuid());
    ~SingleInstance();

    /** False when another instance of this user runs (it was asked to raise its window). When the
        lock cannot be made at all (an unwritable folder) this launch counts as the running one:
        better a second window than none. */
    bool isRunningInstance() const { return running; }

    /** Running instance: serves the socket on a thread of its own and calls onAnotherLaunch on the
        message thread whenever a later launch of the same user asks. */
    void listen (std::function<void()> onAnotherLaunch);

    /** A closing instance: answers no more launches from now on, and keeps the lock until it is
        destroyed, so that a launch in the meantime waits and then becomes the running instance. */
    void stopListening();

    juce::File lockFile() const { return folder.getChildFile ("quillane-audio.lock"); }
    juce::File socketFile() const { return folder.getChildFile ("quillane-audio.socket"); }

private:
    class Listener;

    bool takeLock();

    juce::File folder;
    uid_t user;
    int lockFd = -1;
    bool running = true;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};
} // namespace quiapp
