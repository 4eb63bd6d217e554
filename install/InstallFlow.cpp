#include "app/AppView.h"
#include "app/CancellableJob.h"
#include "app/JobStop.h"
#include "install/InstallJob.h"

#include <algorithm>

namespace quiapp
{
namespace
{
    void reportProgress (juce::Component::SafePointer<AppView> view, const juce::String& id,
                         const juce::String& text, double fraction, ProductState::InstallStage stage)
    {
        juce::MessageManager::callAsync ([view, id, text, fraction, stage] {
            if (view == nullptr)
                return;

            view->progress = fraction;
            const auto index = view->indexOf (id);

            if (! juce::isPositiveAndBelow (index, view->products.size()))
                return;

            auto& product = view->products.getReference (index);

            // A cancel already asked for keeps its own line until the job's result comes.
            if (product.installStage == ProductState::InstallStage::cancelling)
                return;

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

    product.busyText = "Downloading...";
    product.installStage = ProductState::InstallStage::cancellable;
    refreshLocal();
    progress = 0.0;
    progressBar.setVisible (true);
    resized();

    runJob (installJobName (id), [view = juce::Component::SafePointer<AppView> (this), record = item.clone(), id, name, version,
                                  settings = InstallSettings { systemPluginFolder, installerWaitMs }] {
        InstallCallbacks callbacks;
        callbacks.progress = [view, id] (const juce::String& text, double fraction, bool installerStarted) {
            reportProgress (view, id, text, fraction,
                            installerStarted ? ProductState::InstallStage::installing : ProductState::InstallStage::cancellable);
        };
        // A closed window stops the download.
        callbacks.shouldStop = [view] { return view == nullptr; };

        const auto result = runInstallJob (record, settings, callbacks);

        juce::MessageManager::callAsync ([view, id, name, version, result] {
            if (view == nullptr)
                return;

            if (const auto found = view->indexOf (id); juce::isPositiveAndBelow (found, view->products.size()))
            {
                auto& ended = view->products.getReference (found);
                ended.busyText = {};
                ended.installStage = ProductState::InstallStage::none;
            }

            view->progressBar.setVisible (false);

            // A cancel is what the user asked for, not a failure.
            if (result == cancelledText)
                view->setStatus (name + ": " + result, false);
            else if (result.isNotEmpty())
                view->setStatus (name + ": " + result, true);
            else
                view->setStatus (name + " " + version + " is installed. Open your DAW and rescan plug-ins if it does not show up.", false);

            view->installEnded (id, result.isNotEmpty() ? name + ": " + result : juce::String());
            view->refreshLocal();
            view->jobEnded();
        });
    });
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

            const auto installRunning = std::any_of (products.begin(), products.end(), [] (const ProductState& p) {
                return p.installStage != ProductState::InstallStage::none;
            });

            if (! installRunning && updateButton.isEnabled())
                progressBar.setVisible (false);

            setStatus (name + ": " + cancelledText, false);
            installEnded (id, name + ": " + cancelledText);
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
