// Support for the end-to-end runs: child processes, pixel checks on screenshots, the demo
// catalogue with slowed packages, and where the main view's controls are on screen.

#pragma once

#include "../TestSupport.h"
#include "app/AppView.h"
#include "localstore/StoreServer.h"
#include "ui/AppLnF.h"
#include "ui/Header.h"
#include "ui/ProductCard.h"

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

    /** Ends the process at once, as a crash or a power cut would: nothing of it can clean up. */
    void killNow()
    {
        if (running())
        {
            kill (pid, SIGKILL);
            waitForExit (3000);
        }
    }

    int status() const { return exitStatus; }
    pid_t id() const { return pid; }

private:
    pid_t pid = -1;
    int exitStatus = -1;
};

/** Runs a short command to its end (killed after 10 s) and returns its output; empty if it failed. */
juce::String run (const juce::StringArray& args);

bool waitFor (const std::function<bool()>& condition, int timeoutMs);

/** One line per thread of a process: its name, run state and the kernel function it waits in, to
    tell a program that never got a request from one that is stuck handling it. */
juce::String threadsOf (pid_t pid);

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

/** Width of a line of text in the app's font. */
int textWidth (const juce::String& text, float size, bool bold);

// ---------------------------------------------------------------------------------------------
// The main view's geometry, in the view's own coordinates, from the numbers its layout code uses.

using View = quiapp::AppView::Layout;
using Head = quiapp::Header::Layout;
using Card = quiapp::ProductCard::Layout;

constexpr int viewWidth = View::width, viewHeight = View::height;

struct Geometry
{
    int listTop = View::headerHeight;
    int scrollbar = 0;
    int products = 0;

    int columns() const { return listWidth() >= View::twoColumnsFrom ? 2 : 1; }

    // The grid keeps the scroll bar's room whether or not the list scrolls.
    int listWidth() const { return viewWidth - scrollbar; }

    juce::Rectangle<int> card (int i) const
    {
        const int c = columns();
        const int w = (listWidth() - (c + 1) * View::cardMargin) / c;
        return { View::cardMargin + (i % c) * (w + View::cardMargin), listTop + View::cardMargin + (i / c) * View::cardPitch, w, View::cardHeight };
    }

    // The main button is right-aligned left of the "..." button and its gap, and at least its minimum wide.
    juce::Rectangle<int> buttonRow (int i) const
    {
        auto c = card (i);
        return { c.getX() + Card::sideMargin, c.getBottom() - Card::topMargin - Card::buttonRowHeight,
                 c.getWidth() - 2 * Card::sideMargin, Card::buttonRowHeight };
    }
    juce::Point<int> installButton (int i) const
    {
        const auto row = buttonRow (i);
        return { row.getRight() - Card::moreWidth - Card::buttonGap - Card::installMinWidth / 2, row.getCentreY() };
    }
    juce::Point<int> installFace (int i) const
    {
        const auto row = buttonRow (i);
        return { row.getRight() - Card::moreWidth - Card::buttonGap - Card::installMinWidth + 6, row.getY() + 10 };
    }
    // The main button as it is with a text that fits its minimum width ("Install").
    juce::Rectangle<int> installBounds (int i) const
    {
        const auto row = buttonRow (i);
        return { row.getRight() - Card::moreWidth - Card::buttonGap - Card::installMinWidth, row.getY(), Card::installMinWidth, row.getHeight() };
    }
    juce::Rectangle<int> busyLine (int i) const { return buttonRow (i).withWidth (150); }
    juce::Point<int> cardFace (int i) const
    {
        auto c = card (i);
        return { c.getX() + 10, c.getY() + 10 };
    }

    static juce::Rectangle<int> headerRow()
    {
        return { Head::sideMargin, Head::rowMargin, viewWidth - 2 * Head::sideMargin, Head::height - 2 * Head::rowMargin };
    }
    static juce::Rectangle<int> refreshBounds() { return headerRow().removeFromRight (Head::refreshWidth); }
    static juce::Point<int> refreshButton() { return refreshBounds().getCentre(); }
    static int accountButtonRight() { return headerRow().getRight() - Head::refreshWidth - Head::gap; }
    static juce::Point<int> accountButton() { return { accountButtonRight() - 20, headerRow().getCentreY() }; }
    static int accountButtonLeft (int textWidth) { return accountButtonRight() - std::max (Head::accountMinWidth, textWidth + Head::accountTextPadding); }

    // "Update all (<n>)" sits left of the account button (with its shortest text) and a gap.
    static juce::Rectangle<int> updateAllBounds (const juce::String& text)
    {
        const int right = accountButtonLeft (textWidth (quiapp::Header::logInText(), 15.0f, true)) - Head::gap;
        const int width = std::max (Head::updateAllMinWidth, textWidth (text, 15.0f, true) + Head::updateAllTextPadding);
        return { right - width, headerRow().getY(), width, headerRow().getHeight() };
    }

    static juce::Rectangle<int> statusText() { return { View::sideMargin, viewHeight - View::statusHeight + 1, viewWidth - 2 * View::sideMargin, View::statusHeight - 1 }; }
    static juce::Rectangle<int> progressBar()
    {
        return { viewWidth - View::sideMargin - View::progressWidth, viewHeight - View::statusHeight + View::progressRowMargin,
                 View::progressWidth, View::statusHeight - 2 * View::progressRowMargin };
    }

    // The login sheet (two fields) is centred in the view: panel (260, 183, 480, 314), second field at y 341.
    static juce::Point<int> passwordField() { return { 500, 362 }; }
    // In the panel's title row, over the gap between the two columns of cards.
    juce::Point<int> sheetPanel() const { return { card (0).getRight() + 9, 220 }; }
    juce::Point<int> outsideSheet() const { return cardFace (0) + juce::Point<int> (0, 90); }
};

} // namespace e2e
