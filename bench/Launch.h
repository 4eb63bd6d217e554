#pragma once

// Starts a program on the current X display and watches for its top-level window to be mapped,
// using Xlib directly so that the watching costs the measured program nothing.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench
{
using Clock = std::chrono::steady_clock;

/** A launched program; killed and reaped when this goes. */
class Launched
{
public:
    Launched (const std::string& path, const std::string& windowTitle)
    {
        // Windows can vanish between their map and our look at their name: ignore such errors.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        // Watch before starting, so no map can be missed.
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSync (display, False);

        started = Clock::now();
        pid = fork();

        if (pid == 0)
        {
            execl (path.c_str(), path.c_str(), (char*) nullptr);
            _exit (127);
        }

        title = windowTitle;
    }

    ~Launched()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }

        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** Seconds from the start to the map of the window with the title, or nothing on failure. */
    std::optional<double> waitForWindow (double timeoutSeconds = 60.0)
    {
        if (display == nullptr || pid <= 0)
        {
            std::fprintf (stderr, "cannot open the X display\n");
            return {};
        }

        const auto end = started + std::chrono::duration<double> (timeoutSeconds);

        while (Clock::now() < end)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type == MapNotify && hasTitle (event.xmap.window))
                    return std::chrono::duration<double> (Clock::now() - started).count();
            }

            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                std::fprintf (stderr, "the program ended without a window (status %d)\n", status);
                pid = -1;
                return {};
            }

            pollfd fd { ConnectionNumber (display), POLLIN, 0 };
            poll (&fd, 1, 5);
        }

        std::fprintf (stderr, "no window after %.0f s\n", timeoutSeconds);
        return {};
    }

    /** Resident memory in megabytes (from /proc). */
    double residentMegabytes() const
    {
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stod (line.substr (6)) / 1024.0;

        return 0.0;
    }

    /** User plus system CPU time used so far, in seconds (from /proc). */
    double cpuSeconds() const
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());

        // Fields after the command name, which is in parentheses and may hold spaces.
        std::istringstream fields (text.substr (text.rfind (')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;

        for (int i = 3; i <= 15 && fields >> field; ++i)
        {
            if (i == 14)
                utime = std::stoull (field);
            else if (i == 15)
                stime = std::stoull (field);
        }

        return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
    }

    bool isRunning() const { return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0; }

private:
    // The name is compared as raw bytes: the framework stores it as UTF8_STRING, which
    // XFetchName does not return.
    bool hasTitle (Window window) const
    {
        XTextProperty name {};

        if (XGetWMName (display, window, &name) == 0 || name.value == nullptr)
            return false;

        const bool match = title == std::string (reinterpret_cast<const char*> (name.value), name.nitems);
        XFree (name.value);
        return match;
    }

    Display* display = nullptr;
    pid_t pid = -1;
    std::string title;
    Clock::time_point started;
};
/** Launches until the window shows: a launch that ends without one met another copy of the app
    on this machine (its single-instance lock is machine-wide), so wait and try again. */
inline std::unique_ptr<Launched> launchWithWindow (const std::string& path, const std::string& title, double& seconds)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        auto program = std::make_unique<Launched> (path, title);

        if (const auto s = program->waitForWindow())
        {
            seconds = *s;
            return program;
        }

        program.reset();
        std::this_thread::sleep_for (std::chrono::seconds (3));
    }

    std::fprintf (stderr, "no window titled \"%s\" from %s\n", title.c_str(), path.c_str());
    return nullptr;
}
} // namespace bench
