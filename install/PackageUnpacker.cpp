#include "install/PackageUnpacker.h"
#include "app/JobStop.h"
#include "install/ArchiveApi.h"
#include "install/UnpackFolder.h"

#include <ftw.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quiapp
{
namespace
{
    using Archive = std::unique_ptr<archive, int (*) (archive*)>;

    // Only called once unzip() has found the library loaded.
    const ArchiveApi& archiveApi() { return *loadArchiveApi(); }

    const juce::String invalidZip = "The download is not a valid zip file.";

    std::function<void()> beforeWriting;

    juce::String failure (const std::string& entry, const juce::String& reason)
    {
        return "Could not unpack: " + (entry.empty() ? juce::String() : juce::String::fromUTF8 (entry.c_str()) + ": ") + reason;
    }

    juce::String failure (const std::string& entry, archive* a)
    {
        const auto* text = archiveApi().errorString (a);
        return failure (entry, text != nullptr ? juce::String::fromUTF8 (text) : juce::String ("unknown error"));
    }

    // The seekable reader takes the entry list from the central directory, the only place that
    // holds zip64 entry counts and the sizes of entries written with data descriptors.
    Archive openZip (const juce::File& zip)
    {
        Archive reader (archiveApi().readNew(), archiveApi().readFree);

        if (reader == nullptr
            || archiveApi().supportZipSeekable (reader.get()) != ARCHIVE_OK
            || archiveApi().openFilename (reader.get(), zip.getFullPathName().toRawUTF8(), 256 * 1024) != ARCHIVE_OK)
            return { nullptr, archiveApi().readFree };

        return reader;
    }

    /** The entry's path below the target with "." and ".." resolved by name alone; false when
        it is absolute or climbs out of the target. */
    bool relativePath (const std::string& name, std::string& path)
    {
        if (name.empty() || name[0] == '/')
            return false;

        path.clear();
        size_t start = 0;

        while (start <= name.size())
        {
            auto end = name.find ('/', start);

            if (end == std::string::npos)
                end = name.size();

            const auto part = name.substr (start, end - start);

            if (part == "..")
            {
                if (path.empty())
                    return false;

                const auto cut = path.rfind ('/');
                path.erase (cut == std::string::npos ? 0 : cut);
            }
            else if (! part.empty() && part != ".")
            {
                if (! path.empty())
                    path += '/';

                path += part;
            }

            start = end + 1;
        }

        return true;
    }

    std::string entryName (archive_entry* entry)
    {
        const auto* name = archiveApi().pathname (entry);
        return name != nullptr ? name : "";
    }

    // One entry as libarchive lists it in the first pass; the second pass must meet the same.
    struct ListedEntry
    {
        std::string name;
        mode_t type = 0;

        bool operator== (const ListedEntry& other) const { return name == other.name && type == other.type; }
    };

    const char* specialTypeReason (juce::uint32 mode)
    {
        switch (mode & 0170000)
        {
            case 0010000: return "is a FIFO";
            case 0020000: return "is a character device";
            case 0060000: return "is a block device";
            case 0140000: return "is a socket";
            default: return nullptr;
        }
    }

    /** Reads every header once, before anything is written: refuses an entry that is a device,
        FIFO or socket, and checks that the files fit on the target's file system with room to
        spare (the declared sizes are all a zip bomb can be judged by before it is written). */
    juce::String listEntries (const juce::File& zip, int folder, std::vector<ListedEntry>& listed)
    {
        auto reader = openZip (zip);

        if (reader == nullptr)
            return invalidZip;

        struct statvfs volume
        {};

        if (::fstatvfs (folder, &volume) != 0)
            return "Could not unpack: " + juce::String (strerror (errno));

        const auto block = (juce::int64) std::max<unsigned long> (volume.f_frsize, 512);
        const auto available = (juce::int64) volume.f_bavail * block;

        // Installers and the rest of the desktop still need room once the package is out.
        const auto margin = std::max<juce::int64> (64 * 1024 * 1024, available / 50);
        const auto allowed = available - margin;

        juce::int64 needed = 0;
        archive_entry* entry = nullptr;
        listed.clear();

        for (;;)
        {
            const auto status = archiveApi().nextHeader (reader.get(), &entry);

            if (status == ARCHIVE_EOF)
                break;

            if (status != ARCHIVE_OK)
                return failure (entry != nullptr ? entryName (entry) : std::string(), reader.get());

            const auto type = (mode_t) archiveApi().filetype (entry);
            listed.push_back ({ entryName (entry), type });

            if (const auto* reason = specialTypeReason (type))
            {
                auto name = listed.back().name;
                std::replace (name.begin(), name.end(), '\\', '/');
                return failure (name, reason);
            }

            if (type == AE_IFREG && archiveApi().size (entry) > 0)
            {
                const auto size = archiveApi().size (entry);
                const auto blocks = size / block + (size % block != 0 ? 1 : 0);
                needed = blocks > (LLONG_MAX - needed) / block ? LLONG_MAX : needed + blocks * block;
            }
        }

        if (needed > 0 && needed > allowed)
            return "Could not unpack: not enough disk space (the package needs "
                   + juce::File::descriptionOfSizeInBytes (needed) + ", "
                   + juce::File::descriptionOfSizeInBytes (std::max<juce::int64> (available, 0)) + " free)";

        return {};
    }

    juce::uint32 le16 (const juce::uint8* p) { return (juce::uint32) (p[0] | (p[1] << 8)); }
    juce::uint32 le32 (const juce::uint8* p) { return le16 (p) | (le16 (p + 2) << 16); }
    juce::uint64 le64 (const juce::uint8* p) { return le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }

    struct DirectoryRecord
    {
        std::string name;
        juce::uint32 unixMode = 0; // 0 when the entry was not made on Unix
    };

    juce::uint32 crc32Of (const std::string& bytes)
    {
        auto crc = 0xffffffffu;

        for (const auto c : bytes)
        {
            crc ^= (juce::uint8) c;

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }

        return ~crc;
    }

    /** An entry's name as libarchive hands it on. A zip made on Windows stores the name in the
        old DOS code page and the same name in UTF-8 in Info-ZIP's Unicode path field (0x7075:
        a version byte, the CRC-32 of the stored name, the UTF-8 name); libarchive takes the field's
        name whenever the CRC-32 matches the stored name up to its first NUL, field after field.
        A name flagged as UTF-8 (bit 11) is handed on as it is stored, since the unpacking reads
        names as UTF-8, and so is one without a matching field. */
    std::string nameAsRead (std::string name, const std::string& extra)
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (extra.data());

        for (size_t at = 0; at + 4 <= extra.size();)
        {
            const auto id = le16 (bytes + at);
            const auto size = (size_t) le16 (bytes + at + 2);
            at += 4;

            if (size > extra.size() - at)
                break;

            if (id == 0x7075 && size >= 5 && crc32Of (name.substr (0, name.find ('\0'))) == le32 (bytes + at + 1))
            {
                name.assign (extra, at + 5, size - 5);
                name = name.substr (0, name.find ('\0'));
            }

            at += size;
        }

        return name;
    }

    bool hasSignature (const juce::uint8* p, const char* signature) { return std::memcmp (p, signature, 4) == 0; }

    /** The records of the central directory, found the way libarchive's seekable zip reader finds
        them: the last end record within 16 KiB of the end, then from the offset in a sound zip64
        record, or else from the end record's position minus the directory's size, forward to
        the first record signature, record after record until an end signature. The entry count
        plays no part. Nothing at all on any fault. */
    std::optional<std::vector<DirectoryRecord>> readDirectory (const juce::File& zip)
    {
        juce::FileInputStream file (zip);

        if (! file.openedOk())
            return std::nullopt;

        const auto length = file.getTotalLength();
        const auto tailStart = std::max<juce::int64> (0, length - 16 * 1024);
        juce::MemoryBlock tail;

        if (! file.setPosition (tailStart) || file.readIntoMemoryBlock (tail, (ssize_t) (length - tailStart)) != (size_t) (length - tailStart))
            return std::nullopt;

        const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
        auto at = (juce::int64) tail.getSize() - 22;

        while (at > 0 && ! hasSignature (bytes + at, "PK\5\6"))
            --at;

        if (at <= 0)
            return std::nullopt;

        const auto* end = bytes + at;
        const auto endPosition = tailStart + at;
        const auto size = (juce::int64) le32 (end + 12);
        const auto soundEnd = le16 (end + 4) == 0 && le16 (end + 6) == 0 && le16 (end + 10) == le16 (end + 8)
                              && (juce::int64) le32 (end + 16) + size <= endPosition;
        auto start = soundEnd ? endPosition - size : (juce::int64) -1;

        // A sound zip64 record, found through the locator just before the end record, decides.
        if (const auto* locator = end - 20; at >= 20 && hasSignature (locator, "PK\6\7") && le32 (locator + 4) == 0 && le32 (locator + 16) == 1)
        {
            juce::uint8 record[56] = {};

            if (file.setPosition ((juce::int64) le64 (locator + 8)) && file.read (record, sizeof (record)) == (int) sizeof (record)
                && le64 (record + 4) + 12 >= 56 && le64 (record + 4) + 12 <= 16384
                && le32 (record + 16) == 0 && le32 (record + 20) == 0 && le64 (record + 24) == le64 (record + 32))
                start = (juce::int64) le64 (record + 48);
        }

        if (start < 0 || ! file.setPosition (start))
            return std::nullopt;

        juce::BufferedInputStream in (file, 64 * 1024);
        std::vector<DirectoryRecord> records;

        // The first signature of a record or an end record from there on.
        for (juce::uint8 window[4] = {};;)
        {
            if (in.read (window + 3, 1) != 1)
                return std::nullopt;

            if (hasSignature (window, "PK\1\2") || hasSignature (window, "PK\5\6") || hasSignature (window, "PK\6\6"))
            {
                in.setPosition (in.getPosition() - 4);
                break;
            }

            std::memmove (window, window + 1, 3);
        }

        for (;;)
        {
            juce::uint8 header[46];

            if (in.read (header, 4) != 4)
                return std::nullopt;

            if (hasSignature (header, "PK\5\6") || hasSignature (header, "PK\6\6"))
                return records;

            if (! hasSignature (header, "PK\1\2") || in.read (header + 4, 42) != 42)
                return std::nullopt;

            DirectoryRecord record;
            record.name.resize (le16 (header + 28));

            if (in.read (record.name.data(), (int) record.name.size()) != (int) record.name.size())
                return std::nullopt;

            // The high byte of "version made by" is the system; 3 is Unix, whose mode is the
            // high half of the external attributes.
            if (header[5] == 3)
                record.unixMode = le32 (header + 38) >> 16;

            const auto extraLength = (int) le16 (header + 30);
            const auto commentLength = (juce::int64) le16 (header + 32);
            std::string extra ((size_t) extraLength, '\0');

            if (in.getPosition() + extraLength + commentLength > length || in.read (extra.data(), extraLength) != extraLength)
                return std::nullopt;

            in.skipNextBytes (commentLength);
            record.name = nameAsRead (record.name, extra);
            records.push_back (std::move (record));
        }
    }

    // libarchive turns backslashes into slashes in some names and ends a folder's name with a
    // slash even where the directory has none; the unpacking treats them alike as well.
    std::string comparableName (std::string name)
    {
        std::replace (name.begin(), name.end(), '\\', '/');

        while (! name.empty() && name.back() == '/')
            name.pop_back();

        return name;
    }

    /** libarchive hands a FIFO entry on as a plain file, so the Unix modes are read from the
        central directory as well. That reading counts only when it lists the very entries that
        libarchive listed (a directory it cannot read lists none); anything else refuses the
        package. */
    juce::String checkDirectory (const juce::File& zip, const std::vector<ListedEntry>& listed)
    {
        const auto records = readDirectory (zip).value_or (std::vector<DirectoryRecord>());
        std::vector<std::string> inDirectory, inArchive;

        for (const auto& record : records)
        {
            if ((record.unixMode & 0170000) == 0010000)
            {
                auto name = record.name;
                std::replace (name.begin(), name.end(), '\\', '/');
                return failure (name, specialTypeReason (record.unixMode));
            }

            inDirectory.push_back (comparableName (record.name));
        }

        for (const auto& entry : listed)
            inArchive.push_back (comparableName (entry.name));

        std::sort (inDirectory.begin(), inDirectory.end());
        std::sort (inArchive.begin(), inArchive.end());

        if (inDirectory != inArchive)
            return failure ({}, "its directory does not match its entries");

        return {};
    }

    juce::String writeAll (int fd, const void* data, size_t size, juce::int64 offset)
    {
        auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            const auto written = ::pwrite (fd, bytes, size, (off_t) offset);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return written < 0 ? juce::String (strerror (errno)) : juce::String ("nothing could be written");

            bytes += written;
            size -= (size_t) written;
            offset += written;
        }

        return {};
    }

    juce::String copyData (archive* reader, int fd, juce::int64 declared)
    {
        for (;;)
        {
            const void* data = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const auto status = archiveApi().dataBlock (reader, &data, &size, &offset);

            if (status == ARCHIVE_EOF)
                return {};

            // A large entry must not hold a closing window.
            if (currentJobShouldStop())
                return cancelledText;

            // A CRC mismatch, a cut stream or an unknown method: libarchive's own words.
            if (status != ARCHIVE_OK)
            {
                const auto* text = archiveApi().errorString (reader);
                return text != nullptr ? juce::String::fromUTF8 (text) : juce::String ("unreadable data");
            }

            if (offset < 0 || offset > declared || (juce::int64) size > declared - offset)
                return "holds more data than its header declares";

            if (const auto written = writeAll (fd, data, size, offset); written.isNotEmpty())
                return written;
        }
    }

    juce::String writeFile (archive* reader, archive_entry* entry, UnpackFolder& folder, const std::string& path)
    {
        // The nine permission bits only: no set-id or sticky bits, and the umask still applies.
        const auto perm = (mode_t) (archiveApi().perm (entry) & 0777);
        juce::String error;
        const auto fd = folder.createFile (path, perm != 0 ? perm : 0666, error);

        if (fd < 0)
            return error;

        const auto declared = archiveApi().sizeIsSet (entry) ? archiveApi().size (entry) : 0;
        error = copyData (reader, fd, declared);

        if (error.isEmpty() && archiveApi().mtimeIsSet (entry))
        {
            const timespec times[2] = { { archiveApi().mtime (entry), archiveApi().mtimeNsec (entry) },
                                        { archiveApi().mtime (entry), archiveApi().mtimeNsec (entry) } };

            if (::futimens (fd, times) != 0)
                error = strerror (errno);
        }

        if (::close (fd) != 0 && error.isEmpty())
            error = strerror (errno);

        return error;
    }

    // libarchive reads, decompresses and checks; the entries are placed by paths relative to the
    // open target folder, so no link on the way is ever followed and no absolute path is built.
    juce::String extract (const juce::File& zip, UnpackFolder& folder, const std::vector<ListedEntry>& listed)
    {
        auto reader = openZip (zip);

        if (reader == nullptr)
            return invalidZip;

        archive_entry* entry = nullptr;

        for (size_t index = 0;; ++index)
        {
            if (currentJobShouldStop())
                return cancelledText;

            const auto status = archiveApi().nextHeader (reader.get(), &entry);

            if (status == ARCHIVE_EOF)
                return {};

            if (status != ARCHIVE_OK)
                return failure (entry != nullptr ? entryName (entry) : std::string(), reader.get());

            auto name = entryName (entry);
            const auto type = (mode_t) archiveApi().filetype (entry);

            // Only what the first pass listed and checked is ever written.
            if (index >= listed.size() || ! (listed[index] == ListedEntry { name, type }))
                return failure (name, "changed while it was unpacked");

            std::replace (name.begin(), name.end(), '\\', '/');
            std::string path;

            if (name.empty())
                continue;

            if (! relativePath (name, path))
                return failure (name, "lies outside the package folder");

            const auto isFolder = name.back() == '/' || type == AE_IFDIR;

            if (path.empty())
            {
                if (isFolder)
                    continue;

                return failure (name, "lies outside the package folder");
            }

            juce::String error;

            if (archiveApi().hardlink (entry) != nullptr)
                error = "is a hard link";
            else if (isFolder)
                error = folder.makeFolder (path);
            else if (type == AE_IFLNK)
                error = folder.makeLink (path, archiveApi().symlink (entry) != nullptr ? archiveApi().symlink (entry) : "");
            else if (type == AE_IFREG)
                error = writeFile (reader.get(), entry, folder, path);
            else
                error = "is not a file, folder or link";

            if (error == cancelledText)
                return error;

            if (error.isNotEmpty())
                return failure (name, error);
        }
    }

    struct ThreadLocale
    {
        ThreadLocale()
            : locale (::newlocale (LC_CTYPE_MASK, "C.UTF-8", nullptr))
        {
            if (locale != nullptr)
                previous = ::uselocale (locale);
        }

        ~ThreadLocale()
        {
            if (locale != nullptr)
            {
                ::uselocale (previous);
                ::freelocale (locale);
            }
        }

        locale_t locale;
        locale_t previous = nullptr;

        JUCE_DECLARE_NON_COPYABLE (ThreadLocale)
    };

    bool isProgram (const char* path)
    {
        const auto file = juce::File (juce::CharPointer_UTF8 (path));
        const auto folderName = file.getParentDirectory().getFileName();

        return ! file.getFileName().containsChar ('.')
               || file.hasFileExtension ("sh")
               || folderName == "MacOS"
               || folderName == "Standalone";
    }

    int addExecuteBits (const char* path, const struct stat* info, int type, struct FTW*)
    {
        // FTW_PHYS reports links as FTW_SL and never walks into a linked folder, so only real
        // files inside the unpack folder are ever touched.
        if (type == FTW_F && S_ISREG (info->st_mode) && isProgram (path))
            ::chmod (path, (info->st_mode & 0777) | 0111);

        return 0;
    }
} // namespace

