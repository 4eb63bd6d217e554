#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** "~/.vst3" of the HOME the app runs with: where package installers put a user's plug-ins. */
juce::File userPluginFolder();

/** The hidden name ".<name>.vst3.previous" under which an update keeps the bundle it replaces
    (no plug-in host scans it); empty unless name is a plain file name. */
juce::String keptBundleName (const juce::String& name);

/** Renames folder/<name>.vst3 (a folder, or a link, which moves as a link) to its kept name in
    the same folder. False when there is nothing to keep, the name is not plain, or the kept name
    is already taken (nothing is replaced). */
bool keepPreviousBundle (const juce::File& folder, const juce::String& name);

/** Deletes the kept copy of name, renaming it to ".<name>.vst3.discarded" first; links, at the top
    or inside it, are removed and never followed. */
void dropPreviousBundle (const juce::File& folder, const juce::String& name);

/** Removes whatever is at folder/<name>.vst3 (links as links) and renames the kept copy back.
    True when a kept copy was put back. */
bool restorePreviousBundle (const juce::File& folder, const juce::String& name);

/** Puts back every kept copy in folder whose name is plain: one is left only by a run that ended
    in the middle of an update (a crash, a kill, a power cut). Discarded copies such a run left
    half deleted are removed. */
void restoreInterruptedBundles (const juce::File& folder);
} // namespace quiapp
