// The real program in a real X window: a display of its own (Xvfb) with a small window manager,
// the local store on loopback, and real mouse and keyboard input through xdotool. Outcomes are read
// from the data folder and from screenshots, which are kept per step in the output folder.

#include "../TestSupport.h"
#include "localstore/StoreServer.h"
#include "store/Version.h"
#include "ui/AppLnF.h"
#include "ui/Fonts.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/UiFont.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Processes

/** A child process with its output in a log file; ended (TERM, then KILL) when the object goes. */
class Process final
{
public:
    Process (const juce::StringArray& args, const juce::File& log, int passFd = -1)
    {
        std::vector<std::string> storage;
        std::vector<char*> argv;

        for (auto& a : args)
            storage.push_back (a.toStdString());

        for (auto& s : storage)
            argv.push_back (s.data());

        argv.push_back (nullptr);
        const auto logPath = log.getFullPathName().toStdString();

        // Only async-signal-safe calls between fork and exec: the test process has threads.
        pid = fork();

        if (pid == 0)
        {
            const int out = open (logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2 (out, 1);
            dup2 (out, 2);
            setpgid (0, 0);

            for (int fd = 3; fd < 256; ++fd)
                if (fd != passFd)
                    close (fd);

            execvp (argv[0], argv.data());
            _exit (127);
        }
    }

    ~Process() { stop(); }

    bool running()
    {
        if (pid <= 0)
            return false;

        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            exitStatus = status;
            pid = -1;
            return false;
        }

        return true;
    }

    /** Waits up to timeoutMs for the process to end by itself; true if it did. */
    bool waitForExit (int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (running())
        {
            if (Clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    void stop()
    {
        if (! running())
            return;

        kill (pid, SIGTERM);

        if (! waitForExit (3000))
        {
            kill (pid, SIGKILL);
            waitForExit (3000);
        }
    }

    int status() const { return exitStatus; }

private:
    pid_t pid = -1;
    int exitStatus = -1;
};

/** Runs a short command to its end (killed after 10 s) and returns its output; empty if it failed. */
juce::String run (const juce::StringArray& args)
{
    juce::StringArray bounded { "timeout", "-s", "KILL", "10" };
    bounded.addArray (args);
    juce::ChildProcess child;

    if (! child.start (bounded, juce::ChildProcess::wantStdOut))
        return {};

    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (1000);
    return child.getExitCode() == 0 ? output : juce::String();
}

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

// ---------------------------------------------------------------------------------------------
// Pixels

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return distance (a, b) <= tolerance;
}

::testing::AssertionResult pixelIs (const juce::Image& image, juce::Point<int> p, juce::Colour wanted, const char* what)
{
    const auto got = image.getPixelAt (p.x, p.y);

    if (near (got, wanted))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << what << " at " << p.toString() << ": pixel " << got.toDisplayString (false)
                                         << ", expected " << wanted.toDisplayString (false);
}

/** Counts the pixels of a rectangle that satisfy a test. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;

    return n;
}

/** The right-most column of a rectangle holding a pixel unlike the background, or -1. */
int rightmostInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    for (int x = area.getRight() - 1; x >= area.getX(); --x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (distance (image.getPixelAt (x, y), background) > 40)
                return x;

    return -1;
}

bool isAmber (juce::Colour c) { return c.getRed() > 170 && c.getGreen() > 110 && c.getBlue() < 110 && c.getRed() - c.getBlue() > 100; }
bool isRed (juce::Colour c) { return c.getRed() > 150 && c.getRed() - c.getGreen() > 90 && std::abs (c.getGreen() - c.getBlue()) < 40; }

// ---------------------------------------------------------------------------------------------
// The demo catalogue, with two packages sent slowly.

const juce::File demoFolder { QUILLANE_BINARY_DIR "/localstore/demo" };

juce::String packageFileOf (const juce::var& product)
{
    return product["downloads"]["linux"].toString().fromLastOccurrenceOf ("/", false, false);
}

/** The demo catalogue with "aurora-synth" sent over four seconds and "tidal-delay" sent without end,
    so that a download is visibly under way when the test looks. */
juce::String slowedCatalogue()
{
    auto catalogue = juce::JSON::parse (demoFolder.getChildFile ("catalog.json"));

    if (auto* products = catalogue["products"].getArray())
    {
        for (auto& product : *products)
        {
            const auto id = product["id"].toString();
            const auto file = packageFileOf (product);

            if (auto* downloads = product["downloads"].getDynamicObject(); downloads != nullptr && file.isNotEmpty())
            {
                if (id == "aurora-synth")
                    downloads->setProperty ("linux", "{{store}}/slow/4000/" + file);
                else if (id == "tidal-delay")
                    downloads->setProperty ("linux", "{{store}}/endless/" + file);
            }
        }
    }

    return juce::JSON::toString (catalogue);
}

/** Adds the slow package routes to a store before it starts. */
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

        auto bytes = std::make_shared<std::string> ((const char*) data.getData(), data.getSize());
        const size_t piece = std::max<size_t> (1, bytes->size() / 50);

        res.set_content_provider (bytes->size(), "application/zip",
                                  [bytes, piece, totalMs, stopping] (size_t offset, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for (std::chrono::milliseconds (totalMs / 50));
            return ! stopping->load() && sink.write (bytes->data() + offset, std::min (piece, bytes->size() - offset));
        });
    });

    // A package announced as 500 MB that comes at about 2 MB/s until the client goes away.
    store.http().Get (R"(/endless/([^/]+))", [stopping] (const httplib::Request&, httplib::Response& res) {
        const size_t total = 500u * 1024u * 1024u;
        auto zeros = std::make_shared<std::string> (64 * 1024, '\0');

        res.set_content_provider (total, "application/zip",
                                  [zeros, stopping] (size_t offset, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
            return ! stopping->load() && sink.write (zeros->data(), std::min (zeros->size(), (size_t) (500u * 1024u * 1024u) - offset));
        });
    });
}

