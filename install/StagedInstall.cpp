/*
 * Takes what an installer left in a private staging home, checks it, and moves it into the user's
 * plug-in folders so that a crash at any step can be sorted out later. checkStage turns the
 * staging home into a list of entries, and commitStage places each beside its target, swaps it in
 * and then drops the old copy. The InstallRecord on disk is written before each phase begins, and
 * recoverInstalls reads it to undo an unfinished commit or complete a finished one. Files are
 * recognised by recorded identity rather than by name, so copies put there by others are left
 * alone.
 */
#include "install/StagedInstall.h"
#include "app/DataFolder.h"
#include "install/RecordedInstaller.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quiapp
{
namespace
{
    namespace fs = std::filesystem;

    fs::path pathOf (const juce::File& file)
    {
        return fs::path (file.getFullPathName().toStdString());
    }

    // Decoded as UTF-8 explicitly, since a juce::String made from a bare char pointer expects
    // plain ASCII and would spoil accented file names.
    juce::String textOf (const fs::path& path)
    {
        return juce::String::fromUTF8 (path.c_str());
    }

    // Looks at the entry itself and does not follow a link. With the error_code form a missing
    // path gives a type such as not_found instead of an exception.
    fs::file_type typeOf (const fs::path& path)
    {
        std::error_code error;
        return fs::symlink_status (path, error).type();
    }

    // False for a link to a folder, so walks and permission changes that ask this first stay
    // inside the tree they began in.
    bool isRealFolder (const fs::path& path)
    {
        return typeOf (path) == fs::file_type::directory;
    }

    constexpr int namedPaths = 5;

    // Keeps messages short: seven paths give the first five, then " and 2 more".
    juce::String listed (const juce::StringArray& paths)
    {
        auto text = paths.joinIntoString (", ", 0, namedPaths);

        if (paths.size() > namedPaths)
            text << " and " << (paths.size() - namedPaths) << " more";

        return text;
    }

    // What lies at and below path, as "~/..." paths: files, links, and folders with nothing in them.
    void addLeaves (const fs::path& path, const juce::String& relative, juce::StringArray& into)
    {
        if (! isRealFolder (path))
        {
            into.add ("~/" + relative);
            return;
        }

        std::error_code error;
        bool empty = true;

        // When the folder cannot be opened the iterator equals end at once, so such a folder is
        // listed by its own name, like an empty one.
        for (fs::directory_iterator it (path, error), end; ! error && it != end; it.increment (error))
        {
            empty = false;
            addLeaves (it->path(), relative + "/" + textOf (it->path().filename()), into);
        }

        if (empty)
            into.add ("~/" + relative + "/");
    }

    // Only files, folders and links may be committed: a device, FIFO or socket never.
    void addSpecialFiles (const fs::path& path, const juce::String& relative, juce::StringArray& into)
    {
        const auto type = typeOf (path);

        // Tested before the folder check below, so a special file is caught at the top level as
        // well as deeper down. Links are accepted as links; their targets are not looked at.
        if (type != fs::file_type::directory && type != fs::file_type::regular && type != fs::file_type::symlink)
            into.add ("~/" + relative);

        if (type != fs::file_type::directory)
            return;

        std::error_code error;

        for (fs::directory_iterator it (path, error), end; ! error && it != end; it.increment (error))
            addSpecialFiles (it->path(), relative + "/" + textOf (it->path().filename()), into);
    }

    juce::File stagedCopy (const juce::File& stagingHome, const StagedEntry& entry)
    {
        return stagingHome.getChildFile (entry.area).getChildFile (entry.name);
    }

    // The area's real folder in home, made when it is missing; a link (to another drive) resolved.
    juce::File realFolder (const juce::File& home, const juce::String& area)
    {
        // The result is the resolved path, so the temporary names made in it later lie in the same
        // real folder as the target. A null File tells the caller that the area could not be made
        // or is not a folder.
        const auto folder = pathOf (home.getChildFile (area));
        std::error_code error;
        fs::create_directories (folder, error);
        const auto real = fs::canonical (folder, error);
        return error || ! fs::is_directory (real, error) ? juce::File() : juce::File (textOf (real));
    }

    // An invalid identity matches nothing. Without that test, an entry with no recorded identity
    // could seem to be found at a place where there is no file.
    bool isNew (const CommitEntry& entry, const juce::File& at)
    {
        return entry.newIdentity.isValid() && identityOf (at) == entry.newIdentity;
    }

    bool isOld (const CommitEntry& entry, const juce::File& at)
    {
        return entry.oldIdentity.isValid() && identityOf (at) == entry.oldIdentity;
    }

    // Where an entry's old copy waits while the commit runs; a null File when it is not aside.
    juce::File oldCopyAside (const CommitEntry& entry)
    {
        // The old copy can wait under either name, depending on how far the swap went and which
        // method it used, so both are tried.
        for (const auto& at : { entry.incomingCopy(), entry.asideCopy() })
            if (isOld (entry, at))
                return at;

        return {};
    }

    // The new copy is made empty first and recorded, then filled: a crash leaves nothing of it unknown.
    bool copyBeside (const fs::path& from, CommitEntry& entry, InstallRecord& record)
    {
        const auto to = pathOf (entry.incomingCopy());
        const auto type = typeOf (from);
        std::error_code error;

        if (type == fs::file_type::symlink)
        {
            fs::copy_symlink (from, to, error);
            entry.newIdentity = identityOf (entry.incomingCopy());
            return ! error && writeRecord (record);
        }

        if (type == fs::file_type::regular)
        {
            // O_EXCL makes this fail if the name is taken, so the identity recorded next belongs
            // to a file this call created. Mode 0600 keeps the still empty file to the user.
            const auto fd = ::open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);

            if (fd < 0)
                return false;

            ::close (fd);
            entry.newIdentity = identityOf (entry.incomingCopy());
            // The record goes to disk before the first byte is copied. overwrite_existing is
            // needed because the empty file already stands under this name.
            return writeRecord (record) && fs::copy_file (from, to, fs::copy_options::overwrite_existing, error) && ! error;
        }

        if (type != fs::file_type::directory || ! fs::create_directory (to, error))
            return false;

        entry.newIdentity = identityOf (entry.incomingCopy());

        if (! writeRecord (record))
            return false;

        // copy_symlinks keeps links inside a bundle as links; otherwise their targets would be
        // copied in their place.
        for (fs::directory_iterator it (from, error), end; ! error && it != end; it.increment (error))
            fs::copy (it->path(), to / it->path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);

        if (error)
            return false;

        // The folder's own permissions come last: a source folder without write permission would
        // otherwise block the copying into it.
        fs::permissions (to, fs::symlink_status (from, error).permissions(), error);
        return ! error;
    }

    // Puts an entry's old copy back and deletes its new one. True when nothing of it is left to do.
    bool undoEntry (const CommitEntry& entry)
    {
        // Example: after a swap the new copy is at the target and the old one under the incoming
        // name. The aside name is then the free one, swapBack puts the old copy at the target, and
        // the loop at the end deletes the new copy wherever it now lies. If the old copy is
        // already at the target, only that loop has work.
        const auto target = entry.target();

        if (entry.oldIdentity.isValid() && ! isOld (entry, target))
        {
            // Not found aside: moved by someone else, and nothing of ours to put back.
            if (const auto old = oldCopyAside (entry); old != juce::File())
            {
                // Something else than the new copy under the name is not ours to move.
                if (entryExists (target) && ! isNew (entry, target))
                    return false;

                // Of the two temporary names, the one the old copy does not occupy is the spare
                // place for the swap back. It may be emptied only if what lies there is our new
                // copy.
                const auto freeName = old == entry.incomingCopy() ? entry.asideCopy() : entry.incomingCopy();

                if (entryExists (freeName) && (! isNew (entry, freeName) || ! removeEntry (freeName)))
                    return false;

                if (! swapBack (target, old, freeName, SwapMethod::exchange))
                    return false;
            }
        }

        // If there was an old version and it could not be found, a new copy under the target's
        // name is kept, since deleting it would leave the user with neither.
        bool clear = true;

        // Under the target's name the new copy goes only where nothing was before.
        for (const auto& at : { entry.target(), entry.incomingCopy(), entry.asideCopy() })
            if (isNew (entry, at) && (at != target || ! entry.oldIdentity.isValid()))
                clear = removeEntry (at) && clear;

        return clear;
    }

    bool undoRecord (InstallRecord& record)
    {
        bool clear = true;

        // Last entry first, the reverse of the commit. undoEntry stands left of the && so that one
        // failure does not keep the remaining entries from being undone.
        for (int i = record.entries.size(); --i >= 0;)
            clear = undoEntry (record.entries.getReference (i)) && clear;

        // The record stays on disk when something could not be undone, so the next recoverInstalls
        // tries again and commitNotUndone can point to the old copy.
        if (! clear)
            return false;

        if (record.staging.isNotEmpty())
            removeStagingHome (stagingFolder().getChildFile (record.staging));

        removeRecord (record);
        return true;
    }

    // The id becomes part of a path, so callers check it with isPlainFileName first. The ".files"
    // file holds the list of entries and ".txt" the version.
    juce::File installedFile (const juce::String& id, const juce::String& suffix)
    {
        return dataFolder().getChildFile ("Installed").getChildFile (id + suffix);
    }

    void recordInstalled (const InstallRecord& record)
    {
        // The id names files of our own, so it must not lead out of the folder.
        if (! isPlainFileName (record.id + ".files"))
            return;

        juce::Array<juce::var> entries;

        for (const auto& entry : record.entries)
        {
            juce::DynamicObject::Ptr e = new juce::DynamicObject();
            e->setProperty ("area", entry.area);
            e->setProperty ("name", entry.name);
            e->setProperty ("path", entry.target().getFullPathName());
            entries.add (juce::var (e.get()));
        }

        juce::DynamicObject::Ptr files = new juce::DynamicObject();
        files->setProperty ("entries", entries);

        installedFile (record.id, ".txt").getParentDirectory().createDirectory();
        // The list is written before the version, so a crash between the two leaves a new list
        // with the old version, not a new version whose files are unknown.
        installedFile (record.id, ".files").replaceWithText (juce::JSON::toString (juce::var (files.get())));
        installedFile (record.id, ".txt").replaceWithText (record.version);
    }

    // From "committed" on, the new version stands: what is left is done, never undone.
    void finishCommit (InstallRecord& record, juce::StringArray& notices, const std::function<bool (const juce::String&)>& step)
    {
        if (record.phase == InstallRecord::Phase::committed)
        {
            // Only while every entry is still the one committed: a later install may have replaced them.
            bool inPlace = true;

            // If any target no longer holds the copy this record committed, the installed list is
            // left as it is; writing it would describe files that another install has since
            // replaced.
            for (const auto& entry : record.entries)
                inPlace = inPlace && isNew (entry, entry.target());

            if (inPlace)
                recordInstalled (record);

            // Moving on to "recorded" means that a recovery after this point skips the block above
            // and only deletes old copies. A step that returns false leaves the record in place
            // for that recovery.
            record.phase = InstallRecord::Phase::recorded;
            writeRecord (record);

            if (step != nullptr && ! step ("recorded"))
                return;
        }

        for (const auto& entry : record.entries)
        {
            // An old copy that cannot be deleted becomes a notice, not an error, because the new
            // version is already in place.
            if (const auto old = oldCopyAside (entry); old != juce::File() && ! removeEntry (old))
                notices.add ("The previous version of " + entry.name + " could not be deleted: " + old.getFullPathName() + ".");

            if (step != nullptr && ! step ("dropped " + entry.name))
                return;
        }

        if (record.staging.isNotEmpty())
            removeStagingHome (stagingFolder().getChildFile (record.staging));

        // Closed even with an old copy left: it has been told, and it must never be finished again.
        removeRecord (record);
    }

    juce::StringArray finishRemoval (InstallRecord& record)
    {
        juce::StringArray failed;

        // Only the copy whose identity was taken when the removal began is deleted. An entry that
        // is gone or was replaced since is passed over and does not count as failed.
        for (const auto& entry : record.entries)
            if (isOld (entry, entry.target()) && ! removeEntry (entry.target()))
                failed.add (entry.target().getFullPathName());

        // The installed list is kept when something could not be deleted, so the same removal can
        // be asked for again.
        if (failed.isEmpty() && isPlainFileName (record.id + ".files"))
        {
            installedFile (record.id, ".files").deleteFile();
            installedFile (record.id, ".txt").deleteFile();
        }

        removeRecord (record);
        return failed;
    }
} // namespace

