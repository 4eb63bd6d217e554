#include "install/InstallJob.h"
#include "app/CancellableJob.h"
#include "app/DataFolder.h"
#include "app/JobStop.h"
#include "install/DownloadPercent.h"
#include "install/InstalledVersions.h"
#include "install/PackageInstall.h"
#include "install/PackageSafety.h"
#include "install/PluginLock.h"
#include "install/Sandbox.h"
#include "install/StagedInstall.h"

namespace quiapp
{
juce::String runInstallJob (const juce::var& item, const InstallSettings& settings, const InstallCallbacks& callbacks)
{
    const auto url = item["downloads"]["linux"].toString();
    const auto id = item["id"].toString();
    const auto name = item["name"].toString();

    if (url.isEmpty())
        return "There is no linux download of " + name + " yet.";

    const PluginLock lock (callbacks.waitingForLock, callbacks.shouldStop);

    if (! lock.isHeld())
        return lock.error().isNotEmpty() ? lock.error() : juce::String (cancelledText);

    // What an earlier run left in the middle is finished or undone before anything else moves.
    for (const auto& told : recoverInstalls())
        if (callbacks.notice != nullptr)
            callbacks.notice (told);

    if (const auto kept = commitNotUndone (name); kept != juce::File())
        return "The previous version is still kept aside as " + kept.getFullPathName()
               + " and could not be put back; nothing is installed over it until it is back.";

    if (callbacks.lockTaken != nullptr && ! callbacks.lockTaken (installedVersionOf (id)))
        return unchangedText;

    const auto home = userHomeFolder();

    if (home == juce::File())
        return "There is no home folder to install into.";

    // Without a working sandbox the installer runs only when the user said so.
    const auto& sandbox = sandboxStatus();

    if (! sandbox.isAvailable() && ! settings.allowUnsandboxed)
        return sandbox.text;

    const auto downloads = dataFolder().getChildFile ("Downloads");
    auto fileName = packageFileName (url);

    if (fileName.isEmpty())
        fileName = isPlainFileName (id + ".bin") ? id + ".bin" : juce::String ("package.bin");

    const auto package = downloads.getChildFile (fileName);
    const auto unpacked = downloads.getChildFile (package.getFileNameWithoutExtension() + "-unpacked");
    DownloadPercent percent;
    juce::String refused;

    InstallRecord record;
    record.id = id;
    record.name = name;
    record.version = item["version"].toString();

    const auto report = [&] (const juce::String& text, const DownloadProgress& progress, bool installerStarted) {
        if (callbacks.progress != nullptr)
            callbacks.progress (text, progress, installerStarted);
    };

    // Fresh and empty for each install; whatever is left of it goes at the end, or at the next recovery.
    const auto staging = createStagingHome();

    if (staging == juce::File())
        return "Could not make a folder in " + stagingFolder().getFullPathName() + ".";

    record.staging = staging.getFileName();
    PackageInstall install { url, item["sha256"].toString(), package, unpacked, settings.installerWaitMs, {}, false, { staging, sandbox.isAvailable() } };

    // The group is in the record before the script may run: a crash leaves no installer unknown.
    install.installerStarted = [&] (int group) {
        record.installerGroup = group;
        record.installerStart = processStartTime (group);
        return writeRecord (record);
    };

    const auto downloadProgress = [&] (const DownloadProgress& progress) {
        if (const auto text = percent.next (progress); text.isNotEmpty())
            report (text, progress, false);

        return callbacks.shouldStop == nullptr || ! callbacks.shouldStop();
    };

    // The installer runs only once the package is here and checked, and from there on to its end:
    // a cancel is no longer taken.
    auto result = fetchAndRunPackage (install, downloadProgress, [&] {
        if (! CancellableJob::enterPointOfNoReturn())
            return false;

        if (callbacks.pointOfNoReturn != nullptr && ! callbacks.pointOfNoReturn())
            return false;

        // Recorded before the installer starts, so that a crash leaves no staging home unknown.
        if (! writeRecord (record))
        {
            refused = "Could not write " + journalFolder().getFullPathName() + "; nothing was installed.";
            return false;
        }

        report ("Installing...", DownloadProgress { -1.0, 0, -1 }, true);
        return true;
    });

    if (refused.isNotEmpty())
        result = refused;

    // What the installer left is checked as it is, then committed in one piece.
    if (result.isEmpty())
    {
        const auto stage = checkStage (staging, name);
        result = stage.error;

        if (result.isEmpty())
        {
            const auto committed = commitStage (record, stage.entries, staging, home);
            result = committed.error;

            for (const auto& told : committed.notices)
                if (callbacks.notice != nullptr)
                    callbacks.notice (told);

            if (const auto kept = commitNotUndone (name); result.isNotEmpty() && kept != juce::File())
                result << keptCopyStuckText << kept.getFullPathName() << ".";
        }
    }

    // Before the commit nothing of the user's has moved: the stage and its record simply go.
    if (result.isNotEmpty() && record.phase == InstallRecord::Phase::running && record.file.isNotEmpty())
        removeRecord (record);

    removeStagingHome (staging);
    package.deleteFile();
    unpacked.deleteRecursively (false);
    return result;
}
} // namespace quiapp
