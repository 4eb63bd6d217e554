#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

namespace quiapp
{
/** Creates files, folders and links below one open folder, by paths relative to it that hold no
    "." or ".." parts. Every folder of a path is opened without following links, so nothing is
    ever created, written or removed through a link; a link or file already at a path's last
    part is replaced (the link itself, never what it points to). Errors are short texts for the
    user, empty on success. */
class UnpackFolder final
{
public:
    explicit UnpackFolder (const juce::File& folder);
    ~UnpackFolder();

    bool isOpen() const { return root >= 0; }
    int descriptor() const { return root; }

    juce::String makeFolder (const std::string& path);
    juce::String makeLink (const std::string& path, const std::string& linkTarget);

    /** Creates the file afresh with these permission bits (the umask applies); the descriptor
        is for writing, or -1 with error set. */
    int createFile (const std::string& path, mode_t mode, juce::String& error);

private:
    int parentOf (const std::string& path, std::string& leaf, juce::String& error);

    /** Clears the way for a new object at leaf; false (with error set) when a folder is there. */
    bool removeOld (int parent, const std::string& leaf, juce::String& error);

    int root = -1;

    // Packages list a folder's entries together, so the last parent is nearly always the next.
    std::string cachedPath;
    int cachedFolder = -1;

    JUCE_DECLARE_NON_COPYABLE (UnpackFolder)
};
} // namespace quiapp
