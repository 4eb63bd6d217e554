#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace quiapp
{
/** Where the instance lock and its socket live: XDG_RUNTIME_DIR when it names a folder of this
    user's, otherwise the data folder. Either way the folder is the user's own, so every user gets
    an instance of their own and nobody else's files can get in the way. */
juce::File instanceFolder();

/** One running instance per user. The first launch holds an flock on "quillane-audio.lock" (the
    kernel lets go of it when the process ends, however it ends) and listens on the Unix-domain
    socket "quillane-audio.socket" beside it; a later launch finds the lock taken, asks the running
    instance through the socket to raise its window, and ends. */
class SingleInstance
{
public:
    /** Tries to take the lock in folder (created if missing). */
    explicit SingleInstance (const juce::File& folder);
    ~SingleInstance();

    /** False when another process of this user holds the lock. When the lock cannot be made at all
        (an unwritable folder) this launch counts as the running one: better a second window than none. */
    bool isRunningInstance() const { return running; }

    /** Running instance: serves the socket on a thread of its own and calls onAnotherLaunch on the
        message thread whenever a later launch of the same user asks. */
    void listen (std::function<void()> onAnotherLaunch);

    /** Later launch: asks the running instance to raise its window. Gives up after timeoutMs in all,
        whether nothing listens (a crashed instance's stale socket) or the instance does not answer;
        true when it answered. */
    bool askToRaise (int timeoutMs) const;

    juce::File lockFile() const { return folder.getChildFile ("quillane-audio.lock"); }
    juce::File socketFile() const { return folder.getChildFile ("quillane-audio.socket"); }

private:
    class Listener;

    juce::File folder;
    int lockFd = -1;
    bool running = true;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};
} // namespace quiapp
