#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** Removes the plug-in bundle "<name>.vst3" from the folder ".vst3" of homeFolder, and the product's
    installed-version file. Links are never followed: a bundle that is a link loses only the link.
    A bundle found only in systemFolder (shared by all users) is left alone, as is everything when the
    name or the id is not a plain file name. Holds the plug-in lock, waiting while another job or
    copy of the app has it (waitingForLock, which may be empty, is called once then); inside a pool
    job, a stop request ends that wait. Once the lock is held, lockTaken (may be empty) is told the
    installed version as it is now; false ends the call there with unchangedText. Blocking; returns
    empty on success, otherwise the text for the status line. */
juce::String uninstallPlugin (const juce::String& name, const juce::String& id,
                              const juce::File& homeFolder, const juce::File& systemFolder,
                              std::function<void()> waitingForLock = {},
                              std::function<bool (const juce::String& installedVersion)> lockTaken = {});

} // namespace quiapp
