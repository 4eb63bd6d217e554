#include "install/PackageUnpacker.h"

#include <archive.h>
#include <archive_entry.h>

#include <ftw.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace quiapp
{
namespace
{
    using Archive = std::unique_ptr<archive, int (*) (archive*)>;

    const juce::String invalidZip = "The download is not a valid zip file.";

    juce::String failure (const std::string& entry, const juce::String& reason)
    {
        return "Could not unpack: " + juce::String::fromUTF8 (entry.c_str()) + ": " + reason;
    }

    juce::String failure (const std::string& entry, archive* a)
    {
        const auto* text = archive_error_string (a);
        return failure (entry, text != nullptr ? juce::String::fromUTF8 (text) : juce::String ("unknown error"));
    }

    // The seekable reader takes the entry list from the central directory, the only place that
    // holds zip64 entry counts and the sizes of entries written with data descriptors.
    Archive openZip (const juce::File& zip)
    {
        Archive reader (archive_read_new(), archive_read_free);

        if (reader == nullptr
            || archive_read_support_format_zip_seekable (reader.get()) != ARCHIVE_OK
            || archive_read_open_filename (reader.get(), zip.getFullPathName().toRawUTF8(), 256 * 1024) != ARCHIVE_OK)
            return { nullptr, archive_read_free };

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
        const auto* name = archive_entry_pathname (entry);
        return name != nullptr ? name : "";
    }

    /** Reads every header once and checks that the files fit on the target's file system with
        room to spare; the declared sizes are all a zip bomb can be judged by before it is written. */
    juce::String checkSpace (const juce::File& zip, const std::string& target, int& entries)
    {
        auto reader = openZip (zip);

        if (reader == nullptr)
            return invalidZip;

        struct statvfs volume
        {};

        if (::statvfs (target.c_str(), &volume) != 0)
            return "Could not unpack: " + juce::String (target) + ": " + juce::String (strerror (errno));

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
            const auto status = archive_read_next_header (reader.get(), &entry);

            if (status == ARCHIVE_EOF)
                break;

            if (status != ARCHIVE_OK)
                return failure (entry != nullptr ? entryName (entry) : std::string(), reader.get());

            ++entries;

            if (archive_entry_filetype (entry) == AE_IFREG && archive_entry_size (entry) > 0)
            {
                const auto size = archive_entry_size (entry);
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

    juce::String copyData (archive* reader, archive* writer, const std::string& name, juce::int64 declared)
    {
        for (;;)
        {
            const void* data = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const auto status = archive_read_data_block (reader, &data, &size, &offset);

            if (status == ARCHIVE_EOF)
                return {};

            if (status != ARCHIVE_OK)
                return failure (name, reader);

            if (offset < 0 || offset > declared || (juce::int64) size > declared - offset)
                return failure (name, "holds more data than its header declares");

            if (archive_write_data_block (writer, data, size, offset) != ARCHIVE_OK)
                return failure (name, writer);
        }
    }

    juce::String extract (const juce::File& zip, const std::string& target)
    {
        auto reader = openZip (zip);
        Archive writer (archive_write_disk_new(), archive_write_free);

        if (reader == nullptr || writer == nullptr)
            return invalidZip;

        // No owners, permissions beyond the umask, set-id bits, ACLs or attributes; refuse any
        // path through a link or with "..": every path handed over is the real target folder
        // (no links in it) followed by a name checked above.
        archive_write_disk_set_options (writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                          | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

        archive_entry* entry = nullptr;

        for (;;)
        {
            const auto status = archive_read_next_header (reader.get(), &entry);

            if (status == ARCHIVE_EOF)
                break;

            if (status != ARCHIVE_OK)
                return failure (entry != nullptr ? entryName (entry) : std::string(), reader.get());

            auto name = entryName (entry);
            std::replace (name.begin(), name.end(), '\\', '/');
            std::string path;

            if (name.empty())
                continue;

            if (! relativePath (name, path))
                return failure (name, "lies outside the package folder");

            const auto isFolder = name.back() == '/' || archive_entry_filetype (entry) == AE_IFDIR;

            if (isFolder)
                archive_entry_set_filetype (entry, AE_IFDIR);
            else if (archive_entry_filetype (entry) != AE_IFREG && archive_entry_filetype (entry) != AE_IFLNK)
                return failure (name, "is not a file, folder or link");

            if (path.empty())
            {
                if (isFolder)
                    continue;

                return failure (name, "lies outside the package folder");
            }

            if (archive_entry_hardlink (entry) != nullptr)
                return failure (name, "is a hard link");

            archive_entry_set_perm (entry, archive_entry_perm (entry) & 0777);
            archive_entry_copy_pathname (entry, (target + "/" + path).c_str());

            if (archive_write_header (writer.get(), entry) != ARCHIVE_OK)
                return failure (name, writer.get());

            if (archive_entry_filetype (entry) == AE_IFREG)
            {
                const auto declared = archive_entry_size_is_set (entry) ? archive_entry_size (entry) : 0;

                if (const auto copied = copyData (reader.get(), writer.get(), name, declared); copied.isNotEmpty())
                    return copied;
            }

            if (archive_write_finish_entry (writer.get()) != ARCHIVE_OK)
                return failure (name, writer.get());
        }

        // Folder times are set last, once nothing more is written into them.
        if (archive_write_close (writer.get()) != ARCHIVE_OK)
            return failure ({}, writer.get());

        return {};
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
    // Names are bytes on disk; under the program's "C" locale libarchive would refuse every
    // UTF-8 name that is not plain ASCII, so this thread reads them as UTF-8 while it unpacks.
    const ThreadLocale utf8;

    target.deleteRecursively (false);
    target.createDirectory();

    // The target's own path may lie under a linked folder (/home or /tmp often do); only the
    // entries' paths must be free of links, so they are joined to the target's real path.
    std::unique_ptr<char, decltype (&std::free)> realTarget (::realpath (target.getFullPathName().toRawUTF8(), nullptr),
                                                             std::free);
    const auto targetError = errno;
    int entries = 0;

    if (realTarget == nullptr)
        return openZip (zip) == nullptr ? invalidZip
                                        : "Could not unpack: " + target.getFullPathName() + ": " + juce::String (strerror (targetError));

    if (const auto space = checkSpace (zip, realTarget.get(), entries); space.isNotEmpty())
        return space;

    if (entries == 0)
        return invalidZip;

    if (const auto result = extract (zip, realTarget.get()); result.isNotEmpty())
        return result;

    ::nftw (realTarget.get(), addExecuteBits, 32, FTW_PHYS);
    return {};
}
} // namespace quiapp
