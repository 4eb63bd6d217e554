#pragma once

#include "install/InstallJournal.h"

#include <juce_core/juce_core.h>

namespace quiapp
{
/** "~/.vst3" of the HOME the app runs with: where package installers put a user's plug-ins. */
juce::File userPluginFolder();

/** Starts the journal record of an install of record.name into record.folder and keeps the
    bundle found there (a folder, or a link, which moves as a link) under a hidden name of its own
    (".<name>.vst3.previous", or with a random ending when something else has that name), which
    no plug-in host scans. The record is written before anything moves. Returns an empty string
    when the installer may run (record.kept tells whether a copy was kept), else the message. */
juce::String keepPreviousBundle (InstallRecord& record);

/** Puts the kept copy back in an order that never loses one: the failed bundle is renamed aside
    (never over anything), the kept copy renamed back, then the aside copy deleted. Acts only on a
    kept copy that still has its recorded device and inode. The record goes once nothing of it is
    left to do; it stays when the kept copy could not go back, or an aside copy not be deleted.
    True when the kept copy is back (or nothing was kept). */
bool restorePreviousBundle (InstallRecord& record);

/** Ends a successful install: the record says so first, then the version is recorded and the
    kept copy (the recorded one only) deleted, then the record goes. False when the record could
    not be written; then nothing has changed. */
bool finishInstall (InstallRecord& record);

/** Writes version as the installed version of id (in the data folder's "Installed"). */
void recordInstalledVersion (const juce::String& id, const juce::String& version);

/** Ends the installer a record names while it still runs (the same leader by its start time, or
    members of its session after the leader has gone): SIGTERM, then SIGKILL, and waits for it. */
void endRecordedInstaller (const InstallRecord& record);

/** Finishes or undoes every install that the journal shows in progress, each after its installer
    has been ended. Only what a record names is touched. The caller holds the PluginLock. */
void recoverInstalls();

/** A kept copy of name that a record still holds because it could not be put back; a null File
    when there is none. Such a product is not installed again until its kept copy is back. */
juce::File keptCopyNotBack (const juce::String& name);
} // namespace quiapp