// ---------------------------------------------------------------------------------------------
// The main view's geometry, in the view's own coordinates.

constexpr int viewWidth = 1000, viewHeight = 680, headerHeight = 68, statusHeight = 44;

struct Geometry
{
    int listTop = headerHeight;
    int scrollbar = 0;
    int products = 0;

    int columns() const { return listWidth() >= 881 ? 2 : 1; }

    int listWidth() const
    {
        const int rows = (products + 1) / 2;
        const bool scrolls = rows * 218 + 18 > viewHeight - statusHeight - listTop;
        return viewWidth - (scrolls ? scrollbar : 0);
    }

    juce::Rectangle<int> card (int i) const
    {
        const int c = columns();
        const int w = c == 1 ? listWidth() - 36 : (listWidth() - 54) / 2;
        return { 18 + (i % c) * (w + 18), listTop + 18 + (i / c) * 218, w, 200 };
    }

    // "Install" is right-aligned 8 pixels left of the 40-pixel "..." button and at least 110 wide.
    juce::Point<int> installButton (int i) const
    {
        auto c = card (i);
        return { c.getRight() - 20 - 48 - 55, c.getY() + 166 };
    }
    juce::Point<int> installFace (int i) const
    {
        auto c = card (i);
        return { c.getRight() - 20 - 48 - 104, c.getY() + 158 };
    }
    juce::Rectangle<int> busyLine (int i) const
    {
        auto c = card (i);
        return { c.getX() + 20, c.getY() + 148, 150, 36 };
    }
    juce::Point<int> cardFace (int i) const
    {
        auto c = card (i);
        return { c.getX() + 10, c.getY() + 10 };
    }

    static juce::Point<int> refreshButton() { return { viewWidth - 24 - 48, 34 }; }
    static juce::Point<int> accountButton() { return { viewWidth - 24 - 96 - 10 - 20, 34 }; }
    static int accountButtonLeft (int textWidth) { return viewWidth - 24 - 96 - 10 - std::max (190, textWidth + 36); }

    static juce::Rectangle<int> statusText() { return { 24, viewHeight - statusHeight + 1, viewWidth - 48, statusHeight - 1 }; }
    static juce::Rectangle<int> progressBar() { return { viewWidth - 24 - 220, viewHeight - statusHeight + 15, 220, statusHeight - 30 }; }

    // The login sheet (two fields) is centred in the view: panel (260, 183, 480, 314), second field at y 341.
    static juce::Point<int> passwordField() { return { 500, 362 }; }
    // In the panel's title row, over the gap between the two columns of cards.
    juce::Point<int> sheetPanel() const { return { card (0).getRight() + 9, 220 }; }
    juce::Point<int> outsideSheet() const { return cardFace (0) + juce::Point<int> (0, 90); }
};

int textWidth (const juce::String& text, float size, bool bold)
{
    return quiapp::compat::stringWidth (quiapp::uiFont (size, bold), text);
}

