/*
 * Turns the argument list into one of three answers: open the window, print a text and exit with a
 * code, or carry out a request. readCommandLine takes out --json and the first "--", marks each
 * remaining word as option or plain, settles help and version, and leaves the rest to readRequest,
 * which checks the words against the command. The first mistake found ends the reading, so a
 * request that comes back has passed all the checks here. Nothing is printed: the texts travel in
 * the answer.
 */
#include "app/CommandLine.h"

#include <algorithm>

namespace quiapp
{
namespace
{
    // The options, commands and exit codes described here repeat what readRequest accepts and what
    // exitcode defines, so a change there needs one here.
    std::string usage()
    {
        return "Usage: quillane-audio\n"
               "  or:  quillane-audio list [--installed | --updates] [--json]\n"
               "  or:  quillane-audio install [--reinstall] ID... [--no-sandbox] [--json]\n"
               "  or:  quillane-audio update --all [--no-sandbox] [--json]\n"
               "  or:  quillane-audio uninstall ID... [--json]\n"
               "Installs and updates Quillane Audio plug-ins. Without a command it opens the app's window\n"
               "(or raises it when the app already runs); a command does its job without a window, in\n"
               "turn with the window's installs.\n"
               "\n"
               "Commands:\n"
               "  list             the store's plug-ins, one a line: id, name, offered version,\n"
               "                   installed version (- for none) and state (install, update,\n"
               "                   installed); on a terminal with a header and aligned columns,\n"
               "                   otherwise separated by tabs\n"
               "  install ID...    install or update each named plug-in in turn; one already at\n"
               "                   the offered version is left as it is\n"
               "  update --all     update every installed plug-in that has an update\n"
               "  uninstall ID...  remove each named plug-in from ~/.vst3\n"
               "\n"
               "Options:\n"
               "  --installed      list: only installed plug-ins\n"
               "  --updates        list: only installed plug-ins with an update\n"
               "  --all            update: every plug-in with an update\n"
               "  --reinstall      install: install again even when already up to date\n"
               "  --no-sandbox     install, update: where the installer sandbox (bubblewrap) cannot\n"
               "                   run, run installers without it instead of refusing; where it\n"
               "                   can, they still run in it\n"
               "  --json           every message as one JSON object per line on standard output,\n"
               "                   each with \"v\": 1 (types product, progress, result, waiting,\n"
               "                   note, error and summary)\n"
               "  --               the arguments after it are plug-in ids, even when they begin\n"
               "                   with -\n"
               "  -h, --help       show this help and exit\n"
               "  --version        show the version and exit\n"
               "\n"
               "Messages:\n"
               "  A plug-in already at the offered version, even when another command updated it\n"
               "  while this one waited for its turn, is reported as already up to date and not\n"
               "  downloaded again. Text from the store or an installer is printed with control\n"
               "  characters as visible escapes (\\t, \\x1b). Standard error carries the notes,\n"
               "  errors and a summary as the last line, such as \"1 stopped, 1 not started\".\n"
               "\n"
               "Exit status:\n"
               "  0    everything asked for was done (or already was)\n"
               "  1    something failed (the rest still ran), the installer sandbox cannot run\n"
               "       and --no-sandbox was not given, or standard output could not be written\n"
               "       (the running job is then stopped as by a signal)\n"
               "  2    usage error, no display for the window, or run as root for another user's\n"
               "       home folder (use the command as that user, not with sudo)\n"
               "  3    the store could not be reached and nothing was cached\n"
               "  130  stopped by Ctrl+C (SIGINT), SIGTERM or SIGHUP\n";
    }

    // The text goes to standard error and standard output stays empty, so a script reading the
    // output gets no stray line. It is plain text even when --json was given.
    CommandLineAnswer mistake (const std::string& problem)
    {
        return { exitcode::usage, {}, "quillane-audio: " + problem + "\nTry 'quillane-audio --help' for more information.\n" };
    }

    // One argument, and whether it may be an option: none after "--" is.
    struct Word
    {
        // The text alone cannot tell what a word is once "--" has been dropped: in "install --
        // --all" the word --all is an id. That is why the answer is stored beside it.
        std::string text;
        bool option;
    };

    bool isHelp (const std::string& arg)
    {
        return arg == "--help" || arg == "-h";
    }

