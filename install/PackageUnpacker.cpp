#include "install/PackageUnpacker.h"

#include <ftw.h>
#include <sys/stat.h>

namespace quiapp
{
namespace
{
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
    target.deleteRecursively (false);
    target.createDirectory();

    juce::ZipFile archive (zip);

    if (archive.getNumEntries() <= 0)
        return "The download is not a valid zip file.";

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        // A link left by an earlier entry would otherwise be written through (the extraction
        // opens an existing path as it is); overwriting means replacing the link itself.
        if (const auto* entry = archive.getEntry (i))
        {
            const auto name = entry->filename.replaceCharacter ('\\', '/');
            const auto destination = target.getChildFile (name);

            if (name.isNotEmpty() && destination.isAChildOf (target) && destination.isSymbolicLink())
                destination.deleteFile();
        }

        const auto result = archive.uncompressEntry (i, target, juce::ZipFile::OverwriteFiles::yes,
                                                     juce::ZipFile::FollowSymlinks::no);

        if (result.failed())
            return "Could not unpack: " + result.getErrorMessage();
    }

    ::nftw (target.getFullPathName().toRawUTF8(), addExecuteBits, 32, FTW_PHYS);
    return {};
}
} // namespace quiapp
