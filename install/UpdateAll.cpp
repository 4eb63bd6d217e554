#include "install/UpdateAll.h"
#include "app/AppView.h"
#include "install/FailureDetails.h"
#include "ui/Alerts.h"

namespace quiapp
{
juce::Array<int> updatableProducts (const juce::Array<ProductState>& products)
{
    juce::Array<int> found;

    for (int i = 0; i < products.size(); ++i)
    {
        const auto& product = products.getReference (i);

        // An update is only offered for what is installed, so this never installs anything new. One
        // under way already is left alone, and one without a download would never report back.
        if (product.updateAvailable() && product.busyText.isEmpty()
            && product.item["downloads"]["linux"].toString().isNotEmpty())
            found.add (i);
    }

    return found;
}

juce::Array<int> AppView::updatableProducts() const
{
    return quiapp::updatableProducts (products);
}

void AppView::updateAll()
{
    const auto indices = updatableProducts();

    if (indices.size() < 2)
        return;

    // One question for the run the user asked for with one click.
    if (const auto sandbox = sandboxCheck(); ! sandbox.isAvailable())
    {
        askCancelFirst (*this, "Update " + juce::String (indices.size()) + " plug-ins without the sandbox?",
                        sandbox.text + "\n\n" + unsandboxedText, "Update without sandbox",
                        [view = juce::Component::SafePointer<AppView> (this)] (int result) {
            if (result == 1 && view != nullptr)
                view->startUpdateAll (true);
        });
        return;
    }

    startUpdateAll (false);
}

void AppView::startUpdateAll (bool allowUnsandboxed)
{
    const auto indices = updatableProducts();

    if (indices.size() < 2)
        return;

    UpdateAllRun run;
    run.total = indices.size();

    for (auto index : indices)
        run.ids.add (products.getReference (index).item["id"].toString());

    run.waiting = run.ids;
    run.failures.strings.insertMultiple (0, {}, run.total);
    updateAllRun = run;

    // Queued in card order on the one job queue; each card shows its own progress.
    for (const auto& id : run.ids)
        startInstall (indexOf (id), allowUnsandboxed);

    setStatus ("Updating " + juce::String (run.total) + " plug-ins...", false);
}

void AppView::cancelAll()
{
    if (! updateAllRun.has_value())
        return;

    updateAllRun->cancelled = true;

    // Each cancel may end the run and reset it, so the ids are copied first.
    const auto ids = updateAllRun->waiting;

    for (const auto& id : ids)
        cancelInstall (indexOf (id));
}

void AppView::installEnded (const juce::String& id, const juce::String& error, bool cancelled)
{
    if (! updateAllRun.has_value() || ! updateAllRun->waiting.contains (id))
        return;

    auto& run = *updateAllRun;
    run.waiting.removeString (id);

    // A cancelled update, waiting or running, is what the user asked for: no failure.
    if (error.isEmpty())
        ++run.updated;
    else if (! cancelled)
        run.failures.set (run.ids.indexOf (id), error);

    if (! run.waiting.isEmpty())
        return;

    // One line: the count and the first failure; every failure whole in the details, in card order.
    auto failures = run.failures;
    failures.removeEmptyStrings();
    const auto count = juce::String (run.updated) + " of " + juce::String (run.total) + " updated";

    if (run.cancelled)
        setStatus ("Update all cancelled - " + count + ".", false, failures.joinIntoString ("\n\n"));
    else if (failures.isEmpty())
        setStatus (run.updated == run.total ? juce::String (run.total) + " plug-ins updated." : count + ".", false);
    else
        setStatus (count + " - " + firstLineOf (failures[0]), true, failures.joinIntoString ("\n\n"));

    updateAllRun.reset();
}
} // namespace quiapp
