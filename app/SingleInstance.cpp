#include "app/SingleInstance.h"
#include "app/DataFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quiapp
{
namespace
{
    constexpr const char* request = "raise\n";
    constexpr const char* answer = "ok\n";

    /** The socket's address. A path too long for sun_path is reached through the open folder
        (/proc/self/fd/N/name), which the kernel resolves like the folder itself. */
    class SocketAddress
    {
    public:
        explicit SocketAddress (const juce::File& file)
        {
            address.sun_family = AF_UNIX;
            auto path = file.getFullPathName().toStdString();

            if (path.size() >= sizeof (address.sun_path))
            {
                folderFd = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                path = "/proc/self/fd/" + std::to_string (folderFd) + "/" + file.getFileName().toStdString();
            }

            valid = path.size() < sizeof (address.sun_path) && path.rfind ("/proc/self/fd/-", 0) != 0;
            std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        }

        ~SocketAddress()
        {
            if (folderFd >= 0)
                ::close (folderFd);
        }

        const sockaddr* get() const { return reinterpret_cast<const sockaddr*> (&address); }
        socklen_t size() const { return sizeof (address); }

        sockaddr_un address {};
        int folderFd = -1;
        bool valid = false;

        JUCE_DECLARE_NON_COPYABLE (SocketAddress)
    };

    juce::uint32 now() { return juce::Time::getMillisecondCounter(); }

    int remainingMs (juce::uint32 deadline)
    {
        const auto t = now();
        return t >= deadline ? 0 : (int) (deadline - t);
    }

    /** Reads until a line break, the peer closing, or the deadline; never blocks past it. Sets
        hungUp when the peer closed (or dropped) the connection first. */
    std::string readLine (int fd, juce::uint32 deadline, bool* hungUp = nullptr)
    {
        std::string text;
        char buffer[32];

        while (text.find ('\n') == std::string::npos && text.size() < 64)
        {
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, remainingMs (deadline)) <= 0)
                break;

            const auto got = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (got > 0)
            {
                text.append (buffer, (size_t) got);
            }
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            {
                if (hungUp != nullptr)
                    *hungUp = true;

                break;
            }
        }

        return text;
    }

    enum class Asked
    {
        nobody, // nothing listens, or the listener is not the user's
        busy, // the user's listener has no room for another connection yet
        hungUp, // the user's listener closed the connection without an answer (it is closing)
        silent, // the user's listener did not answer in time
        answered
    };

    // How long a listener that took the request has to answer it.
    constexpr juce::uint32 answerWaitMs = 3000;

    Asked askOnce (const SocketAddress& address, uid_t user, juce::uint32 deadline)
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

        if (fd < 0)
            return Asked::nobody;

        if (::connect (fd, address.get(), address.size()) != 0)
        {
            const auto full = errno == EAGAIN;
            ::close (fd);
            return full ? Asked::busy : Asked::nobody;
        }

        // A listener of another account (root can bind one here) is not this user's instance,
        // whatever it answers.
        ucred peer {};
        socklen_t size = sizeof (peer);

        if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != user)
        {
            ::close (fd);
            return Asked::nobody;
        }

        bool hungUp = false;
        const auto sent = ::send (fd, request, std::strlen (request), MSG_NOSIGNAL) == (ssize_t) std::strlen (request);
        const auto reply = sent ? readLine (fd, deadline, &hungUp) : std::string();
        ::close (fd);

        if (reply == answer)
            return Asked::answered;

        return hungUp || ! sent ? Asked::hungUp : Asked::silent;
    }
} // namespace

juce::File instanceFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    {
        struct stat info
        {};

        if (::stat (runtime, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid())
            return juce::File (juce::CharPointer_UTF8 (runtime));
    }

    return dataFolder();
}

//==============================================================================
class SingleInstance::Listener final : private juce::Thread
{
public:
    Listener (int socketFd, uid_t trustedUser, std::function<void()> callback)
        : juce::Thread ("Instance socket"), fd (socketFd), user (trustedUser), onAnotherLaunch (std::move (callback))
    {
        if (::pipe2 (wake, O_CLOEXEC) != 0)
            wake[0] = wake[1] = -1;

        startThread();
    }

