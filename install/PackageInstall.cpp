#include "install/PackageInstall.h"
#include "app/JobStop.h"
#include "install/Downloader.h"
#include "install/InstallerRunner.h"
#include "install/PackageSafety.h"

namespace quiapp
{
juce::String fetchAndRunPackage (const PackageInstall& install, std::function<bool (double)> progress,
                                 std::function<void()> beforeInstall)
{
    auto result = download (install.url, install.package, std::move (progress));

    if (result.isEmpty() && install.sha256.isNotEmpty() && ! matchesSha256 (install.package, install.sha256))
    {
        install.package.deleteFile();
        result = "The download is damaged - please try again.";
    }

    if (result.isEmpty() && currentJobShouldStop())
        result = "Cancelled.";

    if (result.isEmpty())
    {
        if (beforeInstall != nullptr)
            beforeInstall();

        result = runPackage (install.package, install.unpackFolder, install.installerWaitMs);
    }

    // A closing window leaves nothing half done behind: no package, no half-unpacked folder.
    // An installer that finished before the stop reached it has done its work and stands.
    if (result.isNotEmpty() && currentJobShouldStop())
    {
        install.package.deleteFile();
        install.unpackFolder.deleteRecursively (false);
        return "Cancelled.";
    }

    return result;
}
} // namespace quiapp
