#include "app/AppView.h"
#include "app/DataFolder.h"
#include "store/CatalogueSource.h"
#include "store/Version.h"

#include <tuple>
#include <unordered_map>
#include <utility>

namespace quiapp
{
namespace
{
    juce::String runningVersionForUpdates()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationVersion();

        return "0";
    }

    struct IdHash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
    };
} // namespace

void AppView::reloadCatalogue()
{
    lastCatalogueReload = juce::Time::currentTimeMillis();

    setStatus ("Looking for plug-ins and updates...", false);

    if (storeUnreachable)
    {
        storeUnreachable = false;
        resized();
        repaint();
    }

    juce::Component::SafePointer<AppView> view (this);

    runJob ([view] {
        auto reply = fetchCatalogue();

        // Written here, in queue order, so that a large catalogue never holds up the window.
        if (reply.error.isEmpty())
            writeCachedCatalogue (reply.json);

        juce::MessageManager::callAsync ([view, reply = std::move (reply)] {
            auto* self = view.getComponent();

            if (self == nullptr)
                return;

            const auto& error = reply.error;

            if (error.isNotEmpty())
            {
                self->setStatus (self->products.isEmpty() ? error : error + "  (showing the last list)", true);

                // With nothing to show, the centre says so, and when, and offers to try again.
                if (self->products.isEmpty())
                {
                    self->storeUnreachable = true;
                    ++self->failedTries;
                    self->lastTry = juce::Time::getCurrentTime();
                    self->resized();
                    self->repaint();

                    // Retry pressed from the keyboard hid itself, and the focus rested on the view meanwhile.
                    if (self->hasKeyboardFocus (false) && self->focusRing.lastFocused() == &self->retryButton)
                        self->retryButton.grabKeyboardFocus();
                }

                return;
            }

            self->failedTries = 0;
            self->applyCatalogue (reply.json);

            self->setStatus ({}, false);
        });
    });
}

void AppView::showCachedCatalogue()
{
    // Read on the worker, so that no cache can hold up the first frame; queued before any
    // download, so it never replaces a newer list.
    runJob ([view = juce::Component::SafePointer<AppView> (this)] {
        auto cached = readCachedCatalogue();

        if (cached.isVoid())
            return;

        juce::MessageManager::callAsync ([view, cached = std::move (cached)] {
            if (auto* self = view.getComponent())
                self->applyCatalogue (cached);
        });
    });
}

void AppView::applyCatalogue (const juce::var& catalogue)
{
    // The job state of the first old record with each id, as indexOf would find it, without a
    // search of the old list for every new element.
    std::unordered_map<juce::String, std::pair<juce::String, ProductState::InstallStage>, IdHash> oldJobs;

    for (const auto& old : products)
        oldJobs.emplace (old.item["id"].toString(), std::make_pair (old.busyText, old.installStage));

    auto fresh = productsOf (catalogue);

    // A running install keeps its progress line, and its cancel, across a reload.
    for (auto& record : fresh)
        if (const auto old = oldJobs.find (record.item["id"].toString()); old != oldJobs.end())
            std::tie (record.busyText, record.installStage) = old->second;

    products.swapWith (fresh);

    latestAppVersion = catalogue["app"]["version"].toString();
    appUpdateAvailable = latestAppVersion.isNotEmpty()
                         && isNewerVersion (latestAppVersion, runningVersionForUpdates());

    refreshLocal();
}

int AppView::indexOf (const juce::String& id) const
{
    for (int i = 0; i < products.size(); ++i)
        if (products.getReference (i).item["id"].toString() == id)
            return i;

    return -1;
}
} // namespace quiapp
