#pragma once

#include "install/Downloader.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** Where an install looks and how long it lets an installer linger. */
struct InstallSettings
{
    /** Where a bundle installed for all users is found besides ~/.vst3 (for an uninstall). */
    juce::File systemPluginFolder { "/usr/lib/vst3" };

    /** How long an installer may go on after closing its output before its group is ended. */
    int installerWaitMs = 120000;

    /** Whether the installer may run without the sandbox where the sandbox cannot run (the user
        said so); otherwise the install is refused with the sandbox's cause. */
    bool allowUnsandboxed = false;
};

/** What an install job tells its caller, and asks it, while it runs. Every member may be empty;
    all are called on the job's own thread. */
struct InstallCallbacks
{
    /** A new progress line: "Downloading N %" with how far the download is (each whole percentage
        once; "Downloading 1.2 MB" per tenth of a megabyte without a known length), then
        "Installing..." with a fraction of -1.0 and installerStarted = true once the installer
        phase has begun. */
    std::function<void (const juce::String& text, const DownloadProgress& progress, bool installerStarted)> progress;

    /** Asked after every downloaded block; true stops the job, whose result is then cancelledText. */
    std::function<bool()> shouldStop;

    /** Called once, after the package is here and checked and just before anything in the plug-in
        folders changes; false stops the job there (cancelledText). From then on only the pool's
        stop request (closing) ends the job early. A CancellableJob's own point of no return is
        entered before this, so a cancel that came first wins. */
    std::function<bool()> pointOfNoReturn;

    /** Called once when another process or job holds the plug-in lock and this one waits its turn. */
    std::function<void()> waitingForLock;

    /** Something the user should be told once although the job goes on: a record of an earlier run
        that could not be read, or an old copy that could not be deleted (with its path). */
    std::function<void (const juce::String& text)> notice;

    /** Called once the lock is held and what an earlier run left is settled, with the product's
        installed version as it is now (empty for none): whoever waited for the lock decides on what
        is, not on what was. False ends the job there, before any download, with unchangedText. */
    std::function<bool (const juce::String& installedVersion)> lockTaken;
};

/** How a failure's message goes on when the old bundle could not be put back; the path follows. */
constexpr const char* keptCopyStuckText = " - the previous version could not be put back; it is kept as ";

/** The whole install, update or reinstall of one product, without any window: from its catalogue
    record ("id", "name", "version", "sha256", "downloads" -> "linux") to its recorded version and
    file list in the data folder's "Installed". Takes the plug-in lock, finishes or undoes what an
    earlier run left in the middle, downloads and checks the package, runs its installer into a
    fresh staging home, checks what it left there (checkStage), and commits it (commitStage).

    Blocking; must run inside a juce::ThreadPool job, whose stop request (currentJobShouldStop)
    ends it within about a second. Returns an empty string on success, cancelledText when it was
    stopped, otherwise the message for the user (without the product's name). */
juce::String runInstallJob (const juce::var& item, const InstallSettings& settings, const InstallCallbacks& callbacks);
} // namespace quiapp
