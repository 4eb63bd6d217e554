#include "app/AppView.h"
#include "app/DataFolder.h"
#include "app/Restart.h"
#include "install/FailureDetails.h"
#include "install/PackageInstall.h"
#include "install/PackageSafety.h"
#include "store/CatalogueSource.h"

#include <unistd.h>

namespace quiapp
{
namespace
{
    // Download, unpack and run, on the worker in its turn.
    void runAppUpdate (AppView& self, const juce::String& url, const juce::String& checksum)
    {
        self.runJob ([view = juce::Component::SafePointer<AppView> (&self), url, checksum, waitMs = self.installerWaitMs] {
            const auto downloads = dataFolder().getChildFile ("Downloads");
            auto fileName = packageFileName (url);

            if (fileName.isEmpty())
                fileName = "quillane-app-update.bin";

            const auto showProgress = [view] (const DownloadProgress& howFar) {
                juce::MessageManager::callAsync ([view, fraction = howFar.fraction] {
                    if (view != nullptr)
                        view->progress = fraction;
                });

                return view != nullptr;
            };

            const auto package = downloads.getChildFile (fileName);
            const auto unpacked = downloads.getChildFile ("app-update");
            // It must replace the app, so it sees everything as it is; but nothing it starts outlives it.
            const auto result = fetchAndRunPackage ({ url, checksum, package, unpacked, waitMs, {}, true }, showProgress, {});

            // Whatever the installer made of it, the package has served its purpose.
            package.deleteFile();
            unpacked.deleteRecursively (false);

            juce::MessageManager::callAsync ([view, result] {
                if (view == nullptr)
                    return;

                view->updateButton.setEnabled (true);
                view->hideProgressUnlessBusy();

                if (result.isNotEmpty())
                {
                    view->setStatus ("App update: " + firstLineOf (result), true, "App update: " + result);
                }
                else
                {
                    // The banner now offers to start the new version.
                    view->appUpdated = true;
                    view->setStatus ("The app is updated - close it and open it again.", false);
                    view->refreshLocal();
                }

                view->jobEnded();
            });
        });
    }

    // The second half of a click on "Update app", once the cache has been read.
    void startAppUpdate (AppView& self, const juce::var& catalogue)
    {
        const auto app = catalogue["app"];
        auto url = app["download"].toString();

        if (url.isEmpty())
            url = app["downloads"]["linux"].toString();

        if (url.isEmpty())
        {
            self.updateButton.setEnabled (true);
            self.setStatus ("No app update for this system yet.", true);
            return;
        }

        const auto checksum = app["sha256"].toString();

        self.progress = 0.0;
        self.progressBar.setVisible (true);
        self.resized();
        self.setStatus ("Downloading the new Quillane Audio app...", false);

        runAppUpdate (self, url, checksum);
    }
} // namespace

void AppView::updateApp()
{
    // The button stays disabled until this update has ended, so only one runs at a time.
    if (! updateButton.isEnabled())
        return;

    updateButton.setEnabled (false);

    // The cache is read off the message thread: however large it is, the window goes on.
    appUpdateRead = std::async (std::launch::async, [view = juce::Component::SafePointer<AppView> (this)] {
        auto catalogue = readCachedCatalogue();

        juce::MessageManager::callAsync ([view, catalogue = std::move (catalogue)] {
            if (auto* self = view.getComponent())
                startAppUpdate (*self, catalogue);
        });
    });
}

void AppView::restartApp()
{
    auto* app = juce::JUCEApplicationBase::getInstance();

    if (app == nullptr || launchWhenGone (getpid(), juce::File::getSpecialLocation (juce::File::currentExecutableFile)) < 0)
    {
        setStatus ("The new version could not be started - close the app and open it again.", true);
        return;
    }

    app->systemRequestedQuit();
}
} // namespace quiapp
