#include "install/InstallJob.h"
#include "app/CancellableJob.h"
#include "app/DataFolder.h"
#include "app/JobStop.h"
#include "install/DownloadPercent.h"
#include "install/InstalledVersions.h"
#include "install/PackageInstall.h"
#include "install/PackageSafety.h"
#include "install/PluginLock.h"
#include "install/PreviousBundle.h"

namespace quiapp
{
namespace
{
    bool bundleInstalled (const InstallRecord& record, const juce::File& systemFolder)
    {
        const auto bundle = record.name + ".vst3";

        // An update replaces the user's own bundle: a copy for all users does not stand in for it.
        if (record.kept.isNotEmpty())
            return record.bundle().exists();

        return (record.folder != juce::File() && record.folder.getChildFile (bundle).exists())
               || systemFolder.getChildFile (bundle).exists();
    }
} // namespace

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
    recoverInstalls();

    if (const auto kept = keptCopyNotBack (name); kept != juce::File())
        return "The previous version is still kept aside as " + kept.getFullPathName()
               + " and could not be put back; nothing is installed over it until it is back.";

    if (callbacks.lockTaken != nullptr && ! callbacks.lockTaken (installedVersionOf (id)))
        return unchangedText;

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
    record.folder = userPluginFolder();

    const auto report = [&] (const juce::String& text, const DownloadProgress& progress, bool installerStarted) {
        if (callbacks.progress != nullptr)
            callbacks.progress (text, progress, installerStarted);
    };

    PackageInstall install { url, item["sha256"].toString(), package, unpacked, settings.installerWaitMs, {} };

    // The group is in the record before the script may run: a crash leaves no installer unknown.
    install.installerStarted = [&] (int group) {
        if (record.file.isEmpty())
            return true;

        record.installerGroup = group;
        record.installerStart = processStartTime (group);
        return writeRecord (record);
    };

    const auto downloadProgress = [&] (const DownloadProgress& progress) {
        if (const auto text = percent.next (progress); text.isNotEmpty())
            report (text, progress, false);

        return callbacks.shouldStop == nullptr || ! callbacks.shouldStop();
    };

    // The old bundle steps aside only once the package is here and checked, never for a failed
    // download. From there on the installer runs to its end: a cancel is no longer taken.
    auto result = fetchAndRunPackage (install, downloadProgress, [&] {
        if (! CancellableJob::enterPointOfNoReturn())
            return false;

        if (callbacks.pointOfNoReturn != nullptr && ! callbacks.pointOfNoReturn())
            return false;

        // Never without a kept copy: when the bundle cannot step aside, nothing runs.
        refused = keepPreviousBundle (record);

        if (refused.isNotEmpty())
            return false;

        report ("Installing...", DownloadProgress { -1.0, 0, -1 }, true);
        return true;
    });

    if (refused.isNotEmpty())
        result = refused;
    else if (result.isEmpty() && ! bundleInstalled (record, settings.systemPluginFolder))
        result = "The installation did not finish.";

    if (result.isEmpty())
    {
        if (record.file.isNotEmpty() && ! finishInstall (record))
            result = "Could not write " + journalFolder().getFullPathName() + ".";
        else if (record.file.isEmpty())
            recordInstalledVersion (id, record.version);
    }

    if (result.isNotEmpty() && record.file.isNotEmpty())
    {
        const auto kept = record.keptCopy();

        if (! restorePreviousBundle (record))
            result << keptCopyStuckText << kept.getFullPathName() << ".";
        else if (kept != juce::File() && result != cancelledText)
            result << " - the previous version is back in place.";
    }

    package.deleteFile();
    unpacked.deleteRecursively (false);
    return result;
}
} // namespace quiapp
