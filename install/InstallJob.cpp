#include "install/InstallJob.h"
#include "app/CancellableJob.h"
#include "app/DataFolder.h"
#include "app/JobStop.h"
#include "install/DownloadPercent.h"
#include "install/PackageInstall.h"
#include "install/PackageSafety.h"
#include "install/PluginLock.h"
#include "install/PreviousBundle.h"

namespace quiapp
{
namespace
{
    bool bundleInstalled (const juce::String& name, const juce::File& systemFolder)
    {
        const auto bundle = name + ".vst3";
        const auto own = userPluginFolder();

        return (own != juce::File() && own.getChildFile (bundle).exists())
               || systemFolder.getChildFile (bundle).exists();
    }

    void recordVersion (const juce::String& id, const juce::String& version)
    {
        // The id names a file of our own, so it must not lead out of the folder.
        if (! isPlainFileName (id + ".txt"))
            return;

        const auto installed = dataFolder().getChildFile ("Installed");
        installed.createDirectory();
        installed.getChildFile (id + ".txt").replaceWithText (version);
    }
} // namespace

juce::String runInstallJob (const juce::var& item, const InstallSettings& settings, const InstallCallbacks& callbacks)
{
    const auto url = item["downloads"]["linux"].toString();
    const auto id = item["id"].toString();
    const auto name = item["name"].toString();
    const auto version = item["version"].toString();

    if (url.isEmpty())
        return "There is no linux download of " + name + " yet.";

    const PluginLock lock (callbacks.waitingForLock, callbacks.shouldStop);

    if (! lock.isHeld())
        return lock.error().isNotEmpty() ? lock.error() : juce::String (cancelledText);

    const auto downloads = dataFolder().getChildFile ("Downloads");
    auto fileName = packageFileName (url);

    if (fileName.isEmpty())
        fileName = isPlainFileName (id + ".bin") ? id + ".bin" : juce::String ("package.bin");

    const auto package = downloads.getChildFile (fileName);
    const auto unpacked = downloads.getChildFile (package.getFileNameWithoutExtension() + "-unpacked");
    const auto plugins = userPluginFolder();
    DownloadPercent percent;
    bool kept = false;

    const auto report = [&] (const juce::String& text, double fraction, bool installerStarted) {
        if (callbacks.progress != nullptr)
            callbacks.progress (text, fraction, installerStarted);
    };

    // A kept copy here means an earlier run ended in the middle: it is the version that worked.
    restorePreviousBundle (plugins, name);

    const auto downloadProgress = [&] (double fraction) {
        if (const auto text = percent.next (fraction); text.isNotEmpty())
            report (text, fraction, false);

        return callbacks.shouldStop == nullptr || ! callbacks.shouldStop();
    };

    // The old bundle steps aside only once the package is here and checked, never for a failed
    // download. From there on the installer runs to its end: a cancel is no longer taken.
    auto result = fetchAndRunPackage ({ url, item["sha256"].toString(), package, unpacked, settings.installerWaitMs },
                                      downloadProgress, [&] {
                                          if (! CancellableJob::enterPointOfNoReturn())
                                              return false;

                                          if (callbacks.pointOfNoReturn != nullptr && ! callbacks.pointOfNoReturn())
                                              return false;

                                          kept = keepPreviousBundle (plugins, name);
                                          report ("Installing...", -1.0, true);
                                          return true;
                                      });

    if (result.isEmpty() && ! bundleInstalled (name, settings.systemPluginFolder))
        result = "The installation did not finish.";

    // Dropped before the version is recorded: a crash in between leaves the new bundle under the old
    // record, which only offers the update again, never an old bundle under the new record.
    if (kept && result.isEmpty())
        dropPreviousBundle (plugins, name);
    else if (kept && restorePreviousBundle (plugins, name))
        result << " - the previous version is back in place.";

    package.deleteFile();
    unpacked.deleteRecursively (false);

    if (result.isEmpty())
        recordVersion (id, version);

    return result;
}
} // namespace quiapp
