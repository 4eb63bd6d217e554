/*
 * Carries one command from the home-folder check to its exit code. A Run first refuses root in
 * another user's home, then loads the catalogue (fetched, or the last one kept), and then lists it
 * or takes the wanted products one at a time through each(). The fetch, every install and every
 * uninstall run through one SignalStop worker, and each() looks at its stopped() between items, so
 * a stop or a dead standard output ends the whole command and not just one job. A job reports its
 * own outcome and adds one to the tally, from which each() makes the summary and, unless output
 * failed or a stop came, the exit code.
 */
#include "app/CommandRunner.h"
#include "app/CommandOutput.h"
#include "app/HomeOwner.h"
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
    // Shown by both install() and uninstall() while someone else holds the plug-in lock.
    const char* const waitingText = "the Quillane Audio app or another command is changing plug-ins.";

    /** How many products ended each way, in the order the summary names them. */
    struct Tally
    {
        // The words are keys as well as text: a count is found by its word's place here, so add()
        // must be given one of these. An unknown word has index -1 and no slot to count in.
        const juce::StringArray outcomes { "installed", "updated", "reinstalled", "uninstalled", "unchanged", "failed", "stopped", "not started" };
        juce::Array<int> counts;

        Tally() { counts.insertMultiple (0, 0, outcomes.size()); }

        void add (const juce::String& outcome, int number = 1) { counts.getReference (outcomes.indexOf (outcome)) += number; }
        int count (const juce::String& outcome) const { return counts[outcomes.indexOf (outcome)]; }

        // Two installed, one unchanged and one failed read "2 installed, 1 already up to date, 1
        // failed"; an outcome no product had is left out.
        juce::String summary() const
        {
            juce::StringArray parts;

            for (int i = 0; i < outcomes.size(); ++i)
                if (counts[i] > 0)
                    parts.add (juce::String (counts[i]) + " " + (outcomes[i] == "unchanged" ? "already up to date" : outcomes[i]));

            return parts.isEmpty() ? juce::String ("Nothing done.") : parts.joinIntoString (", ");
        }

        // The keys stay the outcome words themselves, so a script finds "unchanged" where the
        // sentence says "already up to date".
        juce::NamedValueSet asCounts() const
        {
            juce::NamedValueSet set;

            for (int i = 0; i < outcomes.size(); ++i)
                if (counts[i] > 0)
                    set.set (outcomes[i], counts[i]);

            return set;
        }
    };

    // How old a kept list is, as a person says it.
    juce::String ageText (juce::int64 seconds)
    {
        // Divisions below round down: 3599 seconds read "59 minutes old", 3600 read "1 hour old".
        const auto in = [] (juce::int64 n, const char* unit) { return juce::String (n) + " " + unit + (n == 1 ? "" : "s") + " old"; };

        if (seconds < 60)
            return "less than a minute old";

        if (seconds < 3600)
            return in (seconds / 60, "minute");

        // Hours go on for two days, so 90000 seconds read "25 hours old" and the day count starts
        // at 2.
        if (seconds < 48 * 3600)
            return in (seconds / 3600, "hour");

        return in (seconds / 86400, "day");
    }

    class Run
    {
    public:
        Run (const CommandRequest& r, const CommandContext& c)
            : request (r), context (c), output (r.json, { c.out, c.err, c.outIsTerminal, c.errIsTerminal })
        {
            // Nobody reads any more: the job stops as it would for a signal, and no later one starts.
            output.onOutputFailed = [this] { worker.stop(); };
        }

        int go()
        {
            // Before anything is written: a root-owned file in a user's folder locks that user out.
            if (const auto refusal = notOwnHomeText(); refusal.isNotEmpty())
            {
                output.error (refusal);
                return exitcode::usage;
            }

            // Every verb needs the catalogue, uninstall too, since find() looks the ids up in it.
            if (const auto code = loadCatalogue(); code != exitcode::done)
                return code;

            switch (request.verb)
            {
                case CommandRequest::Verb::list:
                    list();
                    return output.outputFailed() ? exitcode::failed : exitcode::done;

                case CommandRequest::Verb::install:
                {
                    const auto wanted = request.reinstall ? Wanted::reinstall : Wanted::installOrUpdate;
                    // An id that is not found has been reported and counted by find(), and the
                    // next one still gets its turn.
                    return each (request.ids, [this, wanted] (const std::string& id) {
                        if (const auto* product = find (id))
                            install (*product, wanted);
                    });
                }

                case CommandRequest::Verb::updateAll:
                {
                    // Indices into products, which stays as loadCatalogue() left it while the jobs
                    // run, so they remain valid to the last one.
                    std::vector<int> updatable;

                    for (auto index : updatableProducts (products))
                        updatable.push_back (index);

                    if (updatable.empty())
                    {
                        // Said here because each() with no items would end with "Nothing done."
                        // instead.
                        output.summary ("Nothing to update.");
                        return output.outputFailed() ? exitcode::failed : exitcode::done;
                    }

                    // The same plug-ins, in the same order, as the window's "Update all".
                    return each (updatable, [this] (int index) { install (products.getReference (index), Wanted::update); });
                }

                case CommandRequest::Verb::uninstall:
                    return each (request.ids, [this] (const std::string& id) {
                        if (const auto* product = find (id))
                            uninstall (*product);
                    });
            }

            return exitcode::done;
        }

    private:
        // What an install goes on for, decided on the version found once the lock is held.
        enum class Wanted
        {
            installOrUpdate, // anything but the offered version already there
            update, // an installed plug-in with a newer version on offer
            reinstall // always
        };

        // Returns done with products filled. With any other code the reason and the last line are
        // already printed, and go() only passes the code on.
        int loadCatalogue()
        {
            StoreReply fetched;
            const auto failure = worker.run ([&fetched] {
                fetched = fetchCatalogue();

                // Kept for the window and the next command, as the window keeps it.
                if (fetched.error.isEmpty())
                    writeCachedCatalogue (fetched.json);
            });

            // A failure of the job itself is treated like a failed fetch, so the kept list can
            // still serve.
            if (failure.isNotEmpty())
                fetched.error = failure;

            // Asked before the error is looked at: a fetch cut short by a stop may also carry an
            // error, and must not go on with the kept list.
            if (worker.stopped())
            {
                output.summary ("Stopped.");
                return exitcode::stopped;
            }

            auto catalogue = fetched.json;

            if (fetched.error.isNotEmpty())
            {
                // The time is taken before the content: if another process replaces the file in
                // between, the age told is too high, never too low.
                const auto keptAt = catalogueCacheFile().getLastModificationTime();
                catalogue = readCachedCatalogue();

                if (catalogue.isVoid())
                {
                    output.error (fetched.error + " No earlier list is kept.");
                    output.summary ("Nothing done: the store could not be reached.");
                    return exitcode::storeUnreachable;
                }

                // A file time ahead of the clock would give a negative age; it counts as 0.
                const auto age = juce::jmax ((juce::int64) 0, (juce::int64) (juce::Time::getCurrentTime() - keptAt).inSeconds());
                output.note (fetched.error + " Using the last list kept (" + ageText (age) + ").", catalogueFacts (true, age));
                fromCache = true;
            }
            else
            {
                // A script learns where the list came from either way; a person is told only of an old one.
                output.note ("The store's list.", catalogueFacts (false, 0), false);
            }

            products = productsOf (catalogue);
            // Done for a kept list as well, so only the offers can be old, not what is said to be
            // installed.
            readInstalledVersions (products);
            return exitcode::done;
        }

        // What the note about the catalogue says besides its text: one place for every fact about it.
        static juce::NamedValueSet catalogueFacts (bool cached, juce::int64 ageSeconds)
        {
            juce::NamedValueSet facts;
            facts.set ("catalogue", cached ? "cached" : "fresh");
            facts.set ("age", ageSeconds);
            return facts;
        }

        void list()
        {
            juce::Array<ProductState> shown;

            for (const auto& product : products)
            {
                if (request.filter == CommandRequest::Filter::installed && product.installedVersion.isEmpty())
                    continue;

                if (request.filter == CommandRequest::Filter::updates && ! product.updateAvailable())
                    continue;

                shown.add (product);
            }

            output.list (shown);
            output.summary (juce::String (shown.size()) + (shown.size() == 1 ? " plug-in" : " plug-ins")
                            + (fromCache ? " (the last list)" : ""));
        }

        // Runs one job per item in turn; after a stop, the rest are counted as never started.
        template <typename Item, typename Job>
        int each (const std::vector<Item>& items, Job job)
        {
            for (size_t i = 0; i < items.size(); ++i)
            {
                // With five items and a stop during the second, i is 2 here and three are counted
                // as not started; the second has already counted itself.
                if (worker.stopped())
                {
                    tally.add ("not started", (int) (items.size() - i));
                    break;
                }

                job (items[i]);
            }

            output.summary (tally.summary(), tally.asCounts());

            // Asked first, because a failed write also stops the worker and would otherwise be
            // returned as a stop. Asked after the summary, because in JSON that is a write to
            // standard output too.
            if (output.outputFailed())
                return exitcode::failed;

            // A stop outranks failures: one failed product followed by a stop returns stopped,
            // with the failure still in the summary.
            if (worker.stopped())
                return exitcode::stopped;

            return tally.count ("failed") > 0 ? exitcode::failed : exitcode::done;
        }

        // Null when the id is unknown, with the failure already reported and counted, so a caller
        // adds nothing. The pointer leads into products.
        const ProductState* find (const std::string& wanted)
        {
            // An argument may hold any bytes; the framework's strings are made from UTF-8 only.
            const auto id = textOfBytes (wanted);

            for (const auto& product : products)
                if (product.item["id"].toString() == id)
                    return &product;

            output.failed (id, "no plug-in with this id in the catalogue (see: quillane-audio list).", false);
            tally.add ("failed");
            return nullptr;
        }

        // Reports and counts a product that was not changed as asked. After a stop any text counts
        // as stopped, since the error may only be the stop's effect.
        void ended (const juce::String& id, const juce::String& result)
        {
            // A stopped update reads "Cancelled." and what it put back.
            const auto stopped = worker.stopped() || result == cancelledText;
            output.failed (id, result, stopped);
            tally.add (stopped ? "stopped" : "failed");
        }

        // Runs one job and sorts its result text: empty is success, unchangedText means that
        // lockTaken declined, and anything else goes to ended().
        void install (const ProductState& product, Wanted wanted)
        {
            const auto id = product.item["id"].toString();
            const auto version = product.item["version"].toString();

            // Read once the lock is held: a job that waited for another acts on what that one left.
            juce::String previous;

            // Without a window to ask in, only the command line can say to go on without the sandbox.
            if (! request.noSandbox)
                if (const auto& sandbox = sandboxStatus(); ! sandbox.isAvailable())
                    return ended (id, sandbox.text + " To install without it, give --no-sandbox.");

            InstallSettings settings;
            settings.systemPluginFolder = context.systemPluginFolder;
            settings.allowUnsandboxed = request.noSandbox;

            InstallCallbacks callbacks;
            callbacks.progress = [this, id] (const juce::String& text, const DownloadProgress& progress, bool) { output.progress (id, text, progress.fraction); };
            callbacks.waitingForLock = [this, id] { output.waiting (id, waitingText); };
            callbacks.notice = [this] (const juce::String& text) { output.note (text); };
            // The answer decides whether the job goes on. With 1.2 on offer and 1.2 installed,
            // only reinstall does. previous is set before that, as the message for an unchanged
            // plug-in needs it too.
            callbacks.lockTaken = [&previous, wanted, version] (const juce::String& installed) {
                previous = installed;

                // A plug-in removed while this job waited for the lock is left removed: an update
                // never becomes a first install.
                if (wanted == Wanted::update)
                    return installed.isNotEmpty() && isNewerVersion (version, installed);

                // Any difference counts, not only a newer offer: with 1.3 installed and 1.2 on
                // offer, installOrUpdate goes on and puts 1.2 there.
                return wanted == Wanted::reinstall || installed != version;
            };

            juce::String result;
            // The failure has to replace result, which may still be empty when the job broke off
            // and would then read as success.
            if (const auto failure = worker.run ([&] { result = runInstallJob (product.item, settings, callbacks); }); failure.isNotEmpty())
                result = failure;

            if (result == unchangedText)
            {
                // An empty previous comes from an update that found the plug-in gone;
                // installOrUpdate goes on in that case, given an offered version.
                output.unchanged (id, previous.isEmpty() ? product.item["name"].toString() + " is no longer installed; nothing to update." : "already up to date (" + previous + ").",
                                  previous);
                tally.add ("unchanged");
                return;
            }

            if (result.isNotEmpty())
                return ended (id, result);

            // From 1.1 to 1.2 is an update; the same version again, or an older one in place of a
            // newer, counts as reinstalled.
            const auto outcome = previous.isEmpty() ? "installed" : isNewerVersion (version, previous) ? "updated"
                                                                                                       : "reinstalled";
            output.succeeded (id, outcome, version, previous);
            tally.add (outcome);
        }

        // Works like install(), but the decision under the lock is only whether anything is
        // installed.
        void uninstall (const ProductState& product)
        {
            const auto id = product.item["id"].toString();
            const auto name = product.item["name"].toString();
            juce::String removed;
            juce::String result;

            const auto failure = worker.run ([&] {
                result = uninstallPlugin (
                    name, id, juce::File::getSpecialLocation (juce::File::userHomeDirectory), context.systemPluginFolder,
                    [this, id] { output.waiting (id, waitingText); },
                    [&removed] (const juce::String& installed) {
                    // Kept for the report, which is written once the plug-in is gone.
                    removed = installed;
                    return installed.isNotEmpty();
                    },
                    [this] (const juce::String& text) { output.note (text); });
            });

            if (failure.isNotEmpty())
                result = failure;

            // A failure here, unlike in install(): the command named something to remove and it
            // was not there.
            if (result == unchangedText)
                return ended (id, name + " is not installed.");

            if (result.isNotEmpty())
                return ended (id, result);

            // There is no new version to tell, so the removed one goes in as the previous.
            output.succeeded (id, "uninstalled", {}, removed);
            tally.add ("uninstalled");
        }

        SignalStop worker; // first: it blocks the stop signals before any other thread starts
        // References only: the caller's request and context must outlive the Run.
        const CommandRequest& request;
        const CommandContext& context;
        // Declared after worker and so destroyed before it, as its onOutputFailed calls
        // worker.stop().
        CommandOutput output;
        // find() hands out pointers into this array, so it must not change size while a job runs.
        juce::Array<ProductState> products;
        bool fromCache = false;
        Tally tally;
    };
} // namespace

int runCommand (const CommandRequest& request, const CommandContext& context)
{
    // A new Run for each call, so no count or catalogue carries over to the next.
    return Run (request, context).go();
}
} // namespace quiapp