// ---------------------------------------------------------------------------------------------

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        output = juce::File (QUILLANE_BINARY_DIR).getChildFile ("e2e-output").getChildFile (info->name());
        output.deleteRecursively();
        ASSERT_TRUE (output.createDirectory());

        for (auto tool : { "Xvfb", "openbox", "xdotool", "import", "xwininfo", "xprop" })
            ASSERT_TRUE (run ({ "sh", "-c", juce::String ("command -v ") + tool }).isNotEmpty())
                << tool << " is missing (scripts/setup installs it)";

        ASSERT_TRUE (demoFolder.getChildFile ("catalog.json").existsAsFile()) << "no demo catalogue in " << demoFolder.getFullPathName();

        quifont::install();
        startDisplay();
        ASSERT_FALSE (display.isEmpty()) << "Xvfb did not start";

        addSlowRoutes (store, stopping);
        ASSERT_GT (store.start(), 0);
        store.setCatalogue (slowedCatalogue().toStdString());
        home.pointStoreAt (store.baseUrl());

        geometry.products = (int) juce::JSON::parse (demoFolder.getChildFile ("catalog.json"))["products"].size();
        geometry.scrollbar = quiapp::AppLnF().getDefaultScrollbarWidth();
        const auto offered = juce::JSON::parse (demoFolder.getChildFile ("catalog.json"))["app"]["version"].toString();
        geometry.listTop = headerHeight + (offered.isNotEmpty() && quiapp::isNewerVersion (offered, "1.0.0") ? 48 : 0);
    }

    void TearDown() override
    {
        app.reset();
        windowManager.reset();
        xvfb.reset();
        stopping->store (true);
        store.stop();

        if (hadDisplay)
            setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
        else
            unsetenv ("DISPLAY");

        if (HasFailure())
        {
            const auto log = juce::StringArray::fromLines (output.getChildFile ("app.log").loadFileAsString());
            std::cout << "The program's output (end):\n"
                      << log.joinIntoString ("\n", juce::jmax (0, log.size() - 30)) << "\n"
                      << "Screenshots and logs: " << output.getFullPathName() << std::endl;
        }
    }

    void startDisplay()
    {
        int fds[2];
        ASSERT_EQ (pipe (fds), 0);

        xvfb = std::make_unique<Process> (juce::StringArray { "Xvfb", "-displayfd", juce::String (fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp" },
                                          output.getChildFile ("xvfb.log"), fds[1]);
        close (fds[1]);

        // Xvfb writes the display number and a line break, not always in one piece.
        juce::String number;
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;

        while (! number.endsWithChar ('\n') && poll (&p, 1, 10000) > 0 && read (fds[0], &c, 1) == 1)
            number += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);

        if (number.endsWithChar ('\n'))
            display = ":" + number.trim();

        close (fds[0]);

        if (display.isEmpty())
            return;

        hadDisplay = getenv ("DISPLAY") != nullptr;
        previousDisplay = juce::String (hadDisplay ? getenv ("DISPLAY") : "");
        setenv ("DISPLAY", display.toRawUTF8(), 1);
        windowManager = std::make_unique<Process> (juce::StringArray { "openbox" }, output.getChildFile ("openbox.log"));

        // The window manager is up once it owns the screen's manager selection.
        waitFor ([] { return run ({ "sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep 'window id'" }).isNotEmpty(); }, 10000);
    }

    /** Starts the program and waits for its window; false when no window came. */
    bool launch()
    {
        app = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, output.getChildFile ("app.log"));

        return waitFor ([this] {
            // One instance per machine: a copy started by some other test run makes ours quit at once.
            if (! app->running())
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (500));
                app = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, output.getChildFile ("app.log"));
                return false;
            }

            for (auto id : juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--name", "^Quillane Audio$" })))
            {
                window = id.trim();

                if (window.isNotEmpty() && findOrigin() && findOrigin())
                    return true;
            }

            window = {};
            return false;
        },
                        60000);
    }

    /** Reads where the view is on the screen; false unless the window is the view's size. The window
        manager may still move a new window, so this is read afresh before every click and screenshot. */
    bool findOrigin()
    {
        const auto info = run ({ "xwininfo", "-id", window });
        const auto number = [&info] (const char* key) { return info.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue(); };

        if (number ("Width:") != viewWidth || number ("Height:") != viewHeight)
            return false;

        const juce::Point<int> now { number ("Absolute upper-left X:"), number ("Absolute upper-left Y:") };
        const bool settled = now == origin;
        origin = now;

        if (! settled)
            std::this_thread::sleep_for (std::chrono::milliseconds (300));

        return settled;
    }

    /** Takes a screenshot of the display, keeps it as NN-<step>.png, and returns the view's part of it. */
    juce::Image shot (const juce::String& step)
    {
        const auto file = output.getChildFile (juce::String (++shots).paddedLeft ('0', 2) + "-" + step + ".png");
        findOrigin();
        run ({ "import", "-window", "root", file.getFullPathName() });
        const auto screen = juce::ImageFileFormat::loadFrom (file);

        if (! screen.isValid())
            return juce::Image (juce::Image::RGB, viewWidth, viewHeight, true);

        return screen.getClippedImage ({ origin.x, origin.y, viewWidth, viewHeight }).createCopy();
    }

    /** Takes screenshots until one satisfies the test, for at most timeoutMs; returns the last one. */
    juce::Image shotUntil (const juce::String& step, const std::function<bool (const juce::Image&)>& test, int timeoutMs = 15000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        const auto first = shots;

        for (;;)
        {
            shots = first;
            auto image = shot (step);

            if (test (image) || Clock::now() > end)
                return image;

            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }
    }

    void click (juce::Point<int> p)
    {
        findOrigin();
        run ({ "xdotool", "mousemove", "--sync", juce::String (origin.x + p.x), juce::String (origin.y + p.y), "click", "1" });
        // Away from every control, so no hover colour stays behind.
        run ({ "xdotool", "mousemove", juce::String (origin.x + 4), juce::String (origin.y + 640) });
    }

    /** Clicks until a screenshot shows the effect, at most three times, as a user would click again when
        nothing happens: on a loaded machine a click has once gone unseen. A repeated click lands on a
        disabled or covered control, so it cannot start anything twice. */
    juce::Image clickUntil (juce::Point<int> p, const juce::String& step, const std::function<bool (const juce::Image&)>& test)
    {
        juce::Image image;

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            click (p);
            image = shotUntil (step, test, 4000);

            if (test (image))
                break;
        }

        return image;
    }

    // Real key events to the focused window, as a keyboard would send them.
    void type (const juce::String& text) { run ({ "xdotool", "type", "--delay", "30", text }); }
    void key (const juce::String& name) { run ({ "xdotool", "key", name }); }

    bool cardsShown (const juce::Image& image) const
    {
        for (int i = 0; i < geometry.products; ++i)
            if (! near (image.getPixelAt (geometry.cardFace (i).x, geometry.cardFace (i).y), quiapp::col::panel))
                return false;

        return geometry.products > 0;
    }

    /** Waits for the catalogue to show as cards and returns that screenshot. */
    juce::Image waitForCards()
    {
        return shotUntil (
            "catalogue", [this] (const juce::Image& i) { return cardsShown (i); }, 30000);
    }

    juce::File dataFolder() const { return home.dataFolder(); }

    testsupport::TempHome home;
    localstore::StoreServer store { demoFolder.getChildFile ("catalog.json").getFullPathName().toStdString(),
                                    demoFolder.getChildFile ("packages").getFullPathName().toStdString() };
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>> (false);
    juce::File output;
    juce::String display, previousDisplay, window;
    juce::Point<int> origin;
    Geometry geometry;
    bool hadDisplay = false;
    std::unique_ptr<Process> xvfb, windowManager, app;
    int shots = 0;
};

