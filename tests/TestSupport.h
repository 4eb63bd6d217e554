#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace testsupport
{
/** Points HOME at a fresh temporary folder for the life of the object, so the data folder
    ("~/.config/Quillane Audio") lives there; restores HOME and deletes the folder afterwards. */
class TempHome
{
public:
    TempHome();
    ~TempHome();

    juce::File home() const { return folder; }
    juce::File dataFolder() const; // home/.config/Quillane Audio (not created)

    /** Writes "server.txt" so the app talks to this base URL. Any test that builds an AppView must do
        this first (the view fetches the catalogue at once): a running local store, or a closed loopback port. */
    void pointStoreAt (const juce::String& baseUrl) const;

private:
    juce::File folder;
    juce::String previousHome;
    bool hadHome = false;
};

/** Runs the message loop until the predicate holds or the time runs out; returns the predicate. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs = 10000);

/** Runs the message loop for a while (delivers posted results). */
void pump (int ms);

/** Paints a component into an image of its size (ARGB, scale 1). */
juce::Image render (juce::Component& component);

/** Renders drawn while target holds the keyboard focus. Focus needs a mapped window, and another
    window on the display may take it back, so it is asked for again until a drawing was made with
    the focus held throughout; an empty image (and a test failure) when it never holds. */
juce::Image renderWithFocusOn (juce::Component& drawn, juce::Component& target);

/** "http://127.0.0.1:<port>" with nothing listening on the port: one the system handed out and
    that was closed again. */
juce::String closedPortUrl();

/** The sum of the differences of red, green and blue. */
int colourDistance (juce::Colour a, juce::Colour b);

/** True when no channel of a (red, green, blue) differs from b's by more than tolerance. */
bool channelsWithin (juce::Colour a, juce::Colour b, int tolerance);

/** Every entry at and below path, links never followed, sorted: "dir/" for a folder, "file: " with
    the size and a hash of the bytes for a file, "link -> target" for a link; "(nothing)" when path
    is not there. Two equal trees hold the same files and the same links. */
juce::StringArray treeOf (const juce::File& path);

/** A file an installer wrote into its staging home (its HOME) while it runs, path relative to that
    home (".cache/x", which a stage drops); a null File when none has. */
juce::File stagedFile (const juce::File& dataFolder, const juce::String& path);

/** The number a descendant of ancestor has in this process's namespace, given the one it has in a
    process namespace of its own (as an installer in the sandbox); pid itself when no descendant
    has that number there. */
int hostPidOf (int pid, int ancestor);

/** How many pixels of the area pass the test. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test);

/** How many pixels of the area are the colour, each channel within tolerance: a way to find drawn text. */
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

/** A named pipe in place of a file: a reader waits at the open until release() (or, if nobody
    releases it, until the hold times out), and then gets the text. Shows whether code read the
    file on the thread that had to release it: such a read can only end by the time-out. */
class HeldFile
{
public:
    HeldFile (const juce::File& file, std::string text, int holdMs = 5000);
    ~HeldFile(); // releases it, waits until the text is out or nobody reads, and removes the pipe

    void release();
    bool heldUntilTimeout() const { return timedOut; }

private:
    juce::File file;
    std::mutex lock;
    std::condition_variable released;
    bool isReleased = false;
    std::atomic<bool> timedOut { false };
    std::thread writer;
};
} // namespace testsupport

namespace juce
{
// So that a failed comparison shows the entries, not the bytes of the array object.
inline void PrintTo (const StringArray& strings, std::ostream* out)
{
    *out << "{ " << strings.joinIntoString (" | ") << " }";
}
} // namespace juce
