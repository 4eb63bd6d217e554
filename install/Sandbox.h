#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Whether installers can run in the sandbox (bubblewrap) on this computer, and if not, why. */
struct SandboxStatus
{
    enum class Cause
    {
        available,
        notInstalled,
        namespacesOff,
        appArmorRestricted,
        failed
    };

    Cause cause = Cause::failed;
    juce::String text; // for the user: names the cause; empty when available
    juce::String program; // the bwrap that answered, when one was found on PATH

    bool isAvailable() const { return cause == Cause::available; }
};

/** What running an installer without the sandbox means, for the question that asks for it. */
constexpr const char* unsandboxedText = "Without it, the maker's installer runs with your whole home folder, the network and "
                                        "your desktop session within its reach.";

/** Where the unpacked package is seen, read-only, inside the sandbox. */
constexpr const char* sandboxPackagePath = "/package";

/** The sandbox's answer for this run: probed once, on first use, with a trivial sandboxed command
    (probeSandbox). Thread-safe. */
const SandboxStatus& sandboxStatus();

/** Runs the trivial sandboxed command now, with the bwrap found on PATH, and tells the cause of a
    failure from its exit and standard error. Blocking; sandboxStatus keeps the first answer. */
SandboxStatus probeSandbox();

/** The cause behind a bwrap that exited with exitCode and wrote errorText (exitCode 0: available). */
SandboxStatus sandboxStatusFrom (int exitCode, const juce::String& errorText);

/** What a script run in the sandbox sees of the computer. */
struct SandboxLayout
{
    juce::File stagingHome; // writable, and the script's HOME
    juce::File package; // the unpacked package folder (or a lone script), read-only at sandboxPackagePath
};

/** bwrap's arguments, up to and including "--", for running a package's installer: no network; its
    own process, IPC and UTS namespaces ended with the thread that started bwrap; a new session; an
    environment of HOME, PATH, USER, LANG and LC_* only; the system read-only, a private /tmp, an
    empty /run, /dev and /proc; the staging home as HOME (at the path of the user's home folder,
    which is not visible otherwise); the package read-only at sandboxPackagePath, and that as the
    working folder. */
juce::StringArray sandboxArguments (const SandboxLayout& layout);

/** The path HOME has inside the sandbox: the user's own home folder path when it can stand alone,
    otherwise the staging home's own path. */
juce::String sandboxHomePath (const juce::File& stagingHome);

/** bwrap's arguments, up to and including "--", for the app's own update: everything as it is and
    writable, but in a process namespace of its own that ends with the thread that started bwrap. */
juce::StringArray processNamespaceArguments();

/** The named program on PATH, or a null File. */
juce::File findOnPath (const juce::String& name);
} // namespace quiapp
