#include "install/PluginLock.h"
#include "app/DataFolder.h"
#include "app/JobStop.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quiapp
{
juce::File PluginLock::file()
{
    return dataFolder().getChildFile ("plugins.lock");
}

PluginLock::PluginLock (std::function<void()> onWaiting, std::function<bool()> shouldStop)
{
    const auto path = file();
    path.getParentDirectory().createDirectory();

    // An open file description of its own: a second job in this process waits as another process would.
    const auto opened = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (opened < 0)
    {
        problem = "Could not open " + path.getFullPathName() + ".";
        return;
    }

    for (bool told = false;;)
    {
        if (::flock (opened, LOCK_EX | LOCK_NB) == 0)
        {
            fd = opened;
            return;
        }

        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            problem = "Could not lock " + path.getFullPathName() + ".";
            break;
        }

        if (! told && onWaiting != nullptr)
            onWaiting();

        told = true;

        if (currentJobShouldStop() || (shouldStop != nullptr && shouldStop()))
            break;

        juce::Thread::sleep (50);
    }

    ::close (opened);
}

PluginLock::~PluginLock()
{
    // Closing the only descriptor of the description releases the lock.
    if (fd >= 0)
        ::close (fd);
}
} // namespace quiapp