// The order matters: checkStage sorts entries by their index here, and commitStage places and
// swaps them in that order. Paths are relative to the home folder, and readInstalledFiles rejects
// a list that names any other area.
const juce::StringArray& stagedAreas()
{
    static const juce::StringArray areas { ".vst3", ".clap", ".lv2", ".local/share/Quillane Audio" };
    return areas;
}

// HOME is taken only when it is an absolute path; an empty or relative value falls through to the
// password database. A null File means that neither gave one.
juce::File userHomeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home == '/')
        return juce::File (juce::CharPointer_UTF8 (home));

    if (const auto* entry = ::getpwuid (::getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir == '/')
        return juce::File (juce::CharPointer_UTF8 (entry->pw_dir));

    return {};
}

juce::File stagingFolder()
{
    return dataFolder().getChildFile ("Staging");
}

juce::File createStagingHome()
{
    const auto folder = stagingFolder();

    if (! folder.createDirectory())
        return {};

    const auto home = folder.getChildFile (uniqueToken());

    // Made here, so it is fresh and empty: a name taken already is never reused.
    return ::mkdir (home.getFullPathName().toRawUTF8(), 0700) == 0 ? home : juce::File();
}

// Also used by checkStage for the staged cache folder. A null File is ignored, and a link is not
// followed: only the link itself goes to removeEntry.
void removeStagingHome (const juce::File& stagingHome)
{
    if (stagingHome == juce::File())
        return;

    // An installer may have taken the write permission from its own folders; they are ours to open.
    std::error_code error;
    const auto root = pathOf (stagingHome);

    if (isRealFolder (root))
    {
        // The root is opened before the iterator is made, and each subfolder when it is visited,
        // which comes before the iterator steps into it. A folder left with mode 0500 thus becomes
        // 0700 in time for its contents to be deleted.
        fs::permissions (root, fs::perms::owner_all, fs::perm_options::add, error);

        for (fs::recursive_directory_iterator it (root, fs::directory_options::skip_permission_denied, error), end;
             ! error && it != end; it.increment (error))
            if (isRealFolder (it->path()))
                fs::permissions (it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }

    removeEntry (stagingHome);
}

// Returns either the entries or an error, not both: each refusal gives an empty list, so a caller
// cannot commit part of a rejected stage.
Stage checkStage (const juce::File& stagingHome, const juce::String& name, const SystemLibraries& system)
{
    Stage stage;
    juce::StringArray refused;
    std::error_code error;

    // At the top relative is empty. With an area below ".local/share", the walk goes through
    // ".local" and ".local/share" because both lead to the area, and then each child of the area
    // becomes one entry, whole. ".local/bin/tool" leads nowhere and is refused as
    // "~/.local/bin/tool".
    std::function<void (const fs::path&, const juce::String&)> walk = [&] (const fs::path& folder, const juce::String& relative) {
        for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
        {
            const auto path = it->path();
            const auto inside = (relative.isEmpty() ? juce::String() : relative + "/") + textOf (path.filename());
            const auto leadsToArea = std::any_of (stagedAreas().begin(), stagedAreas().end(), [&] (const juce::String& area) { return area.startsWith (inside + "/"); });

            // The order of the cases counts. A cache folder is dropped without complaint, and an
            // area counts only as a real folder: a file or link named ".vst3" falls through to the
            // refused list.
            if (inside == ".cache")
                removeStagingHome (juce::File (textOf (path)));
            else if (stagedAreas().contains (inside) && isRealFolder (path))
                walk (path, inside);
            else if (stagedAreas().contains (relative))
                stage.entries.add ({ relative, textOf (path.filename()) });
            else if (leadsToArea && isRealFolder (path))
                walk (path, inside);
            else
                addLeaves (path, inside, refused);
        }
    };

    walk (pathOf (stagingHome), {});

    // In a fixed order, whatever order the folders list them in: the plug-in folders first.
    std::sort (stage.entries.begin(), stage.entries.end(), [] (const StagedEntry& a, const StagedEntry& b) {
        const auto areaA = stagedAreas().indexOf (a.area), areaB = stagedAreas().indexOf (b.area);
        return areaA != areaB ? areaA < areaB : a.name.compareNatural (b.name) < 0;
    });

    if (error)
        return { {}, "Could not read what the installer left in " + stagingHome.getFullPathName() + "." };

    refused.sortNatural();

    if (! refused.isEmpty())
        return { {}, "The installer wrote outside the plug-in folders (" + listed (refused) + "); nothing was installed." };

    juce::StringArray special;

    for (const auto& entry : stage.entries)
        addSpecialFiles (pathOf (stagedCopy (stagingHome, entry)), entry.area + "/" + entry.name, special);

    if (! special.isEmpty())
        return { {}, "The installer left a device, FIFO or socket (" + listed (special) + "); nothing was installed." };

    // The plug-in must arrive under exactly this name. When others came instead, they are listed,
    // so that a changed file name can be seen from the message.
    if (! stage.entries.contains ({ ".vst3", name + ".vst3" }))
    {
        juce::StringArray left;

        for (const auto& entry : stage.entries)
            if (entry.area == ".vst3")
                left.add (entry.name);

        auto text = "The installer finished, but no " + name + ".vst3 arrived in ~/.vst3";
        return { {}, left.isEmpty() ? text + "." : text + " (it left: " + listed (left) + ")" };
    }

    // Checked again on what was staged: the installer may have built or fetched binaries of its own.
    for (const auto& area : { ".vst3", ".clap", ".lv2" })
        if (const auto folder = stagingHome.getChildFile (area); folder.isDirectory())
            if (const auto problem = checkBinaries (folder, system); problem.isNotEmpty())
                return { {}, problem };

    return stage;
}

// The entries must come from checkStage on the same staging home. The steps are: plan and record,
// place beside the targets, swap, mark as committed, clean up. options.step is told of each point
// by name and can stop the run there by returning false.
CommitResult commitStage (InstallRecord& record, const juce::Array<StagedEntry>& entries, const juce::File& stagingHome,
                          const juce::File& home, const CommitOptions& options)
{
    CommitResult result;
    bool stopped = false;
    const auto step = [&] (const juce::String& name) {
        stopped = options.step != nullptr && ! options.step (name);
        return ! stopped;
    };
    const auto journalError = "Could not write " + journalFolder().getFullPathName() + "; nothing was installed.";

    record.entries.clearQuick();

    for (const auto& staged : entries)
    {
        CommitEntry entry;
        entry.area = staged.area;
        entry.name = staged.name;
        entry.folder = realFolder (home, staged.area);

        if (entry.folder == juce::File())
        {
            result.error = "Could not make the folder " + home.getChildFile (staged.area).getFullPathName() + "; nothing was installed.";
            return result;
        }

        // Both names lie in the target's own folder, so the later swap stays within one
        // filesystem. With token T, "Foo.vst3" arrives as ".Foo.vst3.new-T" and its old copy may
        // wait as ".Foo.vst3.old-T"; the leading dot hides them and the token keeps runs apart.
        const auto token = uniqueToken();
        entry.incoming = "." + staged.name + ".new-" + token;
        entry.aside = "." + staged.name + ".old-" + token;
        // Both identities are taken before anything moves, as undo and recovery tell old from new
        // by them. The new one is that of the staged copy; copyBeside replaces it when it has to
        // make a copy.
        entry.oldIdentity = identityOf (entry.target());
        entry.newIdentity = identityOf (stagedCopy (stagingHome, staged));
        record.entries.add (entry);
    }

    // Written before anything moves: from here on a crash leaves nothing the recovery does not know.
    record.phase = InstallRecord::Phase::placing;

    if (! writeRecord (record))
    {
        result.error = journalError;
        return result;
    }

    // A real failure is undone at once. A stop asked for by options.step is treated like a crash:
    // nothing is undone, the record stays for recoverInstalls, and the result is marked abandoned
    // with no error text.
    const auto failed = [&] (const juce::String& error) {
        result.error = error;

        if (! stopped)
            undoRecord (record);

        result.abandoned = stopped;
        return result;
    };

    if (! step ("placing"))
        return failed ({});

    for (int i = 0; i < record.entries.size(); ++i)
    {
        auto& entry = record.entries.getReference (i);
        // entries and record.entries run in parallel, one planned entry for each staged one in the
        // same order, so the index i fits both.
        const auto staged = stagedCopy (stagingHome, entries[i]);

        // A rename where the stage shares the folder's filesystem, else a copy (a plug-in folder on another drive).
        if (! renameWithoutReplacing (staged, entry.incomingCopy()) && (errno != EXDEV || ! copyBeside (pathOf (staged), entry, record)))
            return failed ("Could not move " + entry.name + " into " + entry.folder.getFullPathName() + "; nothing was installed.");

        if (! step ("placed " + entry.name))
            return failed ({});
    }

    // All new copies are beside their targets by now, so the slow copying is over before the first
    // installed plug-in is touched.
    record.phase = InstallRecord::Phase::swapping;

    if (! writeRecord (record))
        return failed (journalError);

    if (! step ("swapping"))
        return failed ({});

    for (const auto& entry : record.entries)
    {
        const auto between = [&] { return step ("aside " + entry.name); };

        // swapIntoPlace can also fail because between returned false. stopped is then set, and the
        // error text stays empty.
        if (! swapIntoPlace (entry.incomingCopy(), entry.target(), entry.asideCopy(), options.method, between))
            return failed (stopped ? juce::String() : "Could not put " + entry.name + " in place in " + entry.folder.getFullPathName() + ".");

        if (! step ("swapped " + entry.name))
            return failed ({});
    }

    record.phase = InstallRecord::Phase::committed;

    // The old copies have not been deleted yet, so a record that cannot be written here can still
    // be answered by putting them back.
    if (! writeRecord (record))
        return failed (journalError);

    // Reached with a false step only when stopped is set, so failed does not undo a commit that is
    // already on disk.
    if (! step ("committed"))
        return failed ({});

    finishCommit (record, result.notices, step);
    result.abandoned = stopped;
    return result;
}

// Goes through the records that earlier runs left and returns messages for the user. With no
// records left over, only stale staging homes are cleared.
juce::StringArray recoverInstalls()
{
    auto notices = setAsideUnreadableRecords();

    for (auto record : readRecords())
    {
        // Nothing is put back while an installer could still write.
        endRecordedInstaller (record);

        // The phase decides the direction. Before "committed" the old version is put back; from
        // "committed" on, the cleanup is completed; a removal that had begun is carried through,
        // as its deleted files cannot be brought back.
        switch (record.phase)
        {
            case InstallRecord::Phase::running:
            case InstallRecord::Phase::placing:
            case InstallRecord::Phase::swapping:
                undoRecord (record);
                break;

            case InstallRecord::Phase::committed:
            case InstallRecord::Phase::recorded:
                finishCommit (record, notices, {});
                break;

            case InstallRecord::Phase::removing:
                for (const auto& path : finishRemoval (record))
                    notices.add (record.name + ": could not remove " + path + ".");
                break;
        }
    }

    // Under the lock no install runs: every staging home left is one a run could not clean up.
    for (const auto& stale : stagingFolder().findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
        removeStagingHome (stale);

    return notices;
}

// Finds an old version that still waits under a temporary name because an undo could not finish,
// and returns where it is. It only reads. Records that are committed or removing are passed over,
// since there the old copy is not meant to return.
juce::File commitNotUndone (const juce::String& name)
{
    for (const auto& record : readRecords())
    {
        if (record.name != name || record.phase == InstallRecord::Phase::committed || record.phase == InstallRecord::Phase::recorded
            || record.phase == InstallRecord::Phase::removing)
            continue;

        for (const auto& entry : record.entries)
            if (entry.oldIdentity.isValid() && ! isOld (entry, entry.target()))
                if (const auto old = oldCopyAside (entry); old != juce::File())
                    return old;
    }

    return {};
}

// Use the entries only when this returns true: at a bad element it stops and leaves those read
// before it in the array. A missing file or one without an "entries" array also gives false, while
// an empty array gives true with no entries.
bool readInstalledFiles (const juce::String& id, juce::Array<StagedEntry>& entries)
{
    entries.clearQuick();

    if (! isPlainFileName (id + ".files"))
        return false;

    const auto file = installedFile (id, ".files");

    if (! file.existsAsFile())
        return false;

    const auto json = juce::JSON::parse (file.loadFileAsString());
    const auto* list = json["entries"].getArray();

    if (list == nullptr)
        return false;

    for (const auto& e : *list)
    {
        const StagedEntry entry { e["area"].toString(), e["name"].toString() };

        // Only an entry of an area, by a plain name, is ever removed through the list.
        if (! stagedAreas().contains (entry.area) || ! isPlainFileName (entry.name))
            return false;

        entries.add (entry);
    }

    return true;
}

juce::File placeOf (const StagedEntry& entry, const juce::File& home)
{
    return home.getChildFile (entry.area).getChildFile (entry.name);
}

// Writes a removal record first, so that a crash halfway is completed by recoverInstalls. Empty
// text means no deletion failed; entries that were already gone are not reported.
juce::String removeRecordedFiles (const juce::String& id, const juce::String& name, const juce::Array<StagedEntry>& entries,
                                  const juce::File& home)
{
    InstallRecord record;
    record.id = id;
    record.name = name;
    record.phase = InstallRecord::Phase::removing;

    for (const auto& e : entries)
    {
        CommitEntry entry;
        entry.area = e.area;
        entry.name = e.name;
        entry.folder = placeOf (e, home).getParentDirectory();
        entry.incoming = entry.aside = "." + e.name + ".gone";
        // Taken now, so a recovery that runs later deletes this copy and not one installed under
        // the same name in the meantime.
        entry.oldIdentity = identityOf (entry.target());
        record.entries.add (entry);
    }

    if (! writeRecord (record))
        return "Could not write " + journalFolder().getFullPathName() + "; nothing was removed.";

    const auto failed = finishRemoval (record);
    return failed.isEmpty() ? juce::String() : "could not remove " + listed (failed) + ".";
}
} // namespace quiapp
