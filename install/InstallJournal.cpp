/*
 * Keeps each unfinished install as a JSON file in the data folder's Journal, so that a later run
 * can settle what a crash cut short. writeRecord replaces a record whole, through a synced
 * temporary file and a rename. readRecords gives the records back, oldest write first, and passes
 * over those that recordFrom refuses; setAsideUnreadableRecords judges by the same function, moves
 * the refused ones away and returns a line about each for the user. The file name given at a
 * record's first write ties later writes and removeRecord to the same file.
 */
#include "install/InstallJournal.h"
#include "app/DataFolder.h"
#include "install/StagedInstall.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quiapp
{
namespace
{
    const juce::String recordSuffix = ".json";

    // phaseOf searches this list, so a phase missing here could be written but not read back.
    constexpr InstallRecord::Phase phases[] = { InstallRecord::Phase::running, InstallRecord::Phase::placing,
                                                InstallRecord::Phase::swapping, InstallRecord::Phase::committed,
                                                InstallRecord::Phase::recorded, InstallRecord::Phase::removing };

    // These words are stored on disk: changing one makes records that an earlier run left with it
    // unreadable.
    const char* phaseName (InstallRecord::Phase phase)
    {
        switch (phase)
        {
            case InstallRecord::Phase::running: return "running";
            case InstallRecord::Phase::placing: return "placing";
            case InstallRecord::Phase::swapping: return "swapping";
            case InstallRecord::Phase::committed: return "committed";
            case InstallRecord::Phase::recorded: return "recorded";
            case InstallRecord::Phase::removing: return "removing";
        }

        return "running";
    }

    // An unknown word leaves phase as it was and returns false, which makes recordFrom refuse the
    // record.
    bool phaseOf (const juce::String& text, InstallRecord::Phase& phase)
    {
        for (auto p : phases)
        {
            if (text == phaseName (p))
            {
                phase = p;
                return true;
            }
        }

        return false;
    }

    // write may take only part of the data: of 500 bytes with 300 taken, the next round starts at
    // byte 300 with 200 left. An interrupted call is repeated; a result of 0 counts as failure, so
    // the loop cannot spin without progress.
    bool writeWhole (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    // A rename or deletion changes the folder, not the file, so the folder needs its own fsync to
    // outlast a power cut. This is best effort: a failure is not reported.
    void syncFolder (const juce::File& folder)
    {
        if (const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    // Device and inode are stored as decimal strings and read back with getLargeIntValue, so all
    // 64 bits survive however a JSON reader treats large numbers.
    juce::var identityVar (const FileIdentity& identity)
    {
        return juce::Array<juce::var> { juce::String (identity.device), juce::String (identity.inode) };
    }

    FileIdentity identityFrom (const juce::var& value)
    {
        return { value[0].toString().getLargeIntValue(), value[1].toString().getLargeIntValue() };
    }
} // namespace

// lstat does not follow a symbolic link, so a link yields its own identity, not its target's. An
// entry that cannot be examined yields the default identity.
FileIdentity identityOf (const juce::File& entry)
{
    struct stat info
    {};

    if (entry == juce::File() || ::lstat (entry.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return { (juce::int64) info.st_dev, (juce::int64) info.st_ino };
}

juce::File journalFolder()
{
    return dataFolder().getChildFile ("Journal");
}

// Padding keeps the length at 16 hex digits: a value of 0x2a becomes "000000000000002a".
juce::String uniqueToken()
{
    juce::Random random;
    return juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
}

// Creates the record's file or replaces it. Until the rename succeeds, an earlier version on disk
// stays untouched. The name is set in the caller's record before anything is written, so it
// remains set after a failed write too.
bool writeRecord (InstallRecord& record)
{
    const auto folder = journalFolder();

    if (! folder.createDirectory())
        return false;

    if (record.file.isEmpty())
        record.file = uniqueToken() + recordSuffix;

    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("id", record.id);
    o->setProperty ("name", record.name);
    o->setProperty ("version", record.version);
    o->setProperty ("phase", phaseName (record.phase));
    o->setProperty ("staging", record.staging);

    juce::Array<juce::var> entries;

    for (const auto& entry : record.entries)
    {
        juce::DynamicObject::Ptr e = new juce::DynamicObject();
        e->setProperty ("area", entry.area);
        e->setProperty ("folder", entry.folder.getFullPathName());
        e->setProperty ("name", entry.name);
        e->setProperty ("incoming", entry.incoming);
        e->setProperty ("aside", entry.aside);
        e->setProperty ("newIdentity", identityVar (entry.newIdentity));
        e->setProperty ("oldIdentity", identityVar (entry.oldIdentity));
        entries.add (juce::var (e.get()));
    }

    o->setProperty ("entries", entries);
    o->setProperty ("installerGroup", record.installerGroup);
    o->setProperty ("installerStart", juce::String (record.installerStart));
    // Renewed at each write, so readRecords sorts by the last change of a record, not by when its
    // install began.
    o->setProperty ("written", juce::String (juce::Time::currentTimeMillis()));

    const auto text = juce::JSON::toString (juce::var (o.get())).toStdString();
    const auto target = folder.getChildFile (record.file);
    // It lies in the same folder because rename replaces a file atomically only within one file
    // system. The leading dot keeps it out of recordFiles.
    const auto temporary = folder.getChildFile ("." + record.file + ".new");
    // O_TRUNC clears what an interrupted write left under this name, O_NOFOLLOW refuses a symbolic
    // link there, and 0600 limits access to the owner.
    const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
        return false;

    // Synced before the rename: after a power cut the record is the old one or the new one, whole.
    const auto written = writeWhole (fd, text.data(), text.size()) && ::fsync (fd) == 0;
    ::close (fd);

    if (! written || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return false;
    }

    syncFolder (folder);
    return true;
}

namespace
{
    // Only plain names in a real folder: a record could otherwise point anywhere ("../Music").
    bool entryFrom (const juce::var& json, CommitEntry& entry)
    {
        entry.area = json["area"].toString();
        const auto folder = json["folder"].toString();
        // A relative path becomes the empty File, which the check below refuses.
        entry.folder = juce::File::isAbsolutePath (folder) ? juce::File (folder) : juce::File();
        entry.name = json["name"].toString();
        entry.incoming = json["incoming"].toString();
        entry.aside = json["aside"].toString();
        entry.newIdentity = identityFrom (json["newIdentity"]);
        entry.oldIdentity = identityFrom (json["oldIdentity"]);

        return stagedAreas().contains (entry.area) && entry.folder != juce::File() && isPlainFileName (entry.name)
               && isPlainFileName (entry.incoming) && isPlainFileName (entry.aside);
    }

    // Fills record as it goes, so after false it may be half filled and the callers drop it.
    // Without an "entries" array the record is still valid: it has no entries yet.
    bool recordFrom (const juce::var& json, InstallRecord& record)
    {
        if (! json.isObject() || ! phaseOf (json["phase"].toString(), record.phase))
            return false;

        record.id = json["id"].toString();
        record.name = json["name"].toString();
        record.version = json["version"].toString();
        record.staging = json["staging"].toString();
        record.installerGroup = json["installerGroup"].toString().getIntValue();
        record.installerStart = json["installerStart"].toString().getLargeIntValue();

        if (record.staging.isNotEmpty() && ! isPlainFileName (record.staging))
            return false;

        if (const auto* entries = json["entries"].getArray())
        {
            for (const auto& e : *entries)
            {
                CommitEntry entry;

                // One bad entry refuses the whole record, since acting on the remaining entries
                // would settle only part of an install.
                if (! entryFrom (e, entry))
                    return false;

                record.entries.add (entry);
            }
        }

        return true;
    }

    juce::Array<juce::File> recordFiles()
    {
        // A dot file is a record being written (or one left half-written), never a record.
        auto files = journalFolder().findChildFiles (juce::File::findFiles, false, "*" + recordSuffix);
        files.removeIf ([] (const juce::File& f) { return f.getFileName().startsWithChar ('.'); });
        return files;
    }
} // namespace

juce::Array<InstallRecord> readRecords()
{
    struct Found
    {
        juce::int64 written;
        InstallRecord record;
    };

    std::vector<Found> found;

    for (const auto& file : recordFiles())
    {
        const auto json = juce::JSON::parse (file.loadFileAsString());
        InstallRecord record;

        if (! recordFrom (json, record))
            continue;

        record.file = file.getFileName();
        found.push_back ({ json["written"].toString().getLargeIntValue(), record });
    }

    // Stable, so records written in the same millisecond keep the order in which the folder
    // listing gave them.
    std::stable_sort (found.begin(), found.end(), [] (const Found& a, const Found& b) { return a.written < b.written; });

    juce::Array<InstallRecord> records;

    for (auto& f : found)
        records.add (f.record);

    return records;
}

juce::StringArray setAsideUnreadableRecords()
{
    juce::StringArray told;
    // recordFiles does not search subfolders, so a record moved here is not reported again at the
    // next run.
    const auto unreadable = journalFolder().getChildFile ("unreadable");

    for (const auto& file : recordFiles())
    {
        InstallRecord record;

        if (recordFrom (juce::JSON::parse (file.loadFileAsString()), record))
            continue;

        // Never over an earlier one of the same name: each stays for the user to look at.
        auto moved = unreadable.getChildFile (file.getFileName());

        if (moved.exists())
            moved = unreadable.getChildFile (uniqueToken() + "-" + file.getFileName());

        // The exists check above only picks a name; RENAME_NOREPLACE makes the kernel refuse if
        // something took that name in the meantime. A record that cannot be moved stays in place
        // and is reported with its present path.
        if (unreadable.createDirectory()
            && ::renameat2 (AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_FDCWD, moved.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0)
        {
            syncFolder (journalFolder());
            told.add ("A record of an unfinished install could not be read; it is kept as " + moved.getFullPathName() + ".");
        }
        else
        {
            told.add ("A record of an unfinished install could not be read: " + file.getFullPathName() + ".");
        }
    }

    return told;
}

// A record that was never given a file name has nothing on disk to remove.
void removeRecord (const InstallRecord& record)
{
    if (record.file.isEmpty())
        return;

    journalFolder().getChildFile (record.file).deleteFile();
    syncFolder (journalFolder());
}

// A process id can be reused, but together with the start time it identifies one process. Returns
// 0 for an id that is not positive, or when the process is gone and its stat file reads as empty.
juce::int64 processStartTime (int pid)
{
    if (pid <= 0)
        return 0;

    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();

    // The name in brackets may hold spaces and brackets itself; the fields after its last ")"
    // start with the state (field 3); the start time is field 22.
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    // The state is at index 0, so field 22 is at index 19 and at least 20 fields are needed.
    const auto index = 22 - 3;
    return fields.size() > index ? fields[index].getLargeIntValue() : 0;
}
} // namespace quiapp
