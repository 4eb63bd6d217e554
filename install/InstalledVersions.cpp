#include "install/InstalledVersions.h"
#include "app/DataFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

namespace quiapp
{
namespace
{
    /** The "Installed" folder, listed once per rescan instead of a lookup per product (most products
        are not installed, and this runs on the message thread every three seconds). Files are opened
        relative to the open folder, so no full path is walked again for each of them. */
    class InstalledFolder
    {
    public:
        explicit InstalledFolder (const juce::File& folder)
            : dir (opendir (folder.getFullPathName().toRawUTF8()))
        {
            if (dir == nullptr)
                return;

            while (auto* entry = readdir (dir))
                entries.emplace (entry->d_name, entry->d_type == DT_REG);
        }

        ~InstalledFolder()
        {
            if (dir != nullptr)
                closedir (dir);
        }

        /** The whole text of the named file if it is a regular file (links followed), else empty. */
        juce::String read (const std::string& name) const
        {
            const auto entry = entries.find (name);

            if (entry == entries.end())
                return {};

            // Non-blocking, so a pipe of that name cannot stall the message thread.
            const auto fd = openat (dirfd (dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

            if (fd < 0)
                return {};

            struct stat info
            {};
            juce::MemoryBlock content;

            if (entry->second || (fstat (fd, &info) == 0 && S_ISREG (info.st_mode)))
            {
                char buffer[4096];

                // A short read of a regular file means its end.
                for (;;)
                {
                    const auto got = ::read (fd, buffer, sizeof (buffer));

                    if (got > 0)
                        content.append (buffer, (size_t) got);

                    if (got < (ssize_t) sizeof (buffer))
                        break;
                }
            }

            close (fd);
            return juce::String::createStringFromData (content.getData(), (int) content.getSize());
        }

    private:
        DIR* dir = nullptr;
        std::unordered_map<std::string, bool> entries; // name -> known to be a regular file

        JUCE_DECLARE_NON_COPYABLE (InstalledFolder)
    };
} // namespace

void readInstalledVersions (juce::Array<ProductState>& products)
{
    const InstalledFolder installed (dataFolder().getChildFile ("Installed"));

    for (auto& product : products)
    {
        const auto id = product.item["id"].toString();
        juce::String version;

        if (isPlainFileName (id))
            version = installed.read ((id + ".txt").toStdString()).trim();

        product.installedVersion = version;
    }
}

juce::String installedVersionOf (const juce::String& id)
{
    if (! isPlainFileName (id))
        return {};

    return InstalledFolder (dataFolder().getChildFile ("Installed")).read ((id + ".txt").toStdString()).trim();
}
} // namespace quiapp