// ---------------------------------------------------------------------------------------------

TEST_F (EndToEnd, InstallFromACardShowsProgressAndEndsInstalled)
{
    ASSERT_TRUE (launch()) << "no 1000 x 680 window appeared";

    auto catalogue = waitForCards();
    ASSERT_TRUE (cardsShown (catalogue)) << "the catalogue did not appear as " << geometry.products << " cards";
    juce::PNGImageFormat().writeImageToStream (catalogue, *output.getChildFile ("main-window.png").createOutputStream());

    EXPECT_TRUE (pixelIs (catalogue, geometry.installFace (0), quiapp::col::accent, "Install (primary) on the first card"));

    const auto busy = clickUntil (geometry.installButton (0), "downloading", [this] (const juce::Image& i) {
        return countPixels (i, geometry.busyLine (0), isAmber) > 10;
    });
    EXPECT_GT (countPixels (busy, geometry.busyLine (0), isAmber), 10) << "no busy line on the card";
    EXPECT_GT (countPixels (busy, Geometry::progressBar(), [] (juce::Colour c) { return ! near (c, quiapp::col::panel); }), 200)
        << "no progress bar in the status line";
    EXPECT_TRUE (pixelIs (busy, geometry.installFace (0), quiapp::col::panel, "Install disabled while busy"));

    const auto record = dataFolder().getChildFile ("Installed").getChildFile ("aurora-synth.txt");
    ASSERT_TRUE (waitFor ([&] { return record.existsAsFile(); }, 30000)) << "aurora-synth was not recorded as installed";
    EXPECT_EQ (record.loadFileAsString().trim(), "1.2.0");
    EXPECT_TRUE (home.home().getChildFile (".vst3/Aurora Synth.vst3").exists());

    const auto successText = juce::String ("Aurora Synth 1.2.0 is installed. Open your DAW and rescan plug-ins if it does not show up.");
    const int successRight = Geometry::statusText().getX() + textWidth (successText, 13.5f, false);

    const auto done = shotUntil ("installed", [&] (const juce::Image& i) {
        return near (i.getPixelAt (geometry.installFace (0).x, geometry.installFace (0).y), quiapp::col::panel)
               && std::abs (rightmostInk (i, Geometry::statusText(), quiapp::col::panel) - successRight) < 8;
    });

    // "Installed" is the disabled, ordinary-style button.
    EXPECT_TRUE (pixelIs (done, geometry.installFace (0), quiapp::col::panel, "the Installed button"));
    EXPECT_EQ (countPixels (done, geometry.busyLine (0), isAmber), 0) << "the busy line stayed";
    EXPECT_EQ (countPixels (done, Geometry::statusText(), isRed), 0) << "the status line shows an error";
    EXPECT_NEAR (rightmostInk (done, Geometry::statusText(), quiapp::col::panel), successRight, 8)
        << "the status line does not end where the success text would";
    EXPECT_TRUE (pixelIs (done, Geometry::progressBar().getCentre(), quiapp::col::panel, "the hidden progress bar"));
}

