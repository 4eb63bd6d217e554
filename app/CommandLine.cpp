#include "app/CommandLine.h"

#include <algorithm>

namespace quiapp
{
namespace
{
    std::string usage()
    {
        return "Usage: quillane-audio\n"
               "  or:  quillane-audio list [--installed | --updates] [--json]\n"
               "  or:  quillane-audio install ID... [--no-sandbox] [--json]\n"
               "  or:  quillane-audio update --all [--no-sandbox] [--json]\n"
               "  or:  quillane-audio uninstall ID... [--json]\n"
               "Installs and updates Quillane Audio plug-ins. Without a command it opens the app's window\n"
               "(or raises it when the app already runs); a command does its job without a window, in\n"
               "turn with the window's installs.\n"
               "\n"
               "Commands:\n"
               "  list             the store's plug-ins, one a line: id, name, offered version,\n"
               "                   installed version (- for none) and state (install, update,\n"
               "                   installed)\n"
               "  install ID...    install or update each named plug-in in turn\n"
               "  update --all     update every installed plug-in that has an update\n"
               "  uninstall ID...  remove each named plug-in from ~/.vst3\n"
               "\n"
               "Options:\n"
               "  --installed      list: only installed plug-ins\n"
               "  --updates        list: only installed plug-ins with an update\n"
               "  --all            update: every plug-in with an update\n"
               "  --no-sandbox     install, update: where the installer sandbox (bubblewrap) cannot\n"
               "                   run, run installers without it instead of refusing; where it\n"
               "                   can, they still run in it\n"
               "  --json           one JSON object per line on standard output, each with \"v\": 1\n"
               "  --help           show this help and exit\n"
               "  --version        show the version and exit\n"
               "\n"
               "Exit status:\n"
               "  0    everything asked for was done\n"
               "  1    something failed (the rest still ran), or the installer sandbox cannot\n"
               "       run and --no-sandbox was not given\n"
               "  2    usage error\n"
               "  3    the store could not be reached and nothing was cached\n"
               "  130  stopped by Ctrl+C (SIGINT) or SIGTERM\n";
    }

    CommandLineAnswer mistake (const std::string& problem)
    {
        return { exitcode::usage, {}, "quillane-audio: " + problem + "\n" + usage() };
    }

    bool isOption (const std::string& arg)
    {
        return arg.rfind ("-", 0) == 0;
    }

    CommandLine readRequest (const std::vector<std::string>& args)
    {
        CommandRequest request;
        const auto& command = args[0];

        if (command == "list")
            request.verb = CommandRequest::Verb::list;
        else if (command == "install")
            request.verb = CommandRequest::Verb::install;
        else if (command == "update")
            request.verb = CommandRequest::Verb::updateAll;
        else if (command == "uninstall")
            request.verb = CommandRequest::Verb::uninstall;
        else
            return mistake ("unknown command '" + command + "'");

        bool all = false;

        for (size_t i = 1; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            const auto takesIds = request.verb == CommandRequest::Verb::install || request.verb == CommandRequest::Verb::uninstall;

            if (arg == "--json")
                request.json = true;
            else if (request.verb == CommandRequest::Verb::list && (arg == "--installed" || arg == "--updates"))
            {
                const auto filter = arg == "--installed" ? CommandRequest::Filter::installed : CommandRequest::Filter::updates;

                if (request.filter != CommandRequest::Filter::all && request.filter != filter)
                    return mistake ("list takes --installed or --updates, not both");

                request.filter = filter;
            }
            else if (request.verb == CommandRequest::Verb::updateAll && arg == "--all")
                all = true;
            else if ((request.verb == CommandRequest::Verb::install || request.verb == CommandRequest::Verb::updateAll) && arg == "--no-sandbox")
                request.noSandbox = true;
            else if (isOption (arg))
                return mistake ("unknown option '" + arg + "' for " + command);
            else if (! takesIds)
                return mistake ("unexpected argument '" + arg + "' for " + command);
            else if (std::find (request.ids.begin(), request.ids.end(), arg) == request.ids.end())
                request.ids.push_back (arg);
        }

        if (request.verb == CommandRequest::Verb::updateAll && ! all)
            return mistake ("update needs --all (to update one plug-in: install ID)");

        if ((request.verb == CommandRequest::Verb::install || request.verb == CommandRequest::Verb::uninstall) && request.ids.empty())
            return mistake (command + " needs at least one plug-in id (see: quillane-audio list)");

        return request;
    }
} // namespace

CommandLine readCommandLine (const std::vector<std::string>& args, const std::string& version)
{
    if (args.empty())
        return OpenWindow {};

    if (isOption (args[0]))
    {
        // One option at a time: anything else is a mistake worth saying so about.
        for (const auto& arg : args)
            if (arg != "--help" && arg != "--version")
                return mistake ((isOption (arg) ? "unknown option '" : "unexpected argument '") + arg + "'");

        if (args.size() > 1)
            return mistake ("give one option at a time");

        if (args[0] == "--version")
            return CommandLineAnswer { exitcode::done, "Quillane Audio app " + version + "\n", {} };

        return CommandLineAnswer { exitcode::done, usage(), {} };
    }

    // A command with --help asks for the help.
    if (std::find (args.begin(), args.end(), "--help") != args.end())
        return CommandLineAnswer { exitcode::done, usage(), {} };

    return readRequest (args);
}
} // namespace quiapp
