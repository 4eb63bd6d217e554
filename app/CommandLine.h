#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quiapp
{
/** What to print and the exit code, when the command line is answered at once (--help, --version,
    a usage error). */
struct CommandLineAnswer
{
    int exitCode = 0;
    std::string out, err; // what to print on standard output and standard error
};

/** A job for the command line: list, install, update --all or uninstall. */
struct CommandRequest
{
    enum class Verb
    {
        list,
        install,
        updateAll,
        uninstall
    };

    enum class Filter
    {
        all,
        installed,
        updates
    };

    Verb verb = Verb::list;
    Filter filter = Filter::all; // list only
    bool json = false;
    bool reinstall = false; // install: also a plug-in that is already at the offered version
    bool noSandbox = false; // install and update: go on without the sandbox where it cannot run
    std::vector<std::string> ids; // install and uninstall: each once, in the order given
};

/** The window: no arguments. */
struct OpenWindow
{
};

using CommandLine = std::variant<OpenWindow, CommandLineAnswer, CommandRequest>;

/** The exit codes of the command line. */
namespace exitcode
{
    constexpr int done = 0, failed = 1, usage = 2, storeUnreachable = 3, stopped = 130;
}

/** Reads the program's arguments (without the program name). Runs before the framework starts: it
    opens no window, takes no lock and touches no file. */
CommandLine readCommandLine (const std::vector<std::string>& args, const std::string& version);
} // namespace quiapp