TEST_F (EndToEnd, LoginThroughTheSheetAndLogOutThroughTheMenu)
{
    ASSERT_TRUE (launch());
    const auto before = waitForCards();
    ASSERT_TRUE (cardsShown (before));

    const juce::String email = "listener.with.a.long.address@quillane-e2e.example", password = "correct horse";
    const auto accountFile = dataFolder().getChildFile ("account.json");

    httplib::Client client ("127.0.0.1", store.port());
    juce::DynamicObject::Ptr credentials (new juce::DynamicObject());
    credentials->setProperty ("email", email);
    credentials->setProperty ("password", password);
    const auto registered = client.Post ("/api/account/register", juce::JSON::toString (juce::var (credentials.get())).toStdString(), "application/json");
    ASSERT_TRUE (registered && registered->status == 200) << "the store did not take the test account";

    const auto panel = geometry.sheetPanel();
    ASSERT_TRUE (pixelIs (before, panel, quiapp::col::bg, "the gap between the cards"));
    const auto sheet = clickUntil (Geometry::accountButton(), "login-sheet", [&] (const juce::Image& i) {
        return near (i.getPixelAt (panel.x, panel.y), quiapp::col::panel);
    });
    ASSERT_TRUE (pixelIs (sheet, panel, quiapp::col::panel, "the login sheet's panel"));
    const auto behind = [this] (const juce::Image& i) { auto c = i.getPixelAt (geometry.outsideSheet().x, geometry.outsideSheet().y); return c.getRed() + c.getGreen() + c.getBlue(); };
    EXPECT_LT (behind (sheet) * 2, behind (before)) << "the view behind the sheet is not dimmed";

    // The e-mail field has the focus; the password field is clicked; Return logs in.
    type (email);
    click (Geometry::passwordField());
    type (password);
    shot ("typed");
    key ("Return");

    ASSERT_TRUE (waitFor ([&] { return accountFile.existsAsFile(); }, 15000)) << "no account.json after logging in";
    const auto account = juce::JSON::parse (accountFile);
    EXPECT_EQ (account["email"].toString(), email);
    EXPECT_TRUE (account["token"].toString().isNotEmpty());
    EXPECT_FALSE (accountFile.loadFileAsString().contains (password));

    // The account button now carries the e-mail, which makes it wider than its 190-pixel minimum.
    const int left = Geometry::accountButtonLeft (textWidth (email, 15.0f, true));
    ASSERT_LT (left, Geometry::accountButtonLeft (0));
    const auto headerColour = before.getPixelAt (left + 6, 34);
    const auto loggedIn = shotUntil ("logged-in", [&] (const juce::Image& i) {
        return ! near (i.getPixelAt (left + 6, 34), headerColour) && cardsShown (i);
    });
    EXPECT_TRUE (cardsShown (loggedIn)) << "the sheet did not close";
    EXPECT_FALSE (near (loggedIn.getPixelAt (left + 6, 34), headerColour)) << "the account button did not grow to the e-mail";
    EXPECT_TRUE (near (loggedIn.getPixelAt (left - 6, 34), headerColour)) << "the account button is wider than the e-mail";

    // The account menu drops down from the button; "Log out" is its last item, so it is clicked
    // just above the menu's lower edge, found where the screen stops differing from before.
    click (Geometry::accountButton());
    int menuBottom = -1;
    shotUntil (
        "account-menu", [&] (const juce::Image& i) {
            const auto differs = [&] (int y) {
                for (int x = left + 10; x < left + 200; x += 5)
                    if (! near (i.getPixelAt (x, y), loggedIn.getPixelAt (x, y), 6))
                        return true;

                return false;
            };

            menuBottom = -1;

            for (int y = 53, same = 0; y < viewHeight && same < 12; ++y)
            {
                if (differs (y))
                {
                    menuBottom = y;
                    same = 0;
                }
                else
                {
                    ++same;
                }
            }

            return menuBottom > 80;
        },
        5000);
    ASSERT_GT (menuBottom, 80) << "no account menu under the button";
    click ({ left + 40, menuBottom - 10 });

    EXPECT_TRUE (waitFor ([&] { return ! accountFile.exists(); }, 10000)) << "account.json stayed after logging out";
    const auto loggedOut = shotUntil ("logged-out", [&] (const juce::Image& i) { return near (i.getPixelAt (left + 6, 34), headerColour); });
    EXPECT_TRUE (near (loggedOut.getPixelAt (left + 6, 34), headerColour)) << "the account button still shows the e-mail";
}

