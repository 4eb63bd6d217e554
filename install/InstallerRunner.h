#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** Runs a package's installer with /bin/sh: the "install.sh" inside a zip package (unpacked into
    the package's "-unpacked" folder in workFolder), or the package itself. A package is a zip when
    its name ends in ".zip" or its content starts like one. Returns an empty string on success,
    otherwise a message.

    The script runs in a session of its own without a terminal, with /dev/null as its input and
    none of the app's other descriptors; its output is collected. It may run as long as it needs,
    but once it has closed its output it gets waitMs more before its process group is ended. When
    the pool job running this is asked to stop, the group is ended at once and the result is
    "Cancelled.". */
juce::String runInstaller (const juce::File& package, const juce::File& workFolder, int waitMs = 120000);

/** The same with the unpack folder named by the caller: unpackPackage, then runScript. */
juce::String runPackage (const juce::File& package, const juce::File& unpackFolder, int waitMs = 120000);

/** A package made ready to run: the script to run, or the error that stopped it. */
struct UnpackedPackage
{
    juce::File script;
    juce::String error;
};

/** Unpacks a zip package into unpackFolder and finds its "install.sh"; a package that is no zip
    is its own script. Nothing runs yet. */
UnpackedPackage unpackPackage (const juce::File& package, const juce::File& unpackFolder);

/** Runs an installer script with /bin/sh as runInstaller describes. started (may be empty) is
    called with the installer's process group (also its session) once it exists and before the
    script runs; the script starts only after it returns true. False ends the group unrun, and the
    result is "Could not run the installer.". */
juce::String runScript (const juce::File& script, int waitMs = 120000, const std::function<bool (int group)>& started = {});

/** Where an installer's files go: HOME is the staging home, and the script runs in the sandbox
    unless told otherwise. */
struct InstallerHome
{
    juce::File stagingHome;
    bool sandboxed = true;
};

/** Runs an installer script as runScript does, with HOME set to home.stagingHome. Sandboxed, it runs
    under bwrap (see sandboxArguments): packageFolder (the unpacked package holding the script) is
    seen read-only at sandboxPackagePath and is the working folder, a script outside it is seen there
    alone, nothing it starts outlives it, and started gets bwrap's process (also its group). When the
    sandbox cannot run, the result is the sandboxStatus text and nothing runs. Unsandboxed, only HOME
    differs from runScript, whose group and session rule stands. */
juce::String runScriptIn (const juce::File& script, const juce::File& packageFolder, const InstallerHome& home,
                          int waitMs = 120000, const std::function<bool (int group)>& started = {});

/** Runs an installer script as runScript does, with the whole file system as it is, but in a process
    namespace of its own that ends with it, so that nothing it starts outlives it. Without a working
    sandbox, exactly runScript. For the app's own update, which must replace the app. */
juce::String runScriptContained (const juce::File& script, int waitMs = 120000, const std::function<bool (int group)>& started = {});

/** The shallowest "install.sh" below folder (among equals the first by relative path, compared
    byte by byte), without walking into linked folders; only a regular file counts, never a link.
    A null File if none. */
juce::File findInstallScript (const juce::File& folder);

/** True when the file starts with a zip archive's signature (an empty archive's included). */
bool looksLikeZip (const juce::File& file);
} // namespace quiapp
