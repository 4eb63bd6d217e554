#include "app/CommandRunner.h"
#include "app/CommandOutput.h"
#include "app/JobStop.h"
#include "app/SignalStop.h"
#include "install/InstallJob.h"
#include "install/InstalledVersions.h"
#include "install/Sandbox.h"
#include "install/Uninstall.h"
#include "install/UpdateAll.h"
#include "store/CatalogueSource.h"
#include "store/Version.h"

namespace quiapp
{
namespace
{
    const char* const waitingText = "waiting: the Quillane Audio app or another command is changing plug-ins.";

    /** How many products ended each way, in the order the summary names them. */
    struct Tally
    {
        juce::StringArray outcomes { "installed", "updated", "reinstalled", "uninstalled", "failed", "stopped" };
        juce::Array<int> counts;

        Tally() { counts.insertMultiple (0, 0, outcomes.size()); }

        void add (const juce::String& outcome) { counts.getReference (outcomes.indexOf (outcome)) += 1; }
        int count (const juce::String& outcome) const { return counts[outcomes.indexOf (outcome)]; }

        juce::String summary() const
        {
            juce::StringArray parts;

            for (int i = 0; i < outcomes.size(); ++i)
                if (counts[i] > 0)
                    parts.add (juce::String (counts[i]) + " " + outcomes[i]);

            return parts.isEmpty() ? juce::String ("Nothing done.") : parts.joinIntoString (", ");
        }
    };

    class Run
    {
    public:
        Run (const CommandRequest& r, const CommandContext& c)
            : request (r), context (c), output (r.json, c.out, c.err, c.errIsTerminal) {}

        int go()
        {
            if (const auto code = loadCatalogue(); code != exitcode::done)
                return code;

            switch (request.verb)
            {
                case CommandRequest::Verb::list:
                    list();
                    return exitcode::done;

                case CommandRequest::Verb::install:
                    for (const auto& id : request.ids)
                    {
                        if (worker.stopped())
                            break;

                        if (const auto* product = find (id))
                            install (*product);
                    }

                    return finish();

                case CommandRequest::Verb::updateAll:
                {
                    const auto updatable = updatableProducts (products);

                    if (updatable.isEmpty())
                    {
                        output.summary ("Nothing to update.");
                        return exitcode::done;
                    }

                    // The same plug-ins, in the same order, as the window's "Update all".
                    for (auto index : updatable)
                    {
                        if (worker.stopped())
                            break;

                        install (products.getReference (index));
                    }

                    return finish();
                }

                case CommandRequest::Verb::uninstall:
                    for (const auto& id : request.ids)
                    {
                        if (worker.stopped())
                            break;

                        if (const auto* product = find (id))
                            uninstall (*product);
                    }

                    return finish();
            }

            return exitcode::done;
        }

    private:
        int loadCatalogue()
        {
            StoreReply fetched;
            const auto failure = worker.run ([&fetched] {
                fetched = fetchCatalogue();

                // Kept for the window and the next command, as the window keeps it.
                if (fetched.error.isEmpty())
                    writeCachedCatalogue (fetched.json);
            });

            if (failure.isNotEmpty())
                fetched.error = failure;

            if (worker.stopped())
            {
                output.summary ("Stopped.");
                return exitcode::stopped;
            }

            auto catalogue = fetched.json;

            if (fetched.error.isNotEmpty())
            {
                catalogue = readCachedCatalogue();

                if (catalogue.isVoid())
                {
                    output.note (fetched.error + " No earlier list is kept.");
                    output.summary ("Nothing done: the store could not be reached.");
                    return exitcode::storeUnreachable;
                }

                output.note (fetched.error + " Using the last list.");
                fromCache = true;
            }

            products = productsOf (catalogue);
            readInstalledVersions (products);
            return exitcode::done;
        }

        void list()
        {
            int shown = 0;

            for (const auto& product : products)
            {
                if (request.filter == CommandRequest::Filter::installed && product.installedVersion.isEmpty())
                    continue;

                if (request.filter == CommandRequest::Filter::updates && ! product.updateAvailable())
                    continue;

                output.listed (product);
                ++shown;
            }

            output.summary (juce::String (shown) + (shown == 1 ? " plug-in" : " plug-ins")
                            + (fromCache ? " (the last list)" : ""));
        }

        const ProductState* find (const std::string& wanted)
        {
            const auto id = juce::String::fromUTF8 (wanted.c_str());

            for (const auto& product : products)
                if (product.item["id"].toString() == id)
                    return &product;

            output.failed (id, "no plug-in with this id in the catalogue (see: quillane-audio list).", false);
            tally.add ("failed");
            return nullptr;
        }

        void ended (const juce::String& id, const juce::String& result)
        {
            if (result.isEmpty())
                return;

            // A stopped update reads "Cancelled." and what it put back.
            const auto stopped = worker.stopped() || result == cancelledText;
            output.failed (id, result, stopped);
            tally.add (stopped ? "stopped" : "failed");
        }

        void install (const ProductState& product)
        {
            const auto id = product.item["id"].toString();
            const auto version = product.item["version"].toString();
            const auto previous = product.installedVersion;

            // Without a window to ask in, only the command line can say to go on without the sandbox.
            if (! request.noSandbox)
                if (const auto& sandbox = sandboxStatus(); ! sandbox.isAvailable())
                    return ended (id, sandbox.text + " To install without it, give --no-sandbox.");

            InstallSettings settings;
            settings.systemPluginFolder = context.systemPluginFolder;
            settings.allowUnsandboxed = request.noSandbox;

            InstallCallbacks callbacks;
            callbacks.progress = [this, id] (const juce::String& text, const DownloadProgress& progress, bool) { output.progress (id, text, progress.fraction); };
            callbacks.waitingForLock = [this] { output.note (waitingText); };

            juce::String result;
            if (const auto failure = worker.run ([&] { result = runInstallJob (product.item, settings, callbacks); }); failure.isNotEmpty())
                result = failure;

            if (result.isNotEmpty())
                return ended (id, result);

            const auto outcome = previous.isEmpty() ? "installed" : isNewerVersion (version, previous) ? "updated"
                                                                                                       : "reinstalled";
            output.succeeded (id, outcome, version, previous);
            tally.add (outcome);
        }

        void uninstall (const ProductState& product)
        {
            const auto id = product.item["id"].toString();
            const auto name = product.item["name"].toString();

            if (product.installedVersion.isEmpty())
                return ended (id, name + " is not installed.");

            juce::String result;

            const auto failure = worker.run ([&] {
                result = uninstallPlugin (name, id, juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                          context.systemPluginFolder, [this] { output.note (waitingText); });
            });

            if (failure.isNotEmpty())
                result = failure;

            if (result.isNotEmpty())
                return ended (id, result);

            output.succeeded (id, "uninstalled", {}, product.installedVersion);
            tally.add ("uninstalled");
        }

        int finish()
        {
            output.summary (tally.summary());

            if (worker.stopped())
                return exitcode::stopped;

            return tally.count ("failed") > 0 ? exitcode::failed : exitcode::done;
        }

        SignalStop worker; // first: it blocks the stop signals before any other thread starts
        const CommandRequest& request;
        const CommandContext& context;
        CommandOutput output;
        juce::Array<ProductState> products;
        bool fromCache = false;
        Tally tally;
    };
} // namespace

int runCommand (const CommandRequest& request, const CommandContext& context)
{
    return Run (request, context).go();
}
} // namespace quiapp
