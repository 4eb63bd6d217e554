#include "install/PreviousBundle.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

namespace quiapp
{
namespace
{
    namespace fs = std::filesystem;

    fs::path pathOf (const juce::File& file)
    {
        return fs::path (file.getFullPathName().toStdString());
    }

    enum class Exchanged
    {
        yes,
        unsupported,
        failed
    };

    Exchanged exchange (const juce::File& a, const juce::File& b)
    {
        if (::renameat2 (AT_FDCWD, a.getFullPathName().toRawUTF8(), AT_FDCWD, b.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) == 0)
            return Exchanged::yes;

        // Filesystems without the flag say EINVAL; overlayfs says EXDEV for entries of a lower layer.
        return errno == EINVAL || errno == EXDEV || errno == ENOSYS || errno == ENOTSUP ? Exchanged::unsupported : Exchanged::failed;
    }
} // namespace

bool entryExists (const juce::File& entry)
{
    std::error_code error;
    return entry != juce::File() && fs::symlink_status (pathOf (entry), error).type() != fs::file_type::not_found && ! error;
}

bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    return ::renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0;
}

bool removeEntry (const juce::File& entry)
{
    // remove_all looks at each entry with symlink_status: a link goes as a link, its target stays.
    std::error_code error;
    fs::remove_all (pathOf (entry), error);
    return ! entryExists (entry);
}

bool swapIntoPlace (const juce::File& placed, const juce::File& target, const juce::File& aside, SwapMethod method,
                    const std::function<bool()>& between)
{
    if (! entryExists (target))
        return renameWithoutReplacing (placed, target);

    if (method == SwapMethod::exchange)
    {
        if (const auto done = exchange (placed, target); done != Exchanged::unsupported)
            return done == Exchanged::yes;
    }

    // Never over anything: at every moment the old entry is under one of the two names.
    if (! renameWithoutReplacing (target, aside))
        return false;

    if (between != nullptr && ! between())
        return false;

    return renameWithoutReplacing (placed, target);
}

bool swapBack (const juce::File& target, const juce::File& old, const juce::File& freeName, SwapMethod method)
{
    if (! entryExists (target))
        return renameWithoutReplacing (old, target);

    if (method == SwapMethod::exchange)
    {
        if (const auto done = exchange (old, target); done != Exchanged::unsupported)
        {
            // The new entry is now under old's name; the caller deletes it from there.
            return done == Exchanged::yes;
        }
    }

    return renameWithoutReplacing (target, freeName) && renameWithoutReplacing (old, target);
}
} // namespace quiapp
