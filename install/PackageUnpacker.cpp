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
#include <string>

namespace quiapp
{
namespace
{
    using Archive = std::unique_ptr<archive, int (*) (archive*)>;

    // Only called once unzip() has found the library loaded.
    const ArchiveApi& archiveApi() { return *loadArchiveApi(); }

    const juce::String invalidZip = "The download is not a valid zip file.";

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

    /** Reads every header once and checks that the files fit on the target's file system with
        room to spare; the declared sizes are all a zip bomb can be judged by before it is written. */
    juce::String checkSpace (const juce::File& zip, int folder, int& entries)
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
        entries = 0;

        for (;;)
        {
            const auto status = archiveApi().nextHeader (reader.get(), &entry);

            if (status == ARCHIVE_EOF)
                break;

            if (status != ARCHIVE_OK)
                return failure (entry != nullptr ? entryName (entry) : std::string(), reader.get());

            ++entries;

            if (archiveApi().filetype (entry) == AE_IFREG && archiveApi().size (entry) > 0)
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

    const char* specialTypeReason (juce::uint32 unixMode)
    {
        switch (unixMode & 0170000)
        {
            case 0010000: return "is a FIFO";
            case 0020000: return "is a character device";
            case 0060000: return "is a block device";
            case 0140000: return "is a socket";
            default: return nullptr;
        }
    }

    /** Refuses a package that holds a device, FIFO or socket entry, before anything is written.
        The entry type is what the archive says, but libarchive hands a FIFO on as a plain file,
        so the Unix modes are read from the central directory itself. Only the entry types are
        looked at here: whatever this cannot read is libarchive's to judge. */
    juce::String checkEntryTypes (const juce::File& zip)
    {
        juce::FileInputStream file (zip);

        if (! file.openedOk())
            return {};

        // The end record is the last one within the largest comment's reach of the end.
        const auto length = file.getTotalLength();
        const auto tailStart = std::max<juce::int64> (0, length - (22 + 65535));
        juce::MemoryBlock tail;
        file.setPosition (tailStart);
        file.readIntoMemoryBlock (tail, (ssize_t) (length - tailStart));

        const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
        auto end = (juce::int64) tail.getSize() - 22;

        while (end >= 0 && le32 (bytes + end) != 0x06054b50)
            --end;

        if (end < 0)
            return {};

        juce::uint64 count = le16 (bytes + end + 10);
        juce::uint64 offset = le32 (bytes + end + 16);

        // A zip64 locator just before it leads to the real count and offset.
        if (end >= 20 && le32 (bytes + end - 20) == 0x07064b50)
        {
            juce::uint8 record[56] = {};
            file.setPosition ((juce::int64) le64 (bytes + end - 20 + 8));

            if (file.read (record, sizeof (record)) == (int) sizeof (record) && le32 (record) == 0x06064b50)
            {
                count = le64 (record + 32);
                offset = le64 (record + 48);
            }
        }

        if (offset >= (juce::uint64) length || ! file.setPosition ((juce::int64) offset))
            return {};

        juce::BufferedInputStream in (file, 64 * 1024);

        for (juce::uint64 i = 0; i < count; ++i)
        {
            juce::uint8 header[46];

            if (in.read (header, sizeof (header)) != (int) sizeof (header) || le32 (header) != 0x02014b50)
                return {};

            std::string name (le16 (header + 28), '\0');

            if (in.read (name.data(), (int) name.size()) != (int) name.size())
                return {};

            in.skipNextBytes ((juce::int64) (le16 (header + 30) + le16 (header + 32)));

            // The high byte of "version made by" is the system; 3 is Unix, whose mode is the
            // high half of the external attributes.
            if (header[5] != 3)
                continue;

            if (const auto* reason = specialTypeReason (le32 (header + 38) >> 16))
            {
                std::replace (name.begin(), name.end(), '\\', '/');
                return failure (name, reason);
            }
        }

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
    juce::String extract (const juce::File& zip, UnpackFolder& folder)
    {
        auto reader = openZip (zip);

        if (reader == nullptr)
            return invalidZip;

        archive_entry* entry = nullptr;

        for (;;)
        {
            if (currentJobShouldStop())
                return cancelledText;

            const auto status = archiveApi().nextHeader (reader.get(), &entry);

            if (status == ARCHIVE_EOF)
                return {};

            if (status != ARCHIVE_OK)
                return failure (entry != nullptr ? entryName (entry) : std::string(), reader.get());

            auto name = entryName (entry);
            std::replace (name.begin(), name.end(), '\\', '/');
            std::string path;

            if (name.empty())
                continue;

            if (! relativePath (name, path))
                return failure (name, "lies outside the package folder");

            const auto type = archiveApi().filetype (entry);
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
    int entries = 0;

    if (! folder.isOpen())
        return openZip (zip) == nullptr ? invalidZip
                                        : "Could not unpack: " + target.getFullPathName() + ": " + juce::String (strerror (folderError));

    if (const auto space = checkSpace (zip, folder.descriptor(), entries); space.isNotEmpty())
        return space;

    if (entries == 0)
        return invalidZip;

    if (const auto types = checkEntryTypes (zip); types.isNotEmpty())
        return types;

    if (const auto result = extract (zip, folder); result.isNotEmpty())
        return result;

    ::nftw (target.getFullPathName().toRawUTF8(), addExecuteBits, 32, FTW_PHYS);
    return {};
}
} // namespace quiapp
