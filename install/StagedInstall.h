#pragma once

#include "install/BinaryCompatibility.h"
#include "install/InstallJournal.h"
#include "install/PreviousBundle.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** The folders of a home, relative to it, whose top-level entries an installer may leave in its
    staging home: the plug-in formats' folders and the maker's own data folder. */
const juce::StringArray& stagedAreas();

/** The home folder the app runs with: HOME, else the password database's. */
juce::File userHomeFolder();

/** The data folder's "Staging": one staging home per install while it runs, none otherwise. */
juce::File stagingFolder();

/** A new, empty staging home with a random name in stagingFolder(); a null File when it cannot
    be made. */
juce::File createStagingHome();

/** Deletes a staging home whatever an installer made of it (folders it made read-only included);
    links are removed as links. */
void removeStagingHome (const juce::File& stagingHome);

/** One top-level entry of an area. */
struct StagedEntry
{
    juce::String area, name;

    bool operator== (const StagedEntry& other) const { return area == other.area && name == other.name; }
};

/** What an installer left, or why it cannot be committed. */
struct Stage
{
    juce::Array<StagedEntry> entries;
    juce::String error;
};

/** Reads and checks what an installer left in stagingHome: only entries of stagedAreas() may be
    there ("~/.cache" is dropped); anything else refuses the stage, naming the first few paths, as
    does a device, FIFO or socket inside an entry. "<name>.vst3" must be among the entries of
    ".vst3", and the plug-in folders' binaries must run on system (checkBinaries). */
Stage checkStage (const juce::File& stagingHome, const juce::String& name, const SystemLibraries& system = thisSystem());

/** What a commit may be told to do differently; the defaults are what an install uses. */
struct CommitOptions
{
    SwapMethod method = SwapMethod::exchange;

    /** Called after each step, once its record is on disk and the step done (a test stands for a
        crash there by returning false: the commit then returns at once, leaving all as it is). */
    std::function<bool (const juce::String& step)> step;
};

struct CommitResult
{
    juce::String error; // empty when the new version is in place and recorded
    juce::StringArray notices; // what the user should hear once although it did not fail (an old copy that stays)
    bool abandoned = false; // a step said stop (only tests do)
};

/** Moves the staged entries into home in one piece. For each entry: the new copy goes beside its
    target as ".<entry>.new-<token>" (a rename on the same filesystem, else a copy); then each is
    swapped with its target (see swapIntoPlace); then the version and the file list are recorded
    (Installed/<id>.txt and <id>.files) and the old copies deleted. A plug-in folder that is a link
    is resolved and the entry committed into the real folder. The record (id, name, version and
    staging set by the caller) is written before anything moves and at each phase; until every
    entry is swapped, a failure or a crash puts every old entry back. */
CommitResult commitStage (InstallRecord& record, const juce::Array<StagedEntry>& entries, const juce::File& stagingHome,
                          const juce::File& home, const CommitOptions& options = {});

/** Finishes or undoes every install or uninstall that the journal shows in progress, each after
    its installer (if one was recorded) has ended; sets aside records that cannot be read, and
    removes every staging home. Only what a record names is touched. The caller holds the
    PluginLock. Returns what the user should be told, each thing once. */
juce::StringArray recoverInstalls();

/** The first entry of name that a record still holds because it could not be put back (its new
    copy still in place, or the old one still aside); a null File when there is none. Such a
    product is not installed again until that is settled. */
juce::File commitNotUndone (const juce::String& name);

/** The committed entries of a product as its file list records them; false when there is no
    list (a plug-in installed before the list was kept), or it cannot be read. */
bool readInstalledFiles (const juce::String& id, juce::Array<StagedEntry>& entries);

/** Where an entry is in home (its area's folder, a link not resolved). */
juce::File placeOf (const StagedEntry& entry, const juce::File& home);

/** Removes the product's recorded entries from home, under a record of its own: a run that ends
    half way is finished at the next recovery. Then the file list and the version go. The caller
    holds the PluginLock. Returns an empty string, or the message. */
juce::String removeRecordedFiles (const juce::String& id, const juce::String& name, const juce::Array<StagedEntry>& entries,
                                  const juce::File& home);
} // namespace quiapp