    // Expects the words after the command, with --json and the first "--" already taken out.
    CommandLine readRequest (const std::string& command, const std::vector<Word>& words, bool json)
    {
        CommandRequest request;
        request.json = json;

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
        // Decides what a plain word means below: an id for these two verbs, a mistake for list and
        // update.
        const auto takesIds = request.verb == CommandRequest::Verb::install || request.verb == CommandRequest::Verb::uninstall;

        // Each option is tested together with its verb, so one that belongs to another command
        // falls through to the unknown option branch, as --all does for list. An id given twice is
        // kept once, at its first place: "install a b a" yields a, b.
        for (const auto& [arg, option] : words)
        {
            if (option && request.verb == CommandRequest::Verb::list && (arg == "--installed" || arg == "--updates"))
            {
                const auto filter = arg == "--installed" ? CommandRequest::Filter::installed : CommandRequest::Filter::updates;

                // Filter::all stands for "none chosen yet". Repeating the same filter is accepted;
                // only a different second one is a mistake.
                if (request.filter != CommandRequest::Filter::all && request.filter != filter)
                    return mistake ("list takes --installed or --updates, not both");

                request.filter = filter;
            }
            else if (option && request.verb == CommandRequest::Verb::updateAll && arg == "--all")
                all = true;
            else if (option && request.verb == CommandRequest::Verb::install && arg == "--reinstall")
                request.reinstall = true;
            else if (option && (request.verb == CommandRequest::Verb::install || request.verb == CommandRequest::Verb::updateAll) && arg == "--no-sandbox")
                request.noSandbox = true;
            else if (option)
                return mistake ("unknown option '" + arg + "' for " + command);
            else if (! takesIds)
                return mistake ("unexpected argument '" + arg + "' for " + command);
            else if (std::find (request.ids.begin(), request.ids.end(), arg) == request.ids.end())
                request.ids.push_back (arg);
        }

        // Reached by a bare "update"; "update ID" has already failed in the loop as an unexpected
        // argument.
        if (request.verb == CommandRequest::Verb::updateAll && ! all)
            return mistake ("update needs --all (to update one plug-in: install ID)");

        // Can only be judged after the loop, as ids and options may be mixed. "uninstall --" ends
        // here too, since the dashes are gone by now.
        if (takesIds && request.ids.empty())
            return mistake (command + " needs at least one plug-in id (see: quillane-audio list)");

        return request;
    }
} // namespace

CommandLine readCommandLine (const std::vector<std::string>& args, const std::string& version)
{
    // Only a wholly empty list opens the window; a lone "--json" or "--" is a mistake further
    // down.
    if (args.empty())
        return OpenWindow {};

    // --json may stand anywhere before "--"; what remains is read in order.
    std::vector<Word> words;
    bool json = false, optionsEnded = false;

    for (const auto& arg : args)
    {
        // Only the first "--" is a separator. A second one is kept as a plain word, so "install --
        // --" asks for the id "--". A single "-" is too short to be an option and is plain as
        // well.
        if (! optionsEnded && arg == "--")
            optionsEnded = true;
        else if (! optionsEnded && arg == "--json")
            json = true;
        else
            words.push_back ({ arg, ! optionsEnded && arg.size() > 1 && arg[0] == '-' });
    }

    // There were arguments, yet no word is left: only --json, "--" or both were given. With both,
    // the message about --json is the one shown.
    if (words.empty())
        return mistake (json ? "--json needs a command, for example 'quillane-audio list --json'" : "no command after '--'");

    // A reference into words, so the vector must not grow from here on.
    const auto& first = words.front();

    // The option mark matters here: "-- --version" does not ask for the version but goes on to be
    // read as a command of that name, which is unknown.
    if (first.option && (isHelp (first.text) || first.text == "--version"))
    {
        // One option at a time: anything else is a mistake worth saying so about.
        for (const auto& [arg, option] : words)
            if (! option || (! isHelp (arg) && arg != "--version"))
                return mistake ((option ? "unknown option '" : "unexpected argument '") + arg + "'");

        // The loop let only help and version options through, so what is refused here is a pair
        // such as "--help --version" or "-h -h".
        if (words.size() > 1)
            return mistake ("give one option at a time");

        if (first.text == "--version")
            return CommandLineAnswer { exitcode::done, "Quillane Audio app " + version + "\n", {} };

        return CommandLineAnswer { exitcode::done, usage(), {} };
    }

    // Apart from --json, options come after the command: "--installed list" is refused here.
    if (first.option)
        return mistake ("unknown option '" + first.text + "'");

    // A command with --help asks for the help.
    for (const auto& [arg, option] : words)
        if (option && isHelp (arg))
            return CommandLineAnswer { exitcode::done, usage(), {} };

    // Comes after the search for --help, so "install --bogus --help" shows the help instead of
    // complaining about --bogus. words is not empty at this point, so begin() + 1 is valid.
    return readRequest (first.text, { words.begin() + 1, words.end() }, json);
}
} // namespace quiapp
