#include "install/PackageUnpacker.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using installtest::modeOf;
using installtest::writeFile;
using installtest::writeZip;
using installtest::ZipItem;

namespace
{
class Unpacker : public testing::Test
{
protected:
    testsupport::TempHome home;
    juce::File zip = home.home().getChildFile ("pkg.zip");
    juce::File target = home.home().getChildFile ("work/pkg-unpacked");
    juce::File outside = home.home().getChildFile ("outside");
    mode_t previousMask = ::umask (022);

    void SetUp() override { outside.createDirectory(); }
    void TearDown() override { ::umask (previousMask); }
};

ZipItem link (const char* name, const juce::String& to)
{
    return { name, to.toStdString(), 0120777 };
}
} // namespace

TEST_F (Unpacker, MakesScriptsAndProgramsExecutableByTheNamingRules)
{
    // A package as Info-ZIP makes it, every file with mode 644.
    const auto source = home.home().getChildFile ("source");
    const char* executable[] = { "install.sh", "Setup.SH", "bin/tool", "Contents/MacOS/Synth.dylib", "Standalone/Synth.AppImage" };
    const char* plain[] = { "Synth.vst3/Contents/x86_64-linux/Synth.so", ".config", "docs/readme.txt", "MacOS.d/x.txt" };

    for (auto* name : executable)
        writeFile (source.getChildFile (name), "x");

    for (auto* name : plain)
        writeFile (source.getChildFile (name), "x");

    juce::ChildProcess zipper;
    ASSERT_TRUE (zipper.start (juce::StringArray { "/bin/sh", "-c", "cd \"$0\" && zip -q -r \"$1\" .",
                                                   source.getFullPathName(), zip.getFullPathName() }));
    zipper.waitForProcessToFinish (10000);
    ASSERT_TRUE (zip.existsAsFile());

    EXPECT_EQ (quiapp::unzip (zip, target), "");

    for (auto* name : executable)
        EXPECT_EQ (modeOf (target.getChildFile (name)), 0755) << name;

    for (auto* name : plain)
        EXPECT_EQ (modeOf (target.getChildFile (name)), 0644) << name;
}

TEST_F (Unpacker, BackslashNamesBecomeFolders)
{
    writeZip (zip, { { "dir\\tool.sh", "echo hi\n" } });

    EXPECT_EQ (quiapp::unzip (zip, target), "");
    EXPECT_EQ (modeOf (target.getChildFile ("dir/tool.sh")), 0755);
}

TEST_F (Unpacker, EntriesOutsideTheTargetStopTheUnpacking)
{
    const auto absolute = outside.getChildFile ("abs.sh").getFullPathName();

    const std::pair<juce::String, juce::String> cases[] = {
        { "../evil.sh", "Could not unpack: Entry ../evil.sh is outside the target directory" },
        { "..\\evil.sh", "Could not unpack: Entry ../evil.sh is outside the target directory" },
        { absolute, "Could not unpack: Entry " + absolute + " is outside the target directory" },
    };

    for (const auto& [name, message] : cases)
    {
        SCOPED_TRACE (name);
        writeZip (zip, { { "first.txt", "1" }, { name, "echo evil\n" } });

        EXPECT_EQ (quiapp::unzip (zip, target), message);
        EXPECT_FALSE (target.getSiblingFile ("evil.sh").exists());
        EXPECT_FALSE (outside.getChildFile ("abs.sh").exists());
        EXPECT_TRUE (target.getChildFile ("first.txt").existsAsFile());
    }
}

TEST_F (Unpacker, NothingIsWrittenThroughALinkEntry)
{
    const auto victim = outside.getChildFile ("victim.sh");

    // A file entry with the name of an earlier link replaces the link instead of writing through it.
    writeZip (zip, { link ("payload", victim.getFullPathName()), { "payload", "echo evil\n" } });
    EXPECT_EQ (quiapp::unzip (zip, target), "");
    EXPECT_FALSE (victim.exists());
    EXPECT_FALSE (target.getChildFile ("payload").isSymbolicLink());
    EXPECT_EQ (target.getChildFile ("payload").loadFileAsString(), "echo evil\n");

    // A file below a linked folder is refused.
    writeZip (zip, { link ("lib", outside.getFullPathName()), { "lib/victim.sh", "echo evil\n" } });
    EXPECT_EQ (quiapp::unzip (zip, target),
               "Could not unpack: Parent directory leads through symlink for target file: "
                   + target.getChildFile ("lib/victim.sh").getFullPathName());
    EXPECT_FALSE (victim.exists());
}

TEST_F (Unpacker, ExecuteBitsNeverFollowLinks)
{
    writeFile (outside.getChildFile ("tool"), "outside file", 0644);
    writeFile (outside.getChildFile ("bin/run"), "outside file", 0644);

    writeZip (zip, { link ("tool", outside.getChildFile ("tool").getFullPathName()),
                     link ("linked", outside.getChildFile ("bin").getFullPathName()),
                     { "install.sh", "echo hi\n" } });

    EXPECT_EQ (quiapp::unzip (zip, target), "");
    EXPECT_TRUE (target.getChildFile ("tool").isSymbolicLink());
    EXPECT_EQ (modeOf (outside.getChildFile ("tool")), 0644);
    EXPECT_EQ (modeOf (outside.getChildFile ("bin/run")), 0644);
    EXPECT_EQ (modeOf (target.getChildFile ("install.sh")), 0755);
}

TEST_F (Unpacker, ArchivesWithoutEntriesAreNotPackages)
{
    writeZip (zip, {});
    EXPECT_EQ (quiapp::unzip (zip, target), "The download is not a valid zip file.");

    zip.replaceWithText ("#!/bin/sh\necho not a zip\n");
    EXPECT_EQ (quiapp::unzip (zip, target), "The download is not a valid zip file.");

    EXPECT_EQ (quiapp::unzip (home.home().getChildFile ("missing.zip"), target), "The download is not a valid zip file.");
}

TEST_F (Unpacker, UnpackingAgainLeavesOnlyTheNewPackage)
{
    writeZip (zip, { { "old/a.txt", "a" } });
    ASSERT_EQ (quiapp::unzip (zip, target), "");

    writeZip (zip, { { "new/b.txt", "b" } });
    EXPECT_EQ (quiapp::unzip (zip, target), "");

    EXPECT_FALSE (target.getChildFile ("old").exists());
    EXPECT_EQ (target.getChildFile ("new/b.txt").loadFileAsString(), "b");
}
