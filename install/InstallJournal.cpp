#include "install/InstallJournal.h"
#include "app/DataFolder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quiapp
{
namespace
{
    const juce::String recordSuffix = ".json";

    const char* phaseName (InstallRecord::Phase phase)
    {
        switch (phase)
        {
            case InstallRecord::Phase::keeping: return "keeping";
            case InstallRecord::Phase::installing: return "installing";
            case InstallRecord::Phase::restoring: return "restoring";
            case InstallRecord::Phase::succeeded: return "succeeded";
        }

        return "keeping";
    }

    bool phaseOf (const juce::String& text, InstallRecord::Phase& phase)
    {
        for (auto p : { InstallRecord::Phase::keeping, InstallRecord::Phase::installing,
                        InstallRecord::Phase::restoring, InstallRecord::Phase::succeeded })
        {
            if (text == phaseName (p))
            {
                phase = p;
                return true;
            }
        }

        return false;
    }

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

    void syncFolder (const juce::File& folder)
    {
        if (const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    juce::var identityVar (const FileIdentity& identity)
    {
        return juce::Array<juce::var> { juce::String (identity.device), juce::String (identity.inode) };
    }

    FileIdentity identityFrom (const juce::var& value)
    {
        return { value[0].toString().getLargeIntValue(), value[1].toString().getLargeIntValue() };
    }
} // namespace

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

juce::String uniqueToken()
{
    juce::Random random;
    return juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
}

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
    o->setProperty ("folder", record.folder.getFullPathName());
    o->setProperty ("phase", phaseName (record.phase));
    o->setProperty ("kept", record.kept);
    o->setProperty ("keptIdentity", identityVar (record.keptIdentity));
    o->setProperty ("aside", record.aside);
    o->setProperty ("asideIdentity", identityVar (record.asideIdentity));
    o->setProperty ("installerGroup", record.installerGroup);
    o->setProperty ("installerStart", juce::String (record.installerStart));
    o->setProperty ("written", juce::String (juce::Time::currentTimeMillis()));

    const auto text = juce::JSON::toString (juce::var (o.get())).toStdString();
    const auto target = folder.getChildFile (record.file);
    const auto temporary = folder.getChildFile ("." + record.file + ".new");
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

juce::Array<InstallRecord> readRecords()
{
    struct Found
    {
        juce::int64 written;
        InstallRecord record;
    };

    std::vector<Found> found;

    for (const auto& file : journalFolder().findChildFiles (juce::File::findFiles, false, "*" + recordSuffix))
    {
        const auto json = juce::JSON::parse (file.loadFileAsString());
        InstallRecord record;

        if (! json.isObject() || file.getFileName().startsWithChar ('.') || ! phaseOf (json["phase"].toString(), record.phase))
            continue;

        record.file = file.getFileName();
        record.id = json["id"].toString();
        record.name = json["name"].toString();
        record.version = json["version"].toString();
        record.folder = juce::File::isAbsolutePath (json["folder"].toString()) ? juce::File (json["folder"].toString()) : juce::File();
        record.kept = json["kept"].toString();
        record.keptIdentity = identityFrom (json["keptIdentity"]);
        record.aside = json["aside"].toString();
        record.asideIdentity = identityFrom (json["asideIdentity"]);
        record.installerGroup = json["installerGroup"].toString().getIntValue();
        record.installerStart = json["installerStart"].toString().getLargeIntValue();

        // A record that names no real folder or no plain names could only point somewhere else.
        if (record.folder == juce::File() || ! isPlainFileName (record.name + ".vst3")
            || (record.kept.isNotEmpty() && ! isPlainFileName (record.kept))
            || (record.aside.isNotEmpty() && ! isPlainFileName (record.aside)))
            continue;

        found.push_back ({ json["written"].toString().getLargeIntValue(), record });
    }

    std::stable_sort (found.begin(), found.end(), [] (const Found& a, const Found& b) { return a.written < b.written; });

    juce::Array<InstallRecord> records;

    for (auto& f : found)
        records.add (f.record);

    return records;
}

void removeRecord (const InstallRecord& record)
{
    if (record.file.isEmpty())
        return;

    journalFolder().getChildFile (record.file).deleteFile();
    syncFolder (journalFolder());
}

juce::int64 processStartTime (int pid)
{
    if (pid <= 0)
        return 0;

    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();

    // The name in brackets may hold spaces and brackets itself; the fields after its last ")"
    // start with the state (field 3); the start time is field 22.
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    const auto index = 22 - 3;
    return fields.size() > index ? fields[index].getLargeIntValue() : 0;
}
} // namespace quiapp
