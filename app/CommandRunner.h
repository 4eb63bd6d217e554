#pragma once

#include "app/CommandLine.h"

#include <juce_core/juce_core.h>

#include <ostream>

namespace quiapp
{
/** Where the command line prints, and what an install may use (a parameter for the tests' folders). */
struct CommandContext
{
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false, errIsTerminal = false;
    juce::File systemPluginFolder { "/usr/lib/vst3" };
};

/** Runs a command of the command line to its end without a window, a display or the app's single-
    instance lock, through the same catalogue, install and uninstall code as the window. Returns the
    exit code (see exitcode). Call it on the main thread before any other thread starts: it waits
    for SIGINT, SIGTERM and SIGHUP there, and ignores SIGPIPE (a failed write to out stops it). */
int runCommand (const CommandRequest& request, const CommandContext& context);
} // namespace quiapp