TEST_F (EndToEnd, RefreshWithTheStoreGoneKeepsTheLastList)
{
    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));
    ASSERT_TRUE (waitFor ([&] { return dataFolder().getChildFile ("Cache/catalog.json").existsAsFile(); }, 5000));

    stopping->store (true);
    store.stop();
    click (Geometry::refreshButton());

    const auto unreachable = juce::String ("Could not reach the Quillane store. Check the internet connection.");
    const int withSuffix = Geometry::statusText().getX() + textWidth (unreachable + "  (showing the last list)", 13.5f, false);
    ASSERT_GT (withSuffix, Geometry::statusText().getX() + textWidth (unreachable, 13.5f, false) + 50);

    const auto offline = shotUntil ("store-gone", [&] (const juce::Image& i) {
        return countPixels (i, Geometry::statusText(), isRed) > 20;
    });
    EXPECT_GT (countPixels (offline, Geometry::statusText(), isRed), 20) << "no error on the status line";
    EXPECT_NEAR (rightmostInk (offline, Geometry::statusText(), quiapp::col::panel), withSuffix, 8)
        << "the status line does not end where the unreachable text with its suffix would";
    EXPECT_TRUE (cardsShown (offline)) << "the last list is no longer shown";
}

TEST_F (EndToEnd, ClosingTheWindowDuringADownloadEndsTheProgramQuickly)
{
    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));

    clickUntil (geometry.installButton (1), "download-started", [this] (const juce::Image& i) {
        return countPixels (i, geometry.busyLine (1), isAmber) > 10;
    });
    ASSERT_TRUE (waitFor ([&] { return dataFolder().getChildFile ("Downloads").findChildFiles (juce::File::findFiles, false, "*.part").size() > 0
                                       && dataFolder().getChildFile ("Downloads").findChildFiles (juce::File::findFiles, false, "*.part")[0].getSize() > 512 * 1024; }, 15000))
        << "the download did not get under way";
    shot ("downloading");

    // Alt+F4: the window manager asks the window to close, as its close button would.
    run ({ "xdotool", "windowactivate", "--sync", window });
    run ({ "xdotool", "key", "alt+F4" });
    const auto asked = Clock::now();

    EXPECT_TRUE (app->waitForExit (2000)) << "the program was still running 2 s after the close request";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - asked).count();
    std::cout << "The program ended " << ms << " ms after the close request" << std::endl;
    EXPECT_TRUE (app->waitForExit (10000));
    EXPECT_TRUE (WIFEXITED (app->status()) && WEXITSTATUS (app->status()) == 0) << "exit status " << app->status();
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Alert windows and the product menu.

namespace
{
// The "..." button: the right-most 40 pixels of a card's button row.
juce::Point<int> moreButtonOf (const Geometry& geometry, int card)
{
    const auto c = geometry.card (card);
    return { c.getRight() - 20 - 20, c.getY() + 166 };
}

/** The visible window with exactly this title: its id and its client area on the screen. */
struct ShownWindow
{
    juce::String id;
    juce::Rectangle<int> area;
};

ShownWindow windowTitled (const juce::String& title)
{
    juce::String pattern = "^";

    for (auto c : title)
        pattern << (juce::String (".?*+()[]{}^$|\\").containsChar (c) ? "\\" : "") << juce::String::charToString (c);

    const auto id = juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--name", pattern + "$" }))[0].trim();

    if (id.isEmpty())
        return {};

    const auto info = run ({ "xwininfo", "-id", id });
    const auto number = [&info] (const char* key) { return info.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue(); };
    return { id, { number ("Absolute upper-left X:"), number ("Absolute upper-left Y:"), number ("Width:"), number ("Height:") } };
}

juce::String hexId (const juce::String& decimalId)
{
    return "0x" + juce::String::toHexString (decimalId.getLargeIntValue());
}
} // namespace

/** Opens the alert that a product menu item leads to, by keyboard from the "..." button of the
    first card (keys: the arrows that select the item), and checks that it is the main window's
    dialog: centred over the view, transient for the main window and stacked above it. */
