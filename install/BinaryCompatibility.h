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
    int elfClass = 0; // ELFCLASS32 or ELFCLASS64, as this program is built; 0 when unknown
    juce::String glibcVersion; // e.g. "2.36"
    juce::StringArray cxxVersions; // the GLIBCXX_ and CXXABI_ versions libstdc++.so.6 defines
};

/** This computer's, worked out once: the processor from uname, the C library's version from the
    running C library, and the C++ versions from the libstdc++.so.6 the dynamic loader chose for
    this program (its file is read, nothing is loaded). */
const SystemLibraries& thisSystem();

/** Reads the ELF files below folder (known by their content; a link is followed only to a file
    inside folder, nothing is loaded or run) and returns why they cannot run on system, or an
    empty string when they can. A binary is for here when both its processor and its class (32 or
    64 bit) are this program's. A plug-in with binaries but none for here is refused: a
    "<name>.vst3" bundle by its "Contents/<arch>-linux" folders, a "<name>.lv2" bundle by the
    binaries anywhere inside it and a "<name>.clap" by itself, where the bundles or files of one
    name count together (one copy per processor). So is a binary for here that needs a newer C or
    C++ library than the system has (weak needs aside). Binaries for other processors are
    otherwise left alone. The folder may be a package, a plug-in folder such as ~/.vst3, ~/.clap
    or ~/.lv2, or a bundle. Run as a pool job that is asked to stop, it ends with "Cancelled.". */
juce::String checkBinaries (const juce::File& folder, const SystemLibraries& system = thisSystem());
} // namespace quiapp
