#include "install/PackageInstall.h"
#include "app/JobFailure.h"
#include "app/JobStop.h"
#include "install/BinaryCompatibility.h"
#include "install/Downloader.h"
#include "install/InstallerRunner.h"

namespace quiapp
{
namespace
{
    juce::String fetchAndRun (const PackageInstall& install, std::function<bool (const DownloadProgress&)> progress,
                              std::function<bool()> beforeInstall)
    {
        auto result = download (install.url, install.package, std::move (progress), install.sha256);

        if (result.isEmpty() && currentJobShouldStop())
            result = cancelledText;

        // Unpacked before anything of the installed version moves, so that a package which cannot
        // be used is refused while there is still nothing to put back.
        UnpackedPackage ready;

        if (result.isEmpty())
        {
            ready = unpackPackage (install.package, install.unpackFolder);
            result = ready.error;

            // A plug-in that cannot run here is refused before it replaces one that can.
            if (result.isEmpty() && ready.script != install.package)
                result = checkBinaries (install.unpackFolder);
        }

        if (result.isEmpty())
        {
            if (beforeInstall != nullptr && ! beforeInstall())
                result = cancelledText;
            else
                result = install.appUpdate                          ? runScriptContained (ready.script, install.installerWaitMs, install.installerStarted)
                         : install.home.stagingHome != juce::File() ? runScriptIn (ready.script, install.unpackFolder, install.home, install.installerWaitMs, install.installerStarted)
                                                                    : runScript (ready.script, install.installerWaitMs, install.installerStarted);
        }

        return result;
    }
} // namespace

juce::String fetchAndRunPackage (const PackageInstall& install, std::function<bool (const DownloadProgress&)> progress,
                                 std::function<bool()> beforeInstall)
{
    // A fault anywhere on the way (memory that ran out, say) ends the install like any failure,
    // so that the caller still cleans up and puts back what it moved.
    auto result = resultOrFailure ([&] { return fetchAndRun (install, std::move (progress), std::move (beforeInstall)); });

    // A closing window leaves nothing half done behind: no package, no half-unpacked folder.
    // An installer that finished before the stop reached it has done its work and stands.
    if (result.isNotEmpty() && currentJobShouldStop())
    {
        install.package.deleteFile();
        install.unpackFolder.deleteRecursively (false);
        return cancelledText;
    }

    return result;
}
} // namespace quiapp