class AlertPlacement : public EndToEnd
{
protected:
    ShownWindow openFromMenu (const juce::String& title, const juce::StringArray& keys, const juce::String& step)
    {
        ShownWindow alert;

        // As a user would try again if the menu did not open.
        for (int attempt = 0; attempt < 3 && alert.id.isEmpty(); ++attempt)
        {
            key ("Escape");
            click (moreButtonOf (geometry, 0));
            std::this_thread::sleep_for (std::chrono::milliseconds (700));

            for (auto& k : keys)
                key (k);

            key ("Return");
            waitFor ([&] { alert = windowTitled (title); return alert.id.isNotEmpty() && ! alert.area.isEmpty(); }, 5000);
        }

        if (alert.id.isEmpty())
        {
            ADD_FAILURE() << "no alert \"" << title << "\" appeared";
            return alert;
        }

        // Read again once the window manager is done with it.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        alert = windowTitled (title);
        findOrigin();
        shot (step);

        const auto viewCentre = origin + juce::Point<int> (viewWidth / 2, viewHeight / 2);
        EXPECT_LE (alert.area.getCentre().getDistanceFrom (viewCentre), 2)
            << "the alert is at " << alert.area.toString() << ", the view's centre at " << viewCentre.toString();

        EXPECT_TRUE (run ({ "xprop", "-id", alert.id, "WM_TRANSIENT_FOR" }).contains (hexId (window)))
            << "the alert is not transient for the main window";

        const auto stacking = run ({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" });
        EXPECT_GT (stacking.indexOf (hexId (alert.id)), stacking.indexOf (hexId (window))) << "the alert is not above the window: " << stacking;

        return alert;
    }
};

TEST_F (AlertPlacement, ReleaseNotesOpenCentredOverTheWindowEveryTime)
{
    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));

    // The first one right after the start, when the window has only just been placed, and twice more.
    for (int time = 1; time <= 3; ++time)
    {
        SCOPED_TRACE (time);
        const auto alert = openFromMenu ("Aurora Synth", { "Down", "Down" }, "release-notes-" + juce::String (time));
        ASSERT_TRUE (alert.id.isNotEmpty());

        // The alert has the focus: Return closes it.
        key ("Return");
        EXPECT_TRUE (waitFor ([] { return windowTitled ("Aurora Synth").id.isEmpty(); }, 5000)) << "Return did not close the alert";
    }
}

TEST_F (AlertPlacement, AnInstalledPluginUninstallsThroughTheMenu)
{
    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));

    const auto record = dataFolder().getChildFile ("Installed").getChildFile ("aurora-synth.txt");
    const auto bundle = home.home().getChildFile (".vst3/Aurora Synth.vst3");

    clickUntil (geometry.installButton (0), "installing", [this] (const juce::Image& i) {
        return countPixels (i, geometry.busyLine (0), isAmber) > 10;
    });
    ASSERT_TRUE (waitFor ([&] { return record.existsAsFile() && bundle.isDirectory(); }, 30000)) << "the demo plug-in did not install";
    shotUntil ("installed", [this] (const juce::Image& i) {
        return near (i.getPixelAt (geometry.installFace (0).x, geometry.installFace (0).y), quiapp::col::panel)
               && countPixels (i, geometry.busyLine (0), isAmber) == 0;
    });

    // "Uninstall Aurora Synth" is the menu's last item; Return in the alert confirms.
    const auto alert = openFromMenu ("Uninstall Aurora Synth?", { "Up" }, "uninstall-alert");
    ASSERT_TRUE (alert.id.isNotEmpty());
    key ("Return");

    EXPECT_TRUE (waitFor ([&] { return ! bundle.exists() && ! record.exists(); }, 15000)) << "the plug-in is still there";
    EXPECT_TRUE (home.home().getChildFile (".vst3").isDirectory());

    const auto statusRight = Geometry::statusText().getX() + textWidth ("Aurora Synth is uninstalled.", 13.5f, false);
    const auto done = shotUntil ("uninstalled", [&] (const juce::Image& i) {
        return pixelIs (i, geometry.installFace (0), quiapp::col::accent, "Install")
               && std::abs (rightmostInk (i, Geometry::statusText(), quiapp::col::panel) - statusRight) < 8;
    });
    EXPECT_TRUE (pixelIs (done, geometry.installFace (0), quiapp::col::accent, "the card's Install button (primary) after uninstalling"));
    EXPECT_EQ (countPixels (done, Geometry::statusText(), isRed), 0) << "the status line shows an error";
    EXPECT_NEAR (rightmostInk (done, Geometry::statusText(), quiapp::col::panel), statusRight, 8)
        << "the status line does not end where \"Aurora Synth is uninstalled.\" would";
}

// ---------------------------------------------------------------------------------------------
// One instance per user.

namespace
{
/** One user of the machine: a home folder and a runtime folder of their own. */
struct User
{
    explicit User (const juce::File& homeFolder, const juce::String& storeUrl)
        : home (homeFolder)
    {
        runtime.createDirectory();
        const auto data = home.getChildFile (".config/Quillane Audio");
        data.createDirectory();
        data.getChildFile ("server.txt").replaceWithText (storeUrl);
    }

