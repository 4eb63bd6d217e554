#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** The one lock for the user's plug-ins: an advisory lock (flock) on "plugins.lock" in the data
    folder, held across every install, uninstall and start-up recovery. Every copy of the app and
    every job takes the same file whatever XDG_RUNTIME_DIR says, so their changes never interleave;
    two jobs of one process wait for each other as two processes do. Released when destroyed. */
class PluginLock final
{
public:
    /** Takes the lock, waiting while another holder has it. onWaiting (may be empty) is called once
        when it has to wait. The wait ends without the lock when the calling pool job is asked to
        stop or shouldStop (may be empty) returns true. */
    explicit PluginLock (std::function<void()> onWaiting = {}, std::function<bool()> shouldStop = {});
    ~PluginLock();

    bool isHeld() const { return fd >= 0; }

    /** The message for the user when the lock could not be taken for another reason than a stop. */
    juce::String error() const { return problem; }

    /** The lock file. */
    static juce::File file();

private:
    int fd = -1;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (PluginLock)
};
} // namespace quiapp
