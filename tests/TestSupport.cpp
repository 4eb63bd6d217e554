/*
 * Gives tests a throw-away home folder, hand-run message loop turns, images of painted components,
 * and views of the files and processes an installer leaves. The waiting helpers run JUCE's message
 * loop, so they belong on the message thread. HeldFile alone has a thread of its own, which shares
 * a mutex-guarded flag with release(). HOME belongs to the whole process, so a TempHome must exist
 * before code looks up the data folder.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{
TempHome::TempHome()
{
    // An unset HOME differs from an empty one, so hadHome lets the destructor unset it again
    // instead of setting it to nothing.
    if (const char* h = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = h;
    }

    folder = juce::File::createTempFile ("home");
    folder.createDirectory();
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    // Where it is set, XDG_CONFIG_HOME takes precedence over ~/.config and could lead out of the
    // temporary home.
    unsetenv ("XDG_CONFIG_HOME");
}

TempHome::~TempHome()
{
    if (hadHome)
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    folder.deleteRecursively();
}

juce::File TempHome::dataFolder() const
{
    return folder.getChildFile (".config").getChildFile ("Quillane Audio");
}

void TempHome::pointStoreAt (const juce::String& baseUrl) const
{
    dataFolder().createDirectory();
    dataFolder().getChildFile ("server.txt").replaceWithText (baseUrl);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        // One last look after the deadline, because the final 10 ms slice may have delivered what
        // the predicate waits for.
        if (juce::Time::getMillisecondCounter() > end)
            return predicate();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::Image render (juce::Component& component)
{
    // At least 1 x 1, since an image without width or height is not valid; it starts out
    // transparent.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

juce::Image renderWithFocusOn (juce::Component& drawn, juce::Component& target)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        // The predicate itself asks for the focus again at each look. A round lasts up to
        // pumpUntil's 10 s, so 20 failed rounds take about 200 s.
        pumpUntil ([&target] {
            if (! target.hasKeyboardFocus (false))
                target.grabKeyboardFocus();

            return target.hasKeyboardFocus (false);
        });

        if (! target.hasKeyboardFocus (false))
            continue;

        auto image = render (drawn);

        if (target.hasKeyboardFocus (false))
            return image;
    }

    ADD_FAILURE() << "could not give the keyboard focus to " << target.getName() << " on the test display";
    return {};
}

juce::String closedPortUrl()
{
    juce::StreamingSocket socket;
    // Port 0 lets the system choose a free one. The URL is built before the socket's destructor
    // closes it.
    socket.createListener (0, "127.0.0.1");
    return "http://127.0.0.1:" + juce::String (socket.getBoundPort()); // closed again when the socket goes
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    // The 8-bit channels are promoted to int, so a difference may be negative before abs: (10, 0,
    // 200) and (20, 0, 190) give 10 + 0 + 10 = 20.
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

bool channelsWithin (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;

    // The right and bottom edges are exclusive. Outside the image getPixelAt gives transparent
    // black, so an area should stay within it.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;

    return n;
}

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countPixels (image, area, [&] (juce::Colour c) { return channelsWithin (c, colour, tolerance); });
}

juce::File stagedFile (const juce::File& dataFolder, const juce::String& path)
{
    for (const auto& stagingHome : dataFolder.getChildFile ("Staging").findChildFiles (juce::File::findDirectories, false, "*"))
        if (stagingHome.getChildFile (path).exists())
            return stagingHome.getChildFile (path);

    return {};
}

int hostPidOf (int pid, int ancestor)
{
    const auto field = [] (int p, const char* name) {
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (p) + "/status").loadFileAsString()))
            if (line.startsWith (juce::String (name) + ":"))
                return juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (":", false, false).trim(), " \t", "");

        return juce::StringArray();
    };

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*"))
    {
        const auto candidate = entry.getFileName().getIntValue();
        // NSpid lists the process's number in each nested namespace, innermost last: "4321 7" is
        // 4321 out here and 7 inside. A single number means no namespace of its own.
        const auto numbers = field (candidate, "NSpid");

        if (numbers.size() < 2 || numbers[numbers.size() - 1].getIntValue() != pid)
            continue;

        // Climbs from parent to parent. If one has ended meanwhile, its missing PPid reads as 0
        // and the climb stops.
        for (auto parent = candidate; parent > 1; parent = field (parent, "PPid")[0].getIntValue())
            if (parent == ancestor)
                return candidate;
    }

    return pid;
}

juce::StringArray treeOf (const juce::File& path)
{
    namespace fs = std::filesystem;
    const fs::path root (path.getFullPathName().toStdString());

    const auto describe = [&root] (const fs::path& entry) -> juce::String {
        const juce::String name (entry == root ? "." : entry.lexically_relative (root).string());
        std::error_code error;
        const auto status = fs::symlink_status (entry, error);

        if (fs::is_symlink (status))
            return name + " -> " + juce::String (fs::read_symlink (entry, error).string());

        if (fs::is_directory (status))
            return name + "/";

        juce::MemoryBlock bytes;
        juce::File (juce::String (entry.string())).loadFileAsData (bytes);
        const std::string_view view (static_cast<const char*> (bytes.getData()), bytes.getSize());
        return name + ": " + juce::String (bytes.getSize()) + " bytes, hash " + juce::String::toHexString ((juce::int64) std::hash<std::string_view>() (view));
    };

    std::error_code error;

    // symlink_status looks at the link itself, so a dangling link still counts as being there.
    if (! fs::exists (fs::symlink_status (root, error)))
        return { "(nothing)" };

    juce::StringArray entries { describe (root) };

    // A root that is a link is described but not entered; below it the iterator does not follow
    // folder links by default.
    if (fs::is_directory (fs::symlink_status (root, error)))
        for (fs::recursive_directory_iterator it (root, error), end; ! error && it != end; it.increment (error))
            entries.add (describe (it->path()));

    // Directory order is not defined, so only sorted lists can be compared.
    entries.sort (false);
    return entries;
}

HeldFile::HeldFile (const juce::File& f, std::string text, int holdMs)
    : file (f)
{
    file.deleteFile();
    EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);

    writer = std::thread ([this, text = std::move (text), holdMs] {
        // A reader that stops early makes the write fail, never the test process.
        sigset_t pipeSignal;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

        {
            std::unique_lock<std::mutex> guard (lock);
            // wait_for returns the predicate's value, so false means the hold ran out; a release()
            // before the wait began is seen too.
            timedOut = ! released.wait_for (guard, std::chrono::milliseconds (holdMs), [this] { return isReleased; });
        }

        // The text goes to the first reader that comes within 20 s.
        const auto path = file.getFullPathName().toStdString();
        // A non-blocking open for writing fails while the pipe has no reader, so the thread can
        // give up after 2000 tries 10 ms apart.
        int fd = -1;

        for (int i = 0; i < 2000 && fd < 0; ++i)
            if ((fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

        if (fd < 0)
            return;

        ::fcntl (fd, F_SETFL, 0);

        for (size_t done = 0; done < text.size();)
        {
            const auto n = ::write (fd, text.data() + done, text.size() - done);

            if (n <= 0)
                break;

            done += (size_t) n;
        }

        ::close (fd);
    });
}

HeldFile::~HeldFile()
{
    // Releasing first spares join() the rest of the hold; with no reader it can still take the 20
    // s of open attempts.
    release();
    writer.join();
    file.deleteFile();
}

void HeldFile::release()
{
    {
        // Set under the lock, so the writer cannot miss it between testing the flag and going to
        // sleep.
        const std::lock_guard<std::mutex> guard (lock);
        isReleased = true;
    }

    released.notify_all();
}
} // namespace testsupport
