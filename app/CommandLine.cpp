#include "app/CommandLine.h"

namespace quiapp
{
namespace
{
    std::string usage()
    {
        return "Usage: quillane-audio [OPTION]\n"
               "Installs and updates Quillane Audio plug-ins. Without an option it opens the app's window\n"
               "(or raises it when the app already runs).\n"
               "\n"
               "  --help       show this help and exit\n"
               "  --version    show the version and exit\n";
    }
} // namespace

std::optional<CommandLineAnswer> readCommandLine (const std::vector<std::string>& args, const std::string& version)
{
    if (args.empty())
        return std::nullopt;

    // One option at a time: anything else is a mistake worth saying so about.
    if (args.size() == 1 && args[0] == "--version")
        return CommandLineAnswer { 0, "Quillane Audio app " + version + "\n", {} };

    if (args.size() == 1 && args[0] == "--help")
        return CommandLineAnswer { 0, usage(), {} };

    std::string problem;

    for (const auto& arg : args)
    {
        if (arg != "--help" && arg != "--version")
        {
            problem = arg.rfind ("-", 0) == 0 ? "unknown option '" + arg + "'" : "unexpected argument '" + arg + "'";
            break;
        }
    }

    if (problem.empty())
        problem = "give one option at a time";

    return CommandLineAnswer { 2, {}, "quillane-audio: " + problem + "\n" + usage() };
}
} // namespace quiapp
