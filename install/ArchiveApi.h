#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace quiapp
{
/** libarchive's entry points for reading a zip, opened the first time a package is unpacked
    rather than when the app starts: libarchive brings a dozen compression, XML and Unicode
    libraries that a start never needs. */
struct ArchiveApi
{
    decltype (&archive_read_new) readNew = nullptr;
    decltype (&archive_read_free) readFree = nullptr;
    decltype (&archive_read_support_format_zip_seekable) supportZipSeekable = nullptr;
    decltype (&archive_read_open_filename) openFilename = nullptr;
    decltype (&archive_read_next_header) nextHeader = nullptr;
    decltype (&archive_read_data_block) dataBlock = nullptr;
    decltype (&archive_error_string) errorString = nullptr;
    decltype (&archive_entry_pathname) pathname = nullptr;
    decltype (&archive_entry_filetype) filetype = nullptr;
    decltype (&archive_entry_size) size = nullptr;
    decltype (&archive_entry_size_is_set) sizeIsSet = nullptr;
    decltype (&archive_entry_perm) perm = nullptr;
    decltype (&archive_entry_hardlink) hardlink = nullptr;
    decltype (&archive_entry_symlink) symlink = nullptr;
    decltype (&archive_entry_mtime) mtime = nullptr;
    decltype (&archive_entry_mtime_nsec) mtimeNsec = nullptr;
    decltype (&archive_entry_mtime_is_set) mtimeIsSet = nullptr;
};

/** The loaded library, or nullptr when it cannot be loaded. Loaded once, on first use. */
const ArchiveApi* loadArchiveApi();
} // namespace quiapp
