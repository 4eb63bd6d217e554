// The end-to-end fixture: a display of its own (Xvfb) with a small window manager, the local store
// on loopback, the program started as a child process, and screenshots and logs kept per step.

#pragma once

#include "../TestSupport.h"
#include "EndToEndSupport.h"
#include "store/Version.h"
#include "ui/AppLnF.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <poll.h>

namespace e2e
{
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        output = juce::File (QUILLANE_BINARY_DIR).getChildFile ("e2e-output").getChildFile (info->name());
        output.deleteRecursively();
        ASSERT_TRUE (output.createDirectory());

        for (auto tool : { "Xvfb", "openbox", "xdotool", "wmctrl", "import", "xwininfo", "xprop" })
            ASSERT_TRUE (run ({ "sh", "-c", juce::String ("command -v ") + tool }).isNotEmpty())
                << tool << " is missing (scripts/setup installs it)";

        ASSERT_TRUE (demoFolder.getChildFile ("catalog.json").existsAsFile()) << "no demo catalogue in " << demoFolder.getFullPathName();

        quifont::install();
        startDisplay();
        ASSERT_FALSE (display.isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE (windowManagerUp) << "openbox did not start: " << output.getChildFile ("openbox.log").loadFileAsString();

        addSlowRoutes (store, stopping);
        ASSERT_GT (store.start(), 0);
        store.setCatalogue (slowedCatalogue().toStdString());
        home.pointStoreAt (store.baseUrl());

        geometry.products = (int) juce::JSON::parse (demoFolder.getChildFile ("catalog.json"))["products"].size();
        geometry.scrollbar = quiapp::AppLnF().getDefaultScrollbarWidth();
        const auto offered = juce::JSON::parse (demoFolder.getChildFile ("catalog.json"))["app"]["version"].toString();
        geometry.listTop = View::headerHeight + (offered.isNotEmpty() && quiapp::isNewerVersion (offered, JUCE_APPLICATION_VERSION_STRING) ? View::bannerHeight : 0);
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
        // Xvfb picks a display number by its lock file; a server that has dropped its lock (one that
        // is ending, or one whose lock was deleted) still holds the number's abstract socket, where
        // clients look first, so such a start would serve nobody: then try numbers of our own.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            startServer (attempt == 0 ? -1 : 300 + (int) (getpid() % 400) + attempt * 11);

            if (display.isNotEmpty() && ! output.getChildFile ("xvfb.log").loadFileAsString().contains ("server already running"))
                break;

            xvfb.reset();
            display = {};
            output.getChildFile ("xvfb.log").deleteFile();
        }

        if (display.isEmpty())
            return;

        if (! displaySet)
        {
            hadDisplay = getenv ("DISPLAY") != nullptr;
            previousDisplay = juce::String (hadDisplay ? getenv ("DISPLAY") : "");
            displaySet = true;
        }

        setenv ("DISPLAY", display.toRawUTF8(), 1);
        windowManager = std::make_unique<Process> (juce::StringArray { "openbox" }, output.getChildFile ("openbox.log"));

        // The window manager is up once it owns the screen's manager selection. Without one, nothing
        // closes, raises or focuses a window.
        windowManagerUp = waitFor ([] { return run ({ "sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep 'window id'" }).isNotEmpty(); }, 10000);
    }

    /** Starts the display afresh with a screen of this size ("640x360"), and its window manager. */
    bool restartDisplay (const juce::String& size)
    {
        windowManager.reset();
        xvfb.reset();
        display = {};
        screenSize = size;
        startDisplay();
        return display.isNotEmpty() && windowManagerUp;
    }

    /** Starts Xvfb on the given display number, or on the first free one for -1. */
    void startServer (int displayNumber)
    {
        int fds[2];
        ASSERT_EQ (pipe (fds), 0);

        // -noreset: without it the server starts afresh whenever its last client leaves, and closes
        // any connection still being set up. The first check for the window manager below is such
        // a client; when it left before openbox had connected, the tests ran without a window
        // manager, and a close request went nowhere.
        juce::StringArray args { "Xvfb", "-displayfd", juce::String (fds[1]), "-screen", "0", screenSize + "x24", "-nolisten", "tcp", "-noreset" };

        if (displayNumber >= 0)
            args.insert (1, ":" + juce::String (displayNumber));

        xvfb = std::make_unique<Process> (args, output.getChildFile ("xvfb.log"), fds[1]);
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
    juce::String screenSize = "1280x1024";
    bool hadDisplay = false, displaySet = false, windowManagerUp = false;
    std::unique_ptr<Process> xvfb, windowManager, app;
    int shots = 0;
};

} // namespace e2e
