#include "app/Restart.h"

#include <spawn.h>

#include <string>
#include <vector>

extern char** environ;

namespace quiapp
{
pid_t launchWhenGone (pid_t pid, const juce::File& program)
{
    // $0 is the program and $1 the process to wait for; kill -0 only asks whether it still exists.
    const std::string script = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"";
    std::vector<std::string> args { "/bin/sh", "-c", script, program.getFullPathName().toStdString(), std::to_string (pid) };
    std::vector<char*> argv;

    for (auto& arg : args)
        argv.push_back (arg.data());

    argv.push_back (nullptr);

    // A session of its own, so that nothing sent to this app's session ends it too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    pid_t shell = -1;
    const auto result = posix_spawn (&shell, "/bin/sh", nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);

    return result == 0 ? shell : -1;
}
} // namespace quiapp
