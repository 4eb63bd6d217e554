/*
 * Checks that launchWhenGone() holds the new program back while the old process lives, then runs
 * it under the process id it returned. A sleeping child plays the old copy, and a script that
 * writes its own pid to a marker file plays the new one.
 */
#include "app/Restart.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

TEST (Restart, TheNewProgramStartsOnlyOnceTheOldOneHasEnded)
{
    testsupport::TempHome home;
    const auto marker = home.home().getChildFile ("started");
    const auto program = home.home().getChildFile ("new version");
    ASSERT_TRUE (program.replaceWithText ("#!/bin/sh\necho \"$$\" > '" + marker.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (program.setExecutePermission (true));

    // The old copy: a process that runs until the test ends it.
    const auto old = fork();
    ASSERT_GE (old, 0);

    if (old == 0)
    {
        // On success this never returns; _exit() keeps a failed child from running on as a second
        // copy of the tests.
        execlp ("sleep", "sleep", "60", static_cast<char*> (nullptr));
        _exit (127);
    }

    const auto shell = quiapp::launchWhenGone (old, program);
    ASSERT_GT (shell, 0);

    testsupport::pump (500);
    EXPECT_FALSE (marker.exists()) << "started while the old copy still ran";

    kill (old, SIGTERM);
    // Until it is reaped, a killed child remains as a zombie that still holds its pid.
    waitpid (old, nullptr, 0);

    EXPECT_TRUE (testsupport::pumpUntil ([&] { return marker.existsAsFile() && marker.loadFileAsString().trim().isNotEmpty(); }, 10000))
        << "the new version did not start";

    // It ran in the shell's place.
    EXPECT_EQ (marker.loadFileAsString().trim().getIntValue(), shell);
    waitpid (shell, nullptr, 0);
}
