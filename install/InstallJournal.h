#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Which file a name led to when it was recorded: a rename keeps both numbers, a copy or a new
    file under the same name does not. */
struct FileIdentity
{
    juce::int64 device = 0, inode = 0;

    bool isValid() const { return inode != 0; }
    bool operator== (const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!= (const FileIdentity& other) const { return ! operator== (other); }
};

/** The entry itself (a link as a link); invalid when there is none. */
FileIdentity identityOf (const juce::File& entry);

/** One top-level entry that an install commits (or an uninstall removes): its place, and where
    its new and old copies wait beside it while the commit runs. */
struct CommitEntry
{
    juce::String area; // ".vst3", ".clap", ".lv2" or ".local/share/Quillane Audio"
    juce::File folder; // the real folder it goes into (a linked plug-in folder resolved)
    juce::String name; // its name there
    juce::String incoming; // ".<name>.new-<token>": the new copy before the swap; after an exchange, the old one
    juce::String aside; // ".<name>.old-<token>": the old copy when the swap is two renames
    FileIdentity newIdentity; // the new copy, once known
    FileIdentity oldIdentity; // what the name held before (invalid when nothing)

    juce::File target() const { return folder.getChildFile (name); }
    juce::File incomingCopy() const { return folder.getChildFile (incoming); }
    juce::File asideCopy() const { return folder.getChildFile (aside); }
};

/** One install (or uninstall) in progress, as the journal keeps it. Recovery acts on nothing else. */
struct InstallRecord
{
    enum class Phase
    {
        running, // the installer runs into its staging home; nothing of the user's has moved
        placing, // the staged entries are moving next to their targets
        swapping, // the new copies are taking their targets' places: undone whole after a crash
        committed, // every entry is in place: the version and the file list are about to be written
        recorded, // they are written; only the old copies are left to delete
        removing // an uninstall: the recorded entries are being deleted
    };

    juce::String file; // the record's own file name in the journal folder

    juce::String id, name, version;
    Phase phase = Phase::running;
    juce::String staging; // the staging home's name in the data folder's "Staging"
    juce::Array<CommitEntry> entries;

    int installerGroup = 0; // the installer's process group (and session), 0 before it started
    juce::int64 installerStart = 0; // its leader's start time, in clock ticks after boot
};

/** The data folder's "Journal": one small file per install in progress. */
juce::File journalFolder();

/** Writes the record whole or not at all (a new file, synced, then renamed over the old one); a
    record without a file name gets a fresh one. False when it could not be written. */
bool writeRecord (InstallRecord& record);

/** Every record in the journal, oldest first; files that cannot be read as records are skipped. */
juce::Array<InstallRecord> readRecords();

/** Moves every record file that cannot be read as a record (cut, an unknown phase, a name that is
    not plain) into the journal's "unreadable" folder, and returns a message naming each where it
    now is (or where it stays, when it cannot be moved). */
juce::StringArray setAsideUnreadableRecords();

void removeRecord (const InstallRecord& record);

/** A short random text for names that must not be taken already. */
juce::String uniqueToken();

/** The start time of process pid in clock ticks after boot (from /proc/<pid>/stat); 0 when there
    is no such process. */
juce::int64 processStartTime (int pid);
} // namespace quiapp
