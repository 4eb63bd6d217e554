#include "install/ArchiveApi.h"

#include <juce_core/juce_core.h>

namespace quiapp
{
namespace
{
    template <typename Function>
    bool find (juce::DynamicLibrary& library, Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (library.getFunction (name));
        return function != nullptr;
    }
} // namespace

const ArchiveApi* loadArchiveApi()
{
    static juce::DynamicLibrary library;
    static ArchiveApi api;
    static const bool loaded = library.open ("libarchive.so.13")
                               && find (library, api.readNew, "archive_read_new")
                               && find (library, api.readFree, "archive_read_free")
                               && find (library, api.supportZipSeekable, "archive_read_support_format_zip_seekable")
                               && find (library, api.openFilename, "archive_read_open_filename")
                               && find (library, api.nextHeader, "archive_read_next_header")
                               && find (library, api.dataBlock, "archive_read_data_block")
                               && find (library, api.errorString, "archive_error_string")
                               && find (library, api.pathname, "archive_entry_pathname")
                               && find (library, api.filetype, "archive_entry_filetype")
                               && find (library, api.size, "archive_entry_size")
                               && find (library, api.sizeIsSet, "archive_entry_size_is_set")
                               && find (library, api.perm, "archive_entry_perm")
                               && find (library, api.hardlink, "archive_entry_hardlink")
                               && find (library, api.symlink, "archive_entry_symlink")
                               && find (library, api.mtime, "archive_entry_mtime")
                               && find (library, api.mtimeNsec, "archive_entry_mtime_nsec")
                               && find (library, api.mtimeIsSet, "archive_entry_mtime_is_set");

    return loaded ? &api : nullptr;
}
} // namespace quiapp
