#include "app/AppView.h"
#include "app/CancellableJob.h"
#include "app/JobFailure.h"
#include "app/JobStop.h"
#include "install/DownloadPercent.h"
#include "install/FailureDetails.h"
#include "install/InstallJob.h"
#include "ui/Alerts.h"

#include <algorithm>

namespace quiapp
{
namespace
{
    void reportProgress (juce::Component::SafePointer<AppView> view, const juce::String& id, const juce::String& name,
                         const juce::String& text, const DownloadProgress& howFar, ProductState::InstallStage stage)
    {
        juce::MessageManager::callAsync ([view, id, name, text, howFar, stage] {
            if (view == nullptr)
                return;

            view->progress = howFar.fraction;
            const auto index = view->indexOf (id);

            if (! juce::isPositiveAndBelow (index, view->products.size()))
            {
                view->setStatus (view->runningJobText (id, name, text, howFar), false);
                return;
            }

            auto& product = view->products.getReference (index);

            // A cancel already asked for keeps its own line until the job's result comes.
            if (product.installStage == ProductState::InstallStage::cancelling)
                return;

            // The status line names the running job, and an old error gives way to it.
            view->setStatus (view->runningJobText (id, name, text, howFar), false);

            product.busyText = text;
            product.installStage = stage;

            if (index < view->cards.size())
                view->cards[index]->set (product);
        });
    }

