#include "install/Uninstall.h"
#include "app/AppView.h"
#include "app/DataFolder.h"
#include "app/JobFailure.h"
#include "app/JobStop.h"
#include "install/InstalledVersions.h"
#include "install/PackageSafety.h"
#include "install/PluginLock.h"
#include "install/StagedInstall.h"
#include "ui/Alerts.h"

#include <filesystem>
#include <system_error>

namespace quiapp
{
namespace
{
    namespace fs = std::filesystem;

    fs::path pathOf (const juce::File& file)
    {
        return fs::path (file.getFullPathName().toStdString());
    }

    // The entry itself, a link included, and not what a link points to.
    bool entryExists (const fs::path& path)
    {
        std::error_code error;
        return fs::symlink_status (path, error).type() != fs::file_type::not_found && ! error;
    }
} // namespace

juce::String uninstallPlugin (const juce::String& name, const juce::String& id,
                              const juce::File& homeFolder, const juce::File& systemFolder,
                              std::function<void()> waitingForLock,
                              std::function<bool (const juce::String& installedVersion)> lockTaken,
                              std::function<void (const juce::String&)> notice)
{
    if (! isPlainFileName (name))
        return name + " cannot be uninstalled: its name is not a plain file name.";

    // The id names the version file in "Installed", so it must not lead out of that folder.
    if (! isPlainFileName (id))
        return name + " cannot be uninstalled: its id is not a plain file name.";

    // Never while an install (of this copy of the app or another) changes the same folder.
    const PluginLock lock (std::move (waitingForLock));

    if (! lock.isHeld())
        return lock.error().isNotEmpty() ? name + ": " + lock.error() : name + ": " + cancelledText;

    // What an interrupted install or uninstall left is settled first, as before an install:
    // otherwise the next install's recovery would put back the kept copy of a plug-in removed here.
    for (const auto& told : recoverInstalls())
        if (notice != nullptr)
            notice (told);

    if (const auto kept = commitNotUndone (name); kept != juce::File())
        return name + ": the previous version is still kept aside as " + kept.getFullPathName()
               + " and could not be put back; nothing is uninstalled until it is back.";

    if (lockTaken != nullptr && ! lockTaken (installedVersionOf (id)))
        return unchangedText;

    // Installed with a file list: exactly what it names, under a record of its own.
    if (juce::Array<StagedEntry> entries; readInstalledFiles (id, entries))
    {
        const auto problem = removeRecordedFiles (id, name, entries, homeFolder);
        return problem.isEmpty() ? problem : name + ": " + problem;
    }

    const auto bundle = name + ".vst3";
    const auto own = pathOf (homeFolder.getChildFile (".vst3")) / bundle.toStdString();

    if (entryExists (own))
    {
        // remove_all removes a link as a link and never descends through one.
        std::error_code error;
        fs::remove_all (own, error);

        if (error || entryExists (own))
            return name + ": could not remove " + juce::String (own.string()) + ".";
    }
    else if (systemFolder.getChildFile (bundle).exists())
    {
        return name + " is installed for all users in " + systemFolder.getFullPathName()
               + " - remove it with your package manager.";
    }

    // With the bundle gone (or never there) the product no longer counts as installed.
    std::error_code error;
    fs::remove (pathOf (dataFolder().getChildFile ("Installed")) / (id + ".txt").toStdString(), error);

    return {};
}

juce::String uninstallQuestion (const juce::String& name, const juce::String& id)
{
    juce::Array<StagedEntry> entries;

    if (! readInstalledFiles (id, entries) || entries.isEmpty())
        return "This removes " + name + ".vst3 from your plug-in folder.";

    juce::StringArray paths;

    for (const auto& entry : entries)
        paths.add ("~/" + entry.area + "/" + entry.name);

    const auto last = paths[paths.size() - 1];
    paths.remove (paths.size() - 1);
    return "This removes " + (paths.isEmpty() ? last : paths.joinIntoString (", ") + " and " + last) + ".";
}

void AppView::askUninstall (int index)
{
    if (! juce::isPositiveAndBelow (index, products.size()))
        return;

    const auto& item = products.getReference (index).item;
    const auto name = item["name"].toString();

    askCancelFirst (*this, "Uninstall " + name + "?", uninstallQuestion (name, item["id"].toString()), "Uninstall",
                    [view = juce::Component::SafePointer<AppView> (this), id = item["id"].toString()] (int result) {
        // Found again by id: the catalogue may have changed while the alert was open.
        if (result == 1 && view != nullptr)
            view->uninstall (view->indexOf (id));
    });
}

void AppView::uninstall (int index)
{
    if (! juce::isPositiveAndBelow (index, products.size()))
        return;

    auto& product = products.getReference (index);
    const auto id = product.item["id"].toString();
    const auto name = product.item["name"].toString();

    product.busyText = "Uninstalling...";
    refreshLocal();

    runJob ([view = juce::Component::SafePointer<AppView> (this), id, name,
             home = juce::File::getSpecialLocation (juce::File::userHomeDirectory), systemFolder = systemPluginFolder] {
        juce::StringArray notices;
        auto result = resultOrFailure ([&] {
            return uninstallPlugin (name, id, home, systemFolder, {}, {}, [&notices] (const juce::String& told) { notices.add (told); });
        });

        // Told once, after the uninstall's own outcome.
        if (! notices.isEmpty())
            result = (result.isEmpty() ? name + " is uninstalled." : result) + " " + notices.joinIntoString (" ");

        juce::MessageManager::callAsync ([view, id, name, result] {
            if (view == nullptr)
                return;

            if (const auto found = view->indexOf (id); juce::isPositiveAndBelow (found, view->products.size()))
                view->products.getReference (found).busyText = {};

            view->setStatus (result.isEmpty() ? name + " is uninstalled." : result, result.isNotEmpty());

            view->refreshLocal();
            view->jobEnded();
        });
    });
}
} // namespace quiapp