    ~User() { runtime.deleteRecursively(); }

    /** Starts the program as this user (the child takes the environment as it is at the fork). */
    std::unique_ptr<Process> launch (const juce::File& log) const
    {
        const juce::String previousHome (getenv ("HOME")), previousRuntime (getenv ("XDG_RUNTIME_DIR") != nullptr ? getenv ("XDG_RUNTIME_DIR") : "");
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        auto process = std::make_unique<Process> (juce::StringArray { QUILLANE_APP_PATH }, log);
        setenv ("HOME", previousHome.toRawUTF8(), 1);

        if (previousRuntime.isEmpty())
            unsetenv ("XDG_RUNTIME_DIR");
        else
            setenv ("XDG_RUNTIME_DIR", previousRuntime.toRawUTF8(), 1);

        return process;
    }

    juce::File home;
    juce::File runtime = juce::File::createTempFile ("runtime");
};

juce::StringArray appWindows()
{
    auto ids = juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--name", "^Quillane Audio$" }).trim());
    ids.removeEmptyStrings();
    ids.sort (false);
    return ids;
}

juce::String mapState (const juce::String& id)
{
    return run ({ "xwininfo", "-id", id }).fromFirstOccurrenceOf ("Map State:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
}

/** Waits for a visible app window that is not among the known ones; empty if none came. */
juce::String newAppWindow (const juce::StringArray& known)
{
    juce::String found;
    waitFor ([&] {
        for (auto& id : appWindows())
            if (! known.contains (id))
                found = id;

        return found.isNotEmpty();
    },
             60000);
    return found;
}
} // namespace

TEST_F (EndToEnd, EachUserHasOneInstanceAndASecondLaunchRaisesIt)
{
    const User alice (home.home(), store.baseUrl());
    const User bob (output.getChildFile ("bob"), store.baseUrl());

    auto aliceFirst = alice.launch (output.getChildFile ("alice.log"));
    const auto aliceWindow = newAppWindow ({});
    ASSERT_TRUE (aliceWindow.isNotEmpty()) << "alice's first launch opened no window";

    auto bobFirst = bob.launch (output.getChildFile ("bob.log"));
    const auto bobWindow = newAppWindow ({ aliceWindow });
    ASSERT_TRUE (bobWindow.isNotEmpty()) << "bob's first launch opened no window while alice's runs";

    juce::StringArray both { aliceWindow, bobWindow };
    both.sort (false);

    struct Turn
    {
        const User& user;
        juce::String own, other;
        const char* name;
    };

    for (const auto& turn : { Turn { alice, aliceWindow, bobWindow, "alice" }, Turn { bob, bobWindow, aliceWindow, "bob" } })
    {
        SCOPED_TRACE (turn.name);

        // The user's window is minimised and the other user's window is in front.
        run ({ "xdotool", "windowminimize", "--sync", turn.own });
        run ({ "xdotool", "windowactivate", "--sync", turn.other });
        ASSERT_TRUE (waitFor ([&] { return mapState (turn.own) != "IsViewable"; }, 5000)) << "the window did not minimise";

        auto second = turn.user.launch (output.getChildFile (juce::String (turn.name) + "-second.log"));
        EXPECT_TRUE (second->waitForExit (10000)) << "the second launch kept running";
        EXPECT_TRUE (WIFEXITED (second->status()) && WEXITSTATUS (second->status()) == 0) << "exit status " << second->status();

        EXPECT_TRUE (waitFor ([&] { return mapState (turn.own) == "IsViewable"; }, 5000)) << "the window was not restored";
        EXPECT_TRUE (waitFor ([&] { return run ({ "xdotool", "getactivewindow" }).trim() == turn.own; }, 5000))
            << "the window did not get the focus";
        EXPECT_EQ (mapState (turn.other), "IsViewable");
        EXPECT_EQ (appWindows(), both) << "a window was opened or closed";
        shot (juce::String (turn.name) + "-raised");
    }

    // Killed outright, alice's instance leaves its lock file and socket behind; they do not block her.
    const auto pid = run ({ "xdotool", "getwindowpid", aliceWindow }).trim().getIntValue();
    ASSERT_GT (pid, 0);
    ::kill (pid, SIGKILL);
    ASSERT_TRUE (aliceFirst->waitForExit (5000));
    ASSERT_TRUE (waitFor ([&] { return ! appWindows().contains (aliceWindow); }, 5000));
    EXPECT_TRUE (alice.runtime.getChildFile ("quillane-audio.socket").exists());

    auto aliceAgain = alice.launch (output.getChildFile ("alice-again.log"));
    EXPECT_TRUE (newAppWindow ({ bobWindow }).isNotEmpty()) << "alice could not start again after her instance was killed";
    EXPECT_TRUE (bobFirst->running());
}