    juce::String installJobName (const juce::String& id)
    {
        return "install " + id;
    }
} // namespace

void AppView::install (int index)
{
    if (! juce::isPositiveAndBelow (index, products.size()))
        return;

    const auto& item = products.getReference (index).item;
    const auto sandbox = sandboxCheck();

    if (sandbox.isAvailable() || item["downloads"]["linux"].toString().isEmpty())
        return startInstall (index, false);

    const auto name = item["name"].toString();

    askCancelFirst (*this, "Install " + name + " without the sandbox?", sandbox.text + "\n\n" + unsandboxedText,
                    "Install without sandbox", [view = juce::Component::SafePointer<AppView> (this), id = item["id"].toString()] (int result) {
                        // Found again by id: the catalogue may have changed while the alert was open.
                        if (result == 1 && view != nullptr)
                            view->startInstall (view->indexOf (id), true);
                    });
}

void AppView::startInstall (int index, bool allowUnsandboxed)
{
    if (! juce::isPositiveAndBelow (index, products.size()))
        return;

    auto& product = products.getReference (index);
    const auto& item = product.item;
    const auto url = item["downloads"]["linux"].toString();

    if (url.isEmpty())
    {
        setStatus ("There is no linux download of " + item["name"].toString() + " yet.", true);
        return;
    }

    const auto id = item["id"].toString();
    const auto name = item["name"].toString();
    const auto version = item["version"].toString();

    product.busyText = "Waiting...";
    product.installStage = ProductState::InstallStage::cancellable;
    product.lastError = {};
    refreshLocal();
    progress = 0.0;
    progressBar.setVisible (true);
    ++installsUnderWay;
    resized();

    auto job = [view = juce::Component::SafePointer<AppView> (this), record = item.clone(), id, name, version,
                settings = InstallSettings { systemPluginFolder, installerWaitMs, allowUnsandboxed }] {
        InstallCallbacks callbacks;
        callbacks.progress = [view, id, name] (const juce::String& text, const DownloadProgress& howFar, bool installerStarted) {
            reportProgress (view, id, name, text, howFar,
                            installerStarted ? ProductState::InstallStage::installing : ProductState::InstallStage::cancellable);
        };
        // A closed window stops the download.
        callbacks.shouldStop = [view] { return view == nullptr; };

        // Told once, after the install's own outcome: a record that could not be read, an old copy left.
        juce::StringArray notices;
        callbacks.notice = [&notices] (const juce::String& text) { notices.add (text); };

        const auto result = resultOrFailure ([&] { return runInstallJob (record, settings, callbacks); });

        juce::MessageManager::callAsync ([view, id, name, version, result, notices] {
            if (view == nullptr)
                return;

            const auto failed = result.isNotEmpty() && result != cancelledText;

            // Every record of the id: a catalogue that lists a product twice leaves no card busy for good.
            for (auto& ended : view->products)
            {
                if (ended.item["id"].toString() == id)
                {
                    ended.busyText = {};
                    ended.installStage = ProductState::InstallStage::none;
                    ended.lastError = failed ? result : juce::String();
                }
            }

            --view->installsUnderWay;

            view->hideProgressUnlessBusy();

            // A cancel is what the user asked for, not a failure.
            if (result == cancelledText)
                view->setStatus (name + ": " + result, false);
            else if (failed)
                view->setStatus (name + ": " + firstLineOf (result), true, name + ": " + result);
            else
                view->setStatus (name + " " + version + " is installed. Open your DAW and rescan plug-ins if it does not show up.", false);

            if (! notices.isEmpty())
                view->setStatus (notices.joinIntoString (" "), true, (view->statusDetails.isNotEmpty() ? view->statusDetails : view->statusText) + "\n" + notices.joinIntoString ("\n"));

            view->installEnded (id, result.isNotEmpty() ? name + ": " + result : juce::String(), result == cancelledText);
            view->refreshLocal();
            view->jobEnded();
        });
    };

    // The card reads "Waiting..." until its job starts.
    runJob (installJobName (id), [view = juce::Component::SafePointer<AppView> (this), id, name, job = std::move (job)] {
        reportProgress (view, id, name, "Downloading...", {}, ProductState::InstallStage::cancellable);
        job();
    });
}

juce::String AppView::runningJobText (const juce::String& id, const juce::String& name, const juce::String& progressText,
                                      const DownloadProgress& howFar) const
{
    // The status line says what runs, then how far in bytes once the first block is here.
    const auto installing = progressText == "Installing...";
    const auto downloading = progressText.startsWith ("Downloading ");
    const auto how = installing ? juce::String (" - installing...") : downloading ? " - " + downloadedText (howFar.received, howFar.total)
                                                                                  : juce::String ("...");

    if (updateAllRun.has_value() && updateAllRun->waiting.contains (id))
    {
        const auto& run = *updateAllRun;
        return "Updating " + juce::String (run.total - run.waiting.size() + 1) + " of " + juce::String (run.total) + ": " + name + how;
    }

    if (installing)
        return "Installing " + name + "...";

    return "Downloading " + name + how;
}

void AppView::hideProgressUnlessBusy()
{
    // The bar stays while any install is under way, or the app's own update.
    if (installsUnderWay <= 0 && updateButton.isEnabled())
    {
        progressBar.setVisible (false);
        resized();
    }
}

void AppView::cancelInstall (int index)
{
    if (! juce::isPositiveAndBelow (index, products.size()))
        return;

    auto& product = products.getReference (index);

    if (product.installStage != ProductState::InstallStage::cancellable)
        return;

    const auto id = product.item["id"].toString();
    const auto name = product.item["name"].toString();

    switch (CancellableJob::cancel (pool, installJobName (id)))
    {
        case CancellableJob::Cancel::removedFromQueue:
        {
            // Nothing of it ran, so nothing will report: the card is idle again now.
            product.busyText = {};
            product.installStage = ProductState::InstallStage::none;
            --installsUnderWay;

            hideProgressUnlessBusy();

            setStatus (name + ": " + cancelledText, false);
            installEnded (id, name + ": " + cancelledText, true);
            refreshLocal();
            resized();
            break;
        }

        case CancellableJob::Cancel::stopping:
            // The download ends within a fraction of a second; its result makes the card idle.
            product.busyText = "Cancelling...";
            product.installStage = ProductState::InstallStage::cancelling;
            refreshLocal();
            break;

        case CancellableJob::Cancel::notFound: // it has ended; its result is on its way
        case CancellableJob::Cancel::refused:
            break;
    }
}
} // namespace quiapp