void setBeforeWritingForTests (std::function<void()> hook)
{
    beforeWriting = std::move (hook);
}

juce::String unzip (const juce::File& zip, const juce::File& target)
{
    if (loadArchiveApi() == nullptr)
        return "Could not unpack: libarchive could not be loaded";

    // Names are bytes on disk; under the program's "C" locale libarchive would refuse every
    // UTF-8 name that is not plain ASCII, so this thread reads them as UTF-8 while it unpacks.
    const ThreadLocale utf8;

    target.deleteRecursively (false);
    target.createDirectory();

    UnpackFolder folder (target);
    const auto folderError = errno;
    std::vector<ListedEntry> listed;

    if (! folder.isOpen())
        return openZip (zip) == nullptr ? invalidZip
                                        : "Could not unpack: " + target.getFullPathName() + ": " + juce::String (strerror (folderError));

    if (const auto listing = listEntries (zip, folder.descriptor(), listed); listing.isNotEmpty())
        return listing;

    if (listed.empty())
        return invalidZip;

    if (const auto directory = checkDirectory (zip, listed); directory.isNotEmpty())
        return directory;

    if (beforeWriting != nullptr)
        beforeWriting();

    if (const auto result = extract (zip, folder, listed); result.isNotEmpty())
        return result;

    ::nftw (target.getFullPathName().toRawUTF8(), addExecuteBits, 32, FTW_PHYS);
    return {};
}
} // namespace quiapp