    ~Listener() override
    {
        signalThreadShouldExit();

        if (wake[1] >= 0)
            (void) ! ::write (wake[1], "x", 1);

        stopThread (3000);

        for (auto p : { fd, wake[0], wake[1] })
            if (p >= 0)
                ::close (p);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            pollfd p[2] { { fd, POLLIN, 0 }, { wake[0], POLLIN, 0 } };

            if (::poll (p, wake[0] >= 0 ? 2 : 1, wake[0] >= 0 ? -1 : 500) < 0 && errno != EINTR)
                return;

            if ((p[0].revents & POLLIN) != 0)
                serveOne();
        }
    }

    void serveOne()
    {
        const auto client = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

        if (client < 0)
            return;

        // Only this user's own launches may ask (the socket is owner-only as well).
        ucred peer {};
        socklen_t size = sizeof (peer);

        if (::getsockopt (client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == user
            && readLine (client, now() + 1000) == request)
        {
            juce::MessageManager::callAsync (onAnotherLaunch);
            (void) ::send (client, answer, std::strlen (answer), MSG_NOSIGNAL | MSG_DONTWAIT);
        }

        ::close (client);
    }

    int fd;
    uid_t user;
    int wake[2] { -1, -1 };
    std::function<void()> onAnotherLaunch;
};

//==============================================================================
SingleInstance::SingleInstance (const juce::File& lockFolder, int waitMs, uid_t trustedUser)
    : folder (lockFolder), user (trustedUser)
{
    folder.createDirectory();
    const auto deadline = now() + (juce::uint32) juce::jmax (0, waitMs);
    const SocketAddress address (socketFile());

    for (;;)
    {
        // The socket before the lock: a lock file deleted while the instance runs, or reached under
        // another name, would otherwise let a second instance start and take over the socket.
        // Nothing listening is told at once (refused or absent), so a normal start does not wait here.
        const auto asked = address.valid ? askOnce (address, user, juce::jmin (deadline, now() + answerWaitMs)) : Asked::nobody;

        // An instance of this user that listens but does not answer is stuck, not gone: no reason
        // to start beside it.
        if (asked == Asked::answered || asked == Asked::silent)
        {
            running = false;
            return;
        }

        // Nobody answers: the lock decides. Of two launches at the same moment only one gets it; the
        // other asks it until it listens. A closing instance answers no more but holds the lock
        // until it has finished: this launch takes over as soon as it lets go.
        if (asked != Asked::busy && takeLock())
            return;

        if (remainingMs (deadline) == 0)
        {
            running = false;
            return;
        }

        juce::Thread::sleep (juce::jmin (50, remainingMs (deadline)));
    }
}

bool SingleInstance::takeLock()
{
    const auto path = lockFile().getFullPathName();

    const auto openLock = [&path] {
        auto fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

        // flock needs no write access; a lock file left by another account may still be readable.
        if (fd < 0 && (errno == EACCES || errno == EPERM))
            fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);

        return fd;
    };

    lockFd = openLock();

    // Not even readable (made by another account): the folder is ours, so the file can go.
    if (lockFd < 0 && errno != ENOENT && ::unlink (path.toRawUTF8()) == 0)
        lockFd = openLock();

    if (lockFd < 0)
        return true;

    if (::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        const auto taken = errno == EWOULDBLOCK;
        ::close (lockFd);
        lockFd = -1;
        return ! taken;
    }

    return true;
}

SingleInstance::~SingleInstance()
{
    stopListening();

    if (lockFd >= 0)
        ::close (lockFd);
}

void SingleInstance::stopListening()
{
    if (listener == nullptr)
        return;

    listener = nullptr;
    ::unlink (socketFile().getFullPathName().toRawUTF8());
}

void SingleInstance::listen (std::function<void()> onAnotherLaunch)
{
    if (lockFd < 0 || listener != nullptr)
        return;

    const SocketAddress address (socketFile());

    if (! address.valid)
        return;

    // Nobody of this user answered there and this launch holds the lock: whatever socket is there
    // was left by an instance that died.
    ::unlink (address.address.sun_path);

    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return;

    // Owner-only; until the chmod, the peer check of every request keeps other accounts out.
    if (::bind (fd, address.get(), address.size()) != 0 || ::chmod (address.address.sun_path, 0600) != 0
        || ::listen (fd, 8) != 0)
    {
        ::close (fd);
        return;
    }

    listener = std::make_unique<Listener> (fd, user, std::move (onAnotherLaunch));
}
} // namespace quiapp
