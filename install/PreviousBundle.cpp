#include "install/PreviousBundle.h"
#include "app/DataFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace quiapp
{
namespace
{
    namespace fs = std::filesystem;

    const juce::String keptSuffix = ".vst3.previous";
    const juce::String discardSuffix = ".vst3.discarded";

    struct BundlePaths
    {
        fs::path bundle, kept;
    };

    // Both names only from a plain name, and only in a real folder: an empty one would mean the
    // working folder.
    std::optional<BundlePaths> pathsOf (const juce::File& folder, const juce::String& name)
    {
        const auto kept = keptBundleName (name);

        if (kept.isEmpty() || folder == juce::File())
            return std::nullopt;

        const fs::path in (folder.getFullPathName().toStdString());
        return BundlePaths { in / (name + ".vst3").toStdString(), in / kept.toStdString() };
    }

    // The entry itself, a link included (also one that leads nowhere), never what it points to.
    bool entryExists (const fs::path& path)
    {
        std::error_code error;
        return fs::symlink_status (path, error).type() != fs::file_type::not_found && ! error;
    }

    // Never over something already there: a kept copy is the only good one there may be.
    bool renameWithoutReplacing (const fs::path& from, const fs::path& to)
    {
        return ::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    }

    // remove_all looks at each entry with symlink_status: a link goes as a link, its target stays.
    bool removeEntry (const fs::path& path)
    {
        std::error_code error;
        fs::remove_all (path, error);
        return ! entryExists (path);
    }
} // namespace

juce::File userPluginFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        return juce::File (juce::CharPointer_UTF8 (home)).getChildFile (".vst3");

    if (const auto* entry = ::getpwuid (::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return juce::File (juce::CharPointer_UTF8 (entry->pw_dir)).getChildFile (".vst3");

    return {};
}

juce::String keptBundleName (const juce::String& name)
{
    return isPlainFileName (name) ? "." + name + keptSuffix : juce::String();
}

bool keepPreviousBundle (const juce::File& folder, const juce::String& name)
{
    const auto paths = pathsOf (folder, name);
    return paths && entryExists (paths->bundle) && renameWithoutReplacing (paths->bundle, paths->kept);
}

void dropPreviousBundle (const juce::File& folder, const juce::String& name)
{
    const auto paths = pathsOf (folder, name);

    if (! paths || ! entryExists (paths->kept))
        return;

    // Renamed first, in one step: a run that dies while deleting must not leave half a kept copy
    // that the next start would put back over the new bundle.
    const auto discarded = paths->kept.parent_path() / ("." + name + discardSuffix).toStdString();
    removeEntry (discarded);

    if (renameWithoutReplacing (paths->kept, discarded))
        removeEntry (discarded);
}

bool restorePreviousBundle (const juce::File& folder, const juce::String& name)
{
    const auto paths = pathsOf (folder, name);

    if (! paths || ! entryExists (paths->kept))
        return false;

    // Whatever the installer left there, whole or half, is not the version that worked.
    return removeEntry (paths->bundle) && renameWithoutReplacing (paths->kept, paths->bundle);
}

void restoreInterruptedBundles (const juce::File& folder)
{
    juce::StringArray names, discarded;
    std::error_code error;

    if (folder == juce::File())
        return;

    for (fs::directory_iterator it (folder.getFullPathName().toStdString(), error), end; ! error && it != end; it.increment (error))
    {
        const juce::String entry (juce::CharPointer_UTF8 (it->path().filename().c_str()));

        if (entry.startsWithChar ('.') && entry.endsWith (keptSuffix))
            names.add (entry.substring (1, entry.length() - keptSuffix.length()));
        else if (entry.startsWithChar ('.') && entry.endsWith (discardSuffix))
            discarded.add (entry.substring (1, entry.length() - discardSuffix.length()));
    }

    // A discarded copy is only ever half deleted: the update that replaced it had succeeded.
    for (const auto& name : discarded)
        if (isPlainFileName (name))
            removeEntry (fs::path (folder.getFullPathName().toStdString()) / ("." + name + discardSuffix).toStdString());

    // Listed first, changed after: renaming while the listing runs could show an entry twice.
    for (const auto& name : names)
        restorePreviousBundle (folder, name);
}
} // namespace quiapp
