#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/CommandRunner.h"

#include <iostream>
#include <unistd.h>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QuillaneApplication(); }

// The framework's own main, with the command line read first: an option or a command is answered
// before any framework start-up, single-instance lock or window.
int main (int argc, char* argv[])
{
    const std::vector<std::string> args (argv + (argc > 0 ? 1 : 0), argv + juce::jmax (argc, 1));
    const auto commandLine = quiapp::readCommandLine (args, JUCE_APPLICATION_VERSION_STRING);

    if (const auto* answer = std::get_if<quiapp::CommandLineAnswer> (&commandLine))
    {
        std::cout << answer->out << std::flush;
        std::cerr << answer->err << std::flush;
        return answer->exitCode;
    }

    if (const auto* request = std::get_if<quiapp::CommandRequest> (&commandLine))
        return quiapp::runCommand (*request, { std::cout, std::cerr, isatty (STDERR_FILENO) == 1 });

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
