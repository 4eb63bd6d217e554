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

/** One install in progress, as the journal keeps it. Recovery acts on nothing else. */
struct InstallRecord
{
    enum class Phase
    {
        keeping, // the old bundle is about to step aside under the kept name (or nothing was there)
        installing, // the installer runs, or may still run
        restoring, // the failed bundle is being moved aside and the kept copy put back
        succeeded // the new bundle is in place: the version is recorded and the kept copy dropped
    };

    juce::String file; // the record's own file name in the journal folder

    juce::String id, name, version;
    juce::File folder; // the plug-in folder that holds name + ".vst3"
    Phase phase = Phase::keeping;

    juce::String kept; // the kept copy's name in folder; empty when nothing was kept
    FileIdentity keptIdentity;

    juce::String aside; // where a failed bundle was moved before the kept copy went back
    FileIdentity asideIdentity;

    int installerGroup = 0; // the installer's process group (and session), 0 before it started
    juce::int64 installerStart = 0; // its leader's start time, in clock ticks after boot

    juce::File bundle() const { return folder.getChildFile (name + ".vst3"); }
    juce::File keptCopy() const { return kept.isEmpty() ? juce::File() : folder.getChildFile (kept); }
    juce::File asideCopy() const { return aside.isEmpty() ? juce::File() : folder.getChildFile (aside); }
};

/** The data folder's "Journal": one small file per install in progress. */
juce::File journalFolder();

/** Writes the record whole or not at all (a new file, synced, then renamed over the old one); a
    record without a file name gets a fresh one. False when it could not be written. */
bool writeRecord (InstallRecord& record);

/** Every record in the journal, oldest first; files that cannot be read as records are skipped. */
juce::Array<InstallRecord> readRecords();

void removeRecord (const InstallRecord& record);

/** A short random text for names that must not be taken already. */
juce::String uniqueToken();

/** The start time of process pid in clock ticks after boot (from /proc/<pid>/stat); 0 when there
    is no such process. */
juce::int64 processStartTime (int pid);
} // namespace quiapp
