// Support for the end-to-end runs: child processes, pixel checks on screenshots, the demo
// catalogue with slowed packages, and where the main view's controls are on screen.

#pragma once

#include "../TestSupport.h"
#include "localstore/StoreServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e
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
juce::String run (const juce::StringArray& args);

bool waitFor (const std::function<bool()>& condition, int timeoutMs);

// ---------------------------------------------------------------------------------------------
// Pixels

using testsupport::colourDistance;
using testsupport::countPixels;

bool near (juce::Colour a, juce::Colour b, int tolerance = 12);
::testing::AssertionResult pixelIs (const juce::Image& image, juce::Point<int> p, juce::Colour wanted, const char* what);

/** The right-most column of a rectangle holding a pixel unlike the background, or -1. */
int rightmostInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background);

bool isAmber (juce::Colour c);
bool isRed (juce::Colour c);

// ---------------------------------------------------------------------------------------------
// The demo catalogue, with two packages sent slowly.

extern const juce::File demoFolder;

/** The demo catalogue with "aurora-synth" sent over four seconds and "tidal-delay" sent without end,
    so that a download is visibly under way when the test looks. */
juce::String slowedCatalogue();

/** Adds the slow package routes to a store before it starts. */
void addSlowRoutes (localstore::StoreServer& store, std::shared_ptr<std::atomic<bool>> stopping);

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

/** Width of a line of text in the app's font. */
int textWidth (const juce::String& text, float size, bool bold);
} // namespace e2e
