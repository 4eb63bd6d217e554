#include "app/Application.h"
#include "app/CommandLine.h"

#include <iostream>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QuillaneApplication(); }

// The framework's own main, with the command line read first: an option is answered before any
// framework start-up, single-instance lock or window.
int main (int argc, char* argv[])
{
    const std::vector<std::string> args (argv + (argc > 0 ? 1 : 0), argv + juce::jmax (argc, 1));

    if (const auto answer = quiapp::readCommandLine (args, JUCE_APPLICATION_VERSION_STRING))
    {
        std::cout << answer->out << std::flush;
        std::cerr << answer->err << std::flush;
        return answer->exitCode;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
