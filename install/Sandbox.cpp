#include "install/Sandbox.h"
#include "app/ChildCommand.h"

#include <cstdlib>
#include <unistd.h>

extern char** environ;

namespace quiapp
{
namespace
{
    // What an installer may read of the system. Merged-/usr systems make some of these links,
    // which are made again as links inside.
    const char* const systemFolders[] = { "/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32" };

    // Mounted fresh inside, so never a home folder of their own.
    const char* const sandboxFolders[] = { "/tmp", "/run", "/dev", "/proc", sandboxPackagePath };

    const char* const unavailable = "The installer sandbox (bubblewrap) cannot run: ";

    bool isWithin (const juce::String& path, const juce::String& folder)
    {
        return path == folder || path.startsWith (folder + "/");
    }

    // A home folder that is, or holds, a folder the sandbox mounts would hide or be hidden by it.
    bool canStandAlone (const juce::String& home)
    {
        if (! home.startsWithChar ('/') || home == "/" || home.contains ("/../") || home.endsWith ("/.."))
            return false;

        for (const auto* folder : systemFolders)
            if (isWithin (folder, home))
                return false;

        for (const auto* folder : sandboxFolders)
            if (isWithin (folder, home) || (isWithin (home, folder) && juce::String (folder) != "/tmp" && juce::String (folder) != "/run"))
                return false;

        return true;
    }

    void addEnvironment (juce::StringArray& args, const juce::String& home)
    {
        args.add ("--clearenv");
        args.addArray ({ "--setenv", "HOME", home });

        const auto* path = std::getenv ("PATH");
        args.addArray ({ "--setenv", "PATH", path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin" });

        for (auto** entry = environ; *entry != nullptr; ++entry)
        {
            const juce::String variable { juce::CharPointer_UTF8 (*entry) };
            const auto name = variable.upToFirstOccurrenceOf ("=", false, false);

            if (name == "USER" || name == "LANG" || name.startsWith ("LC_"))
                args.addArray ({ "--setenv", name, variable.fromFirstOccurrenceOf ("=", false, false) });
        }
    }

    // The namespaces, the environment and the read-only system every sandboxed run has.
    juce::StringArray commonArguments (const juce::String& home)
    {
        // Root keeps every capability in bwrap unless told otherwise, and could remount the system
        // writable from inside.
        juce::StringArray args { "--unshare-net", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent",
                                 "--new-session", "--cap-drop", "ALL" };
        addEnvironment (args, home);

        for (const auto* folder : systemFolders)
        {
            const juce::File file (folder);

            if (file.isSymbolicLink())
                args.addArray ({ "--symlink", file.getNativeLinkedTarget(), folder });
            else if (file.isDirectory())
                args.addArray ({ "--ro-bind", folder, folder });
        }

        args.addArray ({ "--tmpfs", "/tmp", "--tmpfs", "/run", "--dev", "/dev", "--proc", "/proc" });
        return args;
    }

    juce::String firstLines (const juce::String& text)
    {
        juce::StringArray lines;
        lines.addLines (text.trim());
        lines.removeEmptyStrings();

        while (lines.size() > 3)
            lines.remove (3);

        return lines.joinIntoString (" ");
    }
} // namespace

juce::File findOnPath (const juce::String& name)
{
    const auto* path = std::getenv ("PATH");

    if (path == nullptr)
        return {};

    for (const auto& folder : juce::StringArray::fromTokens (juce::String (juce::CharPointer_UTF8 (path)), ":", {}))
    {
        // An empty entry means the working folder, which is no place to take a program from.
        if (! folder.startsWithChar ('/'))
            continue;

        const auto candidate = juce::File (folder).getChildFile (name);

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

juce::String sandboxHomePath (const juce::File& stagingHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    // Scripts that find the home folder by the user's record rather than HOME land in the stage too.
    return canStandAlone (home) ? home : stagingHome.getFullPathName();
}

juce::StringArray sandboxArguments (const SandboxLayout& layout)
{
    const auto home = sandboxHomePath (layout.stagingHome);
    auto args = commonArguments (home);

    // The staging home is mounted over the path of the real one, whose content is then never seen.
    args.addArray ({ "--bind", layout.stagingHome.getFullPathName(), home });

    // A lone script keeps its name inside.
    const auto inside = layout.package.isDirectory() ? juce::String (sandboxPackagePath)
                                                     : juce::String (sandboxPackagePath) + "/" + layout.package.getFileName();
    args.addArray ({ "--ro-bind", layout.package.getFullPathName(), inside, "--chdir", sandboxPackagePath, "--" });
    return args;
}

juce::StringArray processNamespaceArguments()
{
    // Devices too: a bind alone would make /dev/null unusable.
    return { "--dev-bind", "/", "/", "--unshare-pid", "--die-with-parent", "--" };
}

SandboxStatus sandboxStatusFrom (int exitCode, const juce::String& errorText)
{
    SandboxStatus status;

    if (exitCode == 0)
    {
        status.cause = SandboxStatus::Cause::available;
        return status;
    }

    // Ubuntu lets the namespace be made and then AppArmor refuses what bwrap does in it.
    if (errorText.contains ("setting up uid map: Permission denied")
        || (errorText.contains ("RTM_NEWADDR") && errorText.contains ("Operation not permitted")))
    {
        status.cause = SandboxStatus::Cause::appArmorRestricted;
        status.text = juce::String (unavailable)
                      + "AppArmor restricts unprivileged user namespaces on this system (kernel.apparmor_restrict_unprivileged_userns).";
    }
    else if (errorText.contains ("new namespace") || errorText.containsIgnoreCase ("user namespaces"))
    {
        status.cause = SandboxStatus::Cause::namespacesOff;
        status.text = juce::String (unavailable) + "user namespaces are switched off on this system (" + firstLines (errorText) + ").";
    }
    else
    {
        status.cause = SandboxStatus::Cause::failed;
        status.text = juce::String (unavailable) + "bwrap failed (exit " + juce::String (exitCode) + ")"
                      + (errorText.trim().isEmpty() ? juce::String (".") : ": " + firstLines (errorText));
    }

    return status;
}

SandboxStatus probeSandbox()
{
    const auto bwrap = findOnPath ("bwrap");

    if (bwrap == juce::File())
    {
        SandboxStatus status;
        status.cause = SandboxStatus::Cause::notInstalled;
        status.text = juce::String (unavailable) + "bwrap is not installed (Debian package bubblewrap).";
        return status;
    }

    // The same namespaces and mounts an installer gets, around a command that only ends.
    juce::StringArray command { bwrap.getFullPathName() };
    command.addArray (commonArguments ("/"));
    command.addArray ({ "--", "/bin/sh", "-c", "exit 0" });

    // Output ends with the process, or with its descriptors handed on: a busy machine is slow,
    // but a sandbox that starts and never ends is no sandbox to run installers in.
    const auto run = runChildCommand (command, 60000, true);
    auto status = ! run.started    ? sandboxStatusFrom (-1, "could not be started")
                  : ! run.finished ? sandboxStatusFrom (-1, "did not end")
                                   : sandboxStatusFrom (run.exitCode, run.output);

    status.program = bwrap.getFullPathName();
    return status;
}

const SandboxStatus& sandboxStatus()
{
    static const SandboxStatus status = probeSandbox();
    return status;
}
} // namespace quiapp
