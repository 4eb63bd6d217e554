#include "install/PreviousBundle.h"
#include "app/DataFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quiapp
{
namespace
{
    namespace fs = std::filesystem;

    fs::path pathOf (const juce::File& file)
    {
        return fs::path (file.getFullPathName().toStdString());
    }

    // The entry itself, a link included (also one that leads nowhere), never what it points to.
    bool entryExists (const juce::File& entry)
    {
        std::error_code error;
        return entry != juce::File() && fs::symlink_status (pathOf (entry), error).type() != fs::file_type::not_found && ! error;
    }

    // Never over something already there: a kept copy is the only good one there may be.
    bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
    {
        return ::renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0;
    }

    // remove_all looks at each entry with symlink_status: a link goes as a link, its target stays.
    bool removeEntry (const juce::File& entry)
    {
        std::error_code error;
        fs::remove_all (pathOf (entry), error);
        return ! entryExists (entry);
    }

    // Deletes the recorded aside copy, if it is still the one moved there; true when none is left.
    bool removeAside (InstallRecord& record)
    {
        if (record.aside.isEmpty())
            return true;

        const auto aside = record.asideCopy();

        if (identityOf (aside) == record.asideIdentity && ! removeEntry (aside))
            return false;

        record.aside = {};
        record.asideIdentity = {};
        return true;
    }

    // The processes of a session that have not ended (zombies only wait to be collected).
    std::vector<int> sessionMembers (int session)
    {
        std::vector<int> members;
        std::error_code error;

        for (fs::directory_iterator it ("/proc", error), end; ! error && it != end; it.increment (error))
        {
            const auto pid = juce::String (it->path().filename().c_str()).getIntValue();

            if (pid <= 0)
                continue;

            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

            // Fields after the name: state, parent, group, session.
            if (fields.size() > 3 && fields[3].getIntValue() == session && fields[0] != "Z" && fields[0] != "X")
                members.push_back (pid);
        }

        return members;
    }

    bool signalSession (int session, int signal)
    {
        const auto members = sessionMembers (session);
        ::kill (-session, signal);

        for (auto pid : members)
            ::kill (pid, signal);

        return ! members.empty();
    }

    bool waitForSessionEnd (int session, int ms)
    {
        for (int waited = 0;; waited += 20)
        {
            if (sessionMembers (session).empty())
                return true;

            if (waited >= ms)
                return false;

            juce::Thread::sleep (20);
        }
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

juce::String keepPreviousBundle (InstallRecord& record)
{
    record.phase = InstallRecord::Phase::keeping;
    record.kept = {};
    record.keptIdentity = {};

    // Only a plain name in a real folder: an empty one would mean the working folder.
    if (record.folder == juce::File() || ! isPlainFileName (record.name + ".vst3"))
        return {};

    const auto bundle = record.bundle();
    const auto identity = identityOf (bundle);

    if (identity.isValid())
    {
        // The usual name when it is free; something that holds it (another tool's backup) is not ours.
        record.kept = "." + record.name + ".vst3.previous";

        if (entryExists (record.keptCopy()))
            record.kept << "-" << uniqueToken();

        record.keptIdentity = identity;
    }

    if (! writeRecord (record))
        return "Could not write " + journalFolder().getFullPathName() + ".";

    if (identity.isValid() && ! renameWithoutReplacing (bundle, record.keptCopy()))
    {
        removeRecord (record);
        return "Could not keep the installed version aside in " + record.folder.getFullPathName() + ".";
    }

    record.phase = InstallRecord::Phase::installing;
    return writeRecord (record) ? juce::String() : "Could not write " + journalFolder().getFullPathName() + ".";
}

bool restorePreviousBundle (InstallRecord& record)
{
    bool back = true;

    if (record.kept.isNotEmpty())
    {
        const auto bundle = record.bundle(), kept = record.keptCopy();

        if (identityOf (kept) == record.keptIdentity)
        {
            // An aside copy of an earlier try goes first, so that its name is free again.
            if (! removeAside (record))
                return false;

            if (entryExists (bundle))
            {
                record.phase = InstallRecord::Phase::restoring;
                record.aside = "." + record.name + ".vst3.failed-" + uniqueToken();
                record.asideIdentity = identityOf (bundle);

                if (! writeRecord (record) || ! renameWithoutReplacing (bundle, record.asideCopy()))
                    return false;
            }

            if (! renameWithoutReplacing (kept, bundle))
                return false;
        }
        else
        {
            // Back already (a run that ended right after the rename), or moved by someone else.
            back = identityOf (bundle) == record.keptIdentity;
        }

        record.kept = {};
        record.keptIdentity = {};
        writeRecord (record);
    }

    if (removeAside (record))
        removeRecord (record);
    else
        writeRecord (record);

    return back;
}

bool finishInstall (InstallRecord& record)
{
    record.phase = InstallRecord::Phase::succeeded;

    if (! writeRecord (record))
        return false;

    recordInstalledVersion (record.id, record.version);

    // Half deleted by a run that ends here, it is deleted again at the next start, never put back.
    if (record.kept.isNotEmpty() && identityOf (record.keptCopy()) == record.keptIdentity && ! removeEntry (record.keptCopy()))
        return true;

    removeRecord (record);
    return true;
}

void recordInstalledVersion (const juce::String& id, const juce::String& version)
{
    // The id names a file of our own, so it must not lead out of the folder.
    if (! isPlainFileName (id + ".txt"))
        return;

    const auto installed = dataFolder().getChildFile ("Installed");
    installed.createDirectory();
    installed.getChildFile (id + ".txt").replaceWithText (version);
}

void endRecordedInstaller (const InstallRecord& record)
{
    const auto group = record.installerGroup;

    if (group <= 1)
        return;

    // A leader with another start time is a new process that got the number: the recorded one and
    // its whole session are gone, since a number stays taken while any member of its group lives.
    if (const auto start = processStartTime (group); start != 0 && start != record.installerStart)
        return;

    if (! signalSession (group, SIGTERM))
        return;

    if (! waitForSessionEnd (group, 2000))
    {
        signalSession (group, SIGKILL);
        waitForSessionEnd (group, 10000);
    }
}

void recoverInstalls()
{
    for (auto record : readRecords())
    {
        // Nothing is put back while the installer could still write into it.
        endRecordedInstaller (record);

        if (record.phase == InstallRecord::Phase::succeeded)
            finishInstall (record);
        else
            restorePreviousBundle (record);
    }
}

juce::File keptCopyNotBack (const juce::String& name)
{
    for (const auto& record : readRecords())
        if (record.name == name && record.phase != InstallRecord::Phase::succeeded && record.kept.isNotEmpty()
            && identityOf (record.keptCopy()) == record.keptIdentity)
            return record.keptCopy();

    return {};
}
} // namespace quiapp
