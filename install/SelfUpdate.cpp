#include "app/AppView.h"
#include "app/DataFolder.h"
#include "install/PackageInstall.h"
#include "install/PackageSafety.h"

namespace quiapp
{
void AppView::updateApp()
{
    const auto catalogue = juce::JSON::parse (dataFolder().getChildFile ("Cache").getChildFile ("catalog.json").loadFileAsString());
    const auto app = catalogue["app"];
    auto url = app["download"].toString();

    if (url.isEmpty())
        url = app["downloads"]["linux"].toString();

    if (url.isEmpty())
    {
        setStatus ("No app update for this system yet.", true);
        return;
    }

    const auto checksum = app["sha256"].toString();

    updateButton.setEnabled (false);
    progress = 0.0;
    progressBar.setVisible (true);
    resized();
    setStatus ("Downloading the new Quillane Audio app...", false);

    runJob ([view = juce::Component::SafePointer<AppView> (this), url, checksum, waitMs = installerWaitMs] {
        const auto downloads = dataFolder().getChildFile ("Downloads");
        auto fileName = packageFileName (url);

        if (fileName.isEmpty())
            fileName = "quillane-app-update.bin";

        const auto showProgress = [view] (double fraction) {
            juce::MessageManager::callAsync ([view, fraction] {
                if (view != nullptr)
                    view->progress = fraction;
            });

            return view != nullptr;
        };

        const auto package = downloads.getChildFile (fileName);
        const auto unpacked = downloads.getChildFile ("app-update");
        const auto result = fetchAndRunPackage ({ url, checksum, package, unpacked, waitMs, {} }, showProgress, {});

        // Whatever the installer made of it, the package has served its purpose.
        package.deleteFile();
        unpacked.deleteRecursively (false);

        juce::MessageManager::callAsync ([view, result] {
            if (view == nullptr)
                return;

            view->progressBar.setVisible (false);
            view->updateButton.setEnabled (true);

            if (result.isNotEmpty())
                view->setStatus ("App update: " + result, true);
            else
                view->setStatus ("The app is updated - close it and open it again.", false);

            view->jobEnded();
        });
    });
}
} // namespace quiapp
