/*
 * Opens libarchive by its versioned name at run time and fills one table of function pointers,
 * through which callers reach the library. The outcome of the first call is kept for the life of
 * the process, so a failed load is not tried again.
 */
#include "install/ArchiveApi.h"
#include "app/RuntimeLibrary.h"

namespace quiapp
{
const ArchiveApi* loadArchiveApi()
{
    // Static because the pointers in api are good only while the library stays open, and the
    // library object closes it when destroyed.
    static juce::DynamicLibrary library;
    static ArchiveApi api;
    // The chain stops at the first symbol that is not found. The table may then be partly filled,
    // but callers get nullptr and never see it: if only the last lookup fails, the sixteen
    // pointers before it go unused.
    static const bool loaded = library.open ("libarchive.so.13")
                               && findFunction (library, api.readNew, "archive_read_new")
                               && findFunction (library, api.readFree, "archive_read_free")
                               && findFunction (library, api.supportZipSeekable, "archive_read_support_format_zip_seekable")
                               && findFunction (library, api.openFilename, "archive_read_open_filename")
                               && findFunction (library, api.nextHeader, "archive_read_next_header")
                               && findFunction (library, api.dataBlock, "archive_read_data_block")
                               && findFunction (library, api.errorString, "archive_error_string")
                               && findFunction (library, api.pathname, "archive_entry_pathname")
                               && findFunction (library, api.filetype, "archive_entry_filetype")
                               && findFunction (library, api.size, "archive_entry_size")
                               && findFunction (library, api.sizeIsSet, "archive_entry_size_is_set")
                               && findFunction (library, api.perm, "archive_entry_perm")
                               && findFunction (library, api.hardlink, "archive_entry_hardlink")
                               && findFunction (library, api.symlink, "archive_entry_symlink")
                               && findFunction (library, api.mtime, "archive_entry_mtime")
                               && findFunction (library, api.mtimeNsec, "archive_entry_mtime_nsec")
                               && findFunction (library, api.mtimeIsSet, "archive_entry_mtime_is_set");

    return loaded ? &api : nullptr;
}
} // namespace quiapp
