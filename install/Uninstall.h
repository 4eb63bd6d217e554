#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** Uninstalls a product under the plug-in lock, after the recovery an install runs first (what
    it tells the user goes to notice, which may be empty). A product with a file list (see
    commitStage) loses exactly the entries it names in homeFolder, and the list; otherwise the
    plug-in bundle "<name>.vst3" is removed from the folder ".vst3" of homeFolder; nothing is removed
    while a record still holds an entry of name that could not be put back. Then the
    product's installed-version file goes. Links are never followed: a bundle that is a link loses only the link.
    A bundle found only in systemFolder (shared by all users) is left alone, as is everything when the
    name or the id is not a plain file name. Holds the plug-in lock, waiting while another job or
    copy of the app has it (waitingForLock, which may be empty, is called once then); inside a pool
    job, a stop request ends that wait. Once the lock is held, lockTaken (may be empty) is told the
    installed version as it is now; false ends the call there with unchangedText. Blocking; returns
    empty on success, otherwise the text for the status line. */
juce::String uninstallPlugin (const juce::String& name, const juce::String& id,
                              const juce::File& homeFolder, const juce::File& systemFolder,
                              std::function<void()> waitingForLock = {},
                              std::function<bool (const juce::String& installedVersion)> lockTaken = {},
                              std::function<void (const juce::String&)> notice = {});

/** The uninstall question's text: the entries the product's file list names ("~/.vst3/X.vst3,
    ~/.clap/X.clap and ~/.lv2/X.lv2"), or its bundle when it was installed before lists were kept. */
juce::String uninstallQuestion (const juce::String& name, const juce::String& id);

} // namespace quiapp
