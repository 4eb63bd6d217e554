/*
 * Checks that the data folder is worked out afresh from the current home, and that names accepted
 * by isPlainFileName stay directly inside the folder they are joined to.
 */
#include "app/DataFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST (DataFolder, FollowsHomeAtEveryCall)
{
    testsupport::TempHome first;
    EXPECT_EQ (quiapp::dataFolder(), first.dataFolder());

    // The first home is still alive here, so a path cached by the earlier call would show up as a
    // mismatch.
    testsupport::TempHome second;
    EXPECT_EQ (quiapp::dataFolder(), second.dataFolder());
}

TEST (DataFolder, PlainFileNamesStayInTheirFolder)
{
    struct Case
    {
        const char* name;
        bool plain;
    };

    // Only exact "." and ".." are refused, so "..hidden" passes, and a tilde matters only in first
    // place.
    const Case cases[] = {
        { "aurora-synth", true },
        { "glass verb.txt", true },
        { "..hidden", true },
        { "a~b", true },
        { "", false },
        { ".", false },
        { "..", false },
        { "~root", false },
        { "a/b", false },
        { "../x", false },
        { "/etc", false },
        { "a\\b", false },
    };

    testsupport::TempHome home;
    const auto folder = quiapp::dataFolder().getChildFile ("Installed");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (quiapp::isPlainFileName (c.name), c.plain);

        // Every name the rule lets through names a file directly inside the folder.
        if (quiapp::isPlainFileName (c.name))
        {
            EXPECT_EQ (folder.getChildFile (c.name).getParentDirectory(), folder);
        }
    }
}
} // namespace
