#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/CommandRunner.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QuillaneApplication(); }

namespace
{
// A standard descriptor that came closed is opened on /dev/null, so that no file of the app (the
// lock, a cache's temporary file) ever takes its number and receives what is printed. Returns
// whether standard output was one of them.
bool openClosedStandardDescriptors()
{
    bool outputClosed = false;

    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;

        // The lowest free number is this one, as every lower one is open.
        ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        outputClosed = outputClosed || fd == STDOUT_FILENO;
    }

    return outputClosed;
}
} // namespace

// The framework's own main, with the command line read first: an option or a command is answered
// before any framework start-up, single-instance lock or window.
int main (int argc, char* argv[])
{
    // Results written to a closed standard output are lost, as to a closed pipe: a failed write.
    if (openClosedStandardDescriptors())
        std::cout.setstate (std::ios::badbit);

    const std::vector<std::string> args (argv + (argc > 0 ? 1 : 0), argv + juce::jmax (argc, 1));
    const auto commandLine = quiapp::readCommandLine (args, JUCE_APPLICATION_VERSION_STRING);

    if (const auto* answer = std::get_if<quiapp::CommandLineAnswer> (&commandLine))
    {
        std::cout << answer->out << std::flush;
        std::cerr << answer->err << std::flush;
        return answer->exitCode;
    }

    if (const auto* request = std::get_if<quiapp::CommandRequest> (&commandLine))
        return quiapp::runCommand (*request, { std::cout, std::cerr, isatty (STDOUT_FILENO) == 1, isatty (STDERR_FILENO) == 1 });

    // Over ssh without X forwarding the window could never appear.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
    {
        std::cerr << "No display: use a command, for example 'quillane-audio list'; see --help.\n"
                  << std::flush;
        return quiapp::exitcode::usage;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
