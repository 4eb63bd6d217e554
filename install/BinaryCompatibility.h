#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** What a plug-in binary needs of the computer it runs on: its processor and the versions of
    the C and C++ libraries that the system provides. */
struct SystemLibraries
{
    juce::String machineName; // as uname names it, e.g. "x86_64"
    int elfMachine = 0; // the ELF header's e_machine for that processor; 0 when unknown
    juce::String glibcVersion; // e.g. "2.36"
    juce::StringArray cxxVersions; // the GLIBCXX_ and CXXABI_ versions libstdc++.so.6 defines
};

/** This computer's, worked out once: the processor from uname, the C library's version from the
    running C library, and the C++ versions from the libstdc++.so.6 the dynamic loader chose for
    this program (its file is read, nothing is loaded). */
const SystemLibraries& thisSystem();

/** Reads the ELF files below folder (known by their content; links are never followed, nothing
    is loaded or run) and returns why they cannot run on system, or an empty string when they
    can. A "<name>.vst3" bundle whose "Contents/<arch>-linux" folders hold binaries but none for
    this processor is refused, as is a binary for this processor that needs a newer C or C++
    library than the system has. Binaries for other processors are otherwise left alone. */
juce::String checkBinaries (const juce::File& folder, const SystemLibraries& system = thisSystem());
} // namespace quiapp
