#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** The entry itself, a link included (also one that leads nowhere), never what it points to. */
bool entryExists (const juce::File& entry);

/** A rename that never replaces what is already there. */
bool renameWithoutReplacing (const juce::File& from, const juce::File& to);

/** Deletes an entry and all below it; a link goes as a link, its target stays. True when it is gone. */
bool removeEntry (const juce::File& entry);

/** How a swap may go: in one step (renameat2 with RENAME_EXCHANGE), or as two renames. */
enum class SwapMethod
{
    exchange, // one step where the filesystem has it, else two renames
    twoRenames // always two renames (what a filesystem without the flag gets)
};

/** Puts placed (beside target, on its filesystem) in target's place. With nothing at target it is
    renamed there without replacing anything. Otherwise the two are exchanged in one step, leaving
    the old entry under placed's name; where the filesystem lacks that (EINVAL, or EXDEV as overlayfs
    answers) the old entry is renamed to aside first and placed renamed after it, never over
    anything. between (may be empty) is called between those two renames; false there leaves them
    as they are and returns false. True when placed is at target. */
bool swapIntoPlace (const juce::File& placed, const juce::File& target, const juce::File& aside, SwapMethod method,
                    const std::function<bool()>& between = {});

/** The way back: old (an earlier swap's old entry) goes back to target, and target's entry to
    freeName (a name nothing holds), in one step or as two renames as swapIntoPlace does. With
    nothing at target, old is only renamed back. True when old is at target. */
bool swapBack (const juce::File& target, const juce::File& old, const juce::File& freeName, SwapMethod method);
} // namespace quiapp
