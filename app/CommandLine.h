#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quiapp
{
/** What the command line asks for when it asks for something other than the window. */
struct CommandLineAnswer
{
    int exitCode = 0;
    std::string out, err; // what to print on standard output and standard error
};

/** Reads the program's arguments (without the program name). Nothing when the app should start as
    usual; otherwise what to print and the exit code. Runs before the framework starts: it opens no
    window, takes no lock and touches no file. */
std::optional<CommandLineAnswer> readCommandLine (const std::vector<std::string>& args, const std::string& version);
} // namespace quiapp
