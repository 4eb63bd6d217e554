/*
 * Each operation splits its path into a parent and a last part, gets an open descriptor for the
 * parent from parentOf, and then works on that descriptor with the bare last name. As no full path
 * is looked up again, a folder swapped for a link between two calls cannot redirect the work.
 * Creation is tried first, and removeOld clears the name only when it is taken. The parent cache
 * is shared, unguarded state, so one object serves one thread at a time.
 */
#include "install/UnpackFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quiapp
{
namespace
{
    juce::String errorText (int error) { return juce::String (strerror (error)); }

    // O_NOFOLLOW makes a link fail with ELOOP; a file in the way fails with ENOTDIR.
    int openFolder (int parent, const std::string& name)
    {
        return ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    // Explains a failed openFolder. The error comes in as a value because fstatat here may
    // overwrite errno.
    juce::String whyNotAFolder (int parent, const std::string& name, int error)
    {
        struct stat info
        {};

        if (::fstatat (parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (info.st_mode))
            return "lies behind a link";

        return errorText (error);
    }
} // namespace

UnpackFolder::UnpackFolder (const juce::File& folder)
    : root (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
}

UnpackFolder::~UnpackFolder()
{
    if (cachedFolder >= 0 && cachedFolder != root)
        ::close (cachedFolder);

    if (root >= 0)
        ::close (root);
}

// The descriptor returned stays owned by this object: callers must not close it, and a call for
// another parent may. For "a/b/c" the leaf is "c", and the loop opens "a" below root, then "b"
// below "a".
int UnpackFolder::parentOf (const std::string& path, std::string& leaf, juce::String& error)
{
    const auto cut = path.rfind ('/');
    const auto folderPath = cut == std::string::npos ? std::string() : path.substr (0, cut);
    leaf = cut == std::string::npos ? path : path.substr (cut + 1);

    if (folderPath.empty())
        return root;

    if (cachedFolder >= 0 && folderPath == cachedPath)
        return cachedFolder;

    auto current = root;
    size_t start = 0;

    while (start <= folderPath.size())
    {
        auto end = folderPath.find ('/', start);

        if (end == std::string::npos)
            end = folderPath.size();

        const auto name = folderPath.substr (start, end - start);
        auto next = openFolder (current, name);

        // A missing folder is made on the way, so a path need not be preceded by its folders.
        // EEXIST means something else made the name in the meantime; the second open then decides
        // whether it is a real folder.
        if (next < 0 && errno == ENOENT && (::mkdirat (current, name.c_str(), 0777) == 0 || errno == EEXIST))
            next = openFolder (current, name);

        // The text is made before the close below, which may change errno and needs current no
        // more.
        if (next < 0)
            error = whyNotAFolder (current, name, errno);

        if (current != root)
            ::close (current);

        if (next < 0)
            return -1;

        current = next;
        start = end + 1;
    }

    // The old parent is given up only after the whole walk succeeded, so a failed path leaves the
    // cache usable.
    if (cachedFolder >= 0)
        ::close (cachedFolder);

    cachedFolder = current;
    cachedPath = folderPath;
    return current;
}

// A leaf that is already gone counts as success, since the caller only needs the name to be free.
bool UnpackFolder::removeOld (int parent, const std::string& leaf, juce::String& error)
{
    struct stat info
    {};

    if (::fstatat (parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (info.st_mode))
    {
        error = "a folder of that name is in the way";
        return false;
    }

    // Removes a link itself, never what it points to.
    if (::unlinkat (parent, leaf.c_str(), 0) != 0 && errno != ENOENT)
    {
        error = errorText (errno);
        return false;
    }

    return true;
}

juce::String UnpackFolder::makeFolder (const std::string& path)
{
    juce::String error;
    std::string leaf;
    const auto parent = parentOf (path, leaf, error);

    if (parent < 0)
        return error;

    if (::mkdirat (parent, leaf.c_str(), 0777) == 0)
        return {};

    struct stat info
    {};

    // Only a taken name goes on from here; if it cannot be examined, errno is by now that of
    // fstatat.
    if (errno != EEXIST || ::fstatat (parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errorText (errno);

    if (S_ISDIR (info.st_mode))
        return {};

    // A link or file of that name gives way to the folder.
    if (! removeOld (parent, leaf, error))
        return error;

    return ::mkdirat (parent, leaf.c_str(), 0777) == 0 ? juce::String() : errorText (errno);
}

juce::String UnpackFolder::makeLink (const std::string& path, const std::string& linkTarget)
{
    juce::String error;
    std::string leaf;
    const auto parent = parentOf (path, leaf, error);

    if (parent < 0)
        return error;

    if (::symlinkat (linkTarget.c_str(), parent, leaf.c_str()) == 0)
        return {};

    if (errno != EEXIST || ! removeOld (parent, leaf, error))
        return error.isNotEmpty() ? error : errorText (errno);

    return ::symlinkat (linkTarget.c_str(), parent, leaf.c_str()) == 0 ? juce::String() : errorText (errno);
}

int UnpackFolder::createFile (const std::string& path, mode_t mode, juce::String& error)
{
    std::string leaf;
    const auto parent = parentOf (path, leaf, error);

    if (parent < 0)
        return -1;

    // O_EXCL never follows a link at the last part; whatever is there is replaced instead.
    const auto flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    auto fd = ::openat (parent, leaf.c_str(), flags, mode);

    // One retry only: if the name is taken again after the removal, the call fails instead of
    // looping.
    if (fd < 0 && errno == EEXIST && removeOld (parent, leaf, error))
        fd = ::openat (parent, leaf.c_str(), flags, mode);

    if (fd < 0 && error.isEmpty())
        error = errorText (errno);

    return fd;
}
} // namespace quiapp
