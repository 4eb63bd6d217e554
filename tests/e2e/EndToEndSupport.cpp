/*
 * Gives the end-to-end tests their tools: running commands, polling, listing a process's threads,
 * judging screenshot pixels and slowing downloads. slowedCatalogue points two products at the
 * paths that addSlowRoutes registers, so a store that serves this catalogue needs those routes as
 * well. The routes share the stopping flag with the caller, which sets it before stopping the
 * store so that open downloads end.
 */
#include "EndToEndSupport.h"
#include "app/ChildCommand.h"
#include "ui/JuceCompat.h"
#include "ui/UiFont.h"

#include <httplib.h>

namespace e2e
{
// An empty result can mean a timeout after 10 seconds, a non-zero exit code or a command that
// printed nothing, so callers test only for output they expect.
juce::String run (const juce::StringArray& args)
{
    const auto result = quiapp::runChildCommand (args, 10000);
    return result.finished && result.exitCode == 0 ? result.output : juce::String();
}

// Tests the condition at least once, even with a timeout of 0, and once more after the deadline.
// With 250 ms and a quick condition, it looks at about 0, 100, 200 and 300 ms. A slow condition
// can overrun the limit, since it is not interrupted.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (Clock::now() > end)
            return condition();

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    return true;
}

juce::String threadsOf (pid_t pid)
{
    juce::String lines;

    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto read = [&task] (const char* name) { return task.getChildFile (name).loadFileAsString().trim(); };
        // The state letter follows the thread's name in parentheses. The name may itself hold
        // spaces or a ")", so the search is for the last one: "(a) b) S" gives S.
        const auto state = read ("stat").fromLastOccurrenceOf (")", false, false).trimStart().substring (0, 1);
        lines << task.getFileName() << " " << read ("comm") << " " << state << " " << read ("wchan") << "\n";
    }

    return lines;
}

// ---------------------------------------------------------------------------------------------
// Pixels

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return colourDistance (a, b) <= tolerance;
}

::testing::AssertionResult pixelIs (const juce::Image& image, juce::Point<int> p, juce::Colour wanted, const char* what)
{
    const auto got = image.getPixelAt (p.x, p.y);

    if (near (got, wanted))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << what << " at " << p.toString() << ": pixel " << got.toDisplayString (false)
                                         << ", expected " << wanted.toDisplayString (false);
}

// Scans columns from the right and stops at the first pixel clearly unlike the background. The
// result is an x in the image, not in the area; -1 means nothing was found or the area is empty.
int rightmostInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    for (int x = area.getRight() - 1; x >= area.getX(); --x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (colourDistance (image.getPixelAt (x, y), background) > 40)
                return x;

    return -1;
}

// These two tests can overlap: red 230, green 115, blue 100 passes both. A typical amber of 230,
// 160, 50 fails isRed, as red exceeds green by only 70.
bool isAmber (juce::Colour c) { return c.getRed() > 170 && c.getGreen() > 110 && c.getBlue() < 110 && c.getRed() - c.getBlue() > 100; }
bool isRed (juce::Colour c) { return c.getRed() > 150 && c.getRed() - c.getGreen() > 90 && std::abs (c.getGreen() - c.getBlue()) < 40; }

// ---------------------------------------------------------------------------------------------
// The demo catalogue, with two packages sent slowly.

const juce::File demoFolder { QUILLANE_BINARY_DIR "/localstore/demo" };

static juce::String packageFileOf (const juce::var& product)
{
    return product["downloads"]["linux"].toString().fromLastOccurrenceOf ("/", false, false);
}

juce::String slowedCatalogue()
{
    auto catalogue = juce::JSON::parse (demoFolder.getChildFile ("catalog.json"));

    if (auto* products = catalogue["products"].getArray())
    {
        for (auto& product : *products)
        {
            const auto id = product["id"].toString();
            // Taken before the link is replaced below, because the new link is built from this
            // file name.
            const auto file = packageFileOf (product);

            if (auto* downloads = product["downloads"].getDynamicObject(); downloads != nullptr && file.isNotEmpty())
            {
                // The 4000 becomes the route's total time in milliseconds. The object is shared
                // with the catalogue, so setting the property changes the tree that is returned as
                // text.
                if (id == "aurora-synth")
                    downloads->setProperty ("linux", "{{store}}/slow/4000/" + file);
                else if (id == "tidal-delay")
                    downloads->setProperty ("linux", "{{store}}/endless/" + file);
            }
        }
    }

    return juce::JSON::toString (catalogue);
}

void addSlowRoutes (localstore::StoreServer& store, std::shared_ptr<std::atomic<bool>> stopping)
{
    const auto packages = demoFolder.getChildFile ("packages");

    // The real package, in pieces spread over the given milliseconds.
    store.http().Get (R"(/slow/(\d+)/([^/]+))", [packages, stopping] (const httplib::Request& req, httplib::Response& res) {
        const int totalMs = std::stoi (req.matches[1].str());
        juce::MemoryBlock data;

        if (! packages.getChildFile (req.matches[2].str()).loadFileAsData (data))
        {
            res.status = 404;
            return;
        }

        // Shared, because the provider below runs after this handler has returned.
        auto bytes = std::make_shared<std::string> ((const char*) data.getData(), data.getSize());
        // At least one byte, or a package under 50 bytes would send empty pieces and never
        // advance.
        const size_t piece = std::max<size_t> (1, bytes->size() / 50);

        res.set_content_provider (bytes->size(), "application/zip",
                                  [bytes, piece, totalMs, stopping] (size_t offset, size_t, httplib::DataSink& sink) {
            // One call sends one piece: 4000 ms gives 80 ms each. A remainder adds a piece, so the
            // total can run slightly over.
            std::this_thread::sleep_for (std::chrono::milliseconds (totalMs / 50));
            // Returning false ends the transfer. The flag is read after the sleep, so a stop takes
            // effect within one pause.
            return ! stopping->load() && sink.write (bytes->data() + offset, std::min (piece, bytes->size() - offset));
        });
    });

    // A package announced as 500 MB that comes at about 2 MB/s until the client goes away.
    store.http().Get (R"(/endless/([^/]+))", [stopping] (const httplib::Request&, httplib::Response& res) {
        const size_t total = 500u * 1024u * 1024u;
        // One 64 KiB block serves each call. 8,000 of them make up the announced size, so at 30 ms
        // each the download would end after about four minutes.
        auto zeros = std::make_shared<std::string> (64 * 1024, '\0');

        res.set_content_provider (total, "application/zip",
                                  [zeros, stopping] (size_t offset, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
            return ! stopping->load() && sink.write (zeros->data(), std::min (zeros->size(), (size_t) (500u * 1024u * 1024u) - offset));
        });
    });
}

// Measures with the app's own font, so a test can work out where drawn text ends.
int textWidth (const juce::String& text, float size, bool bold)
{
    return quiapp::compat::stringWidth (quiapp::uiFont (size, bold), text);
}
} // namespace e2e
