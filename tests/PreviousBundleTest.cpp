#include "install/PreviousBundle.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST (PreviousBundle, KeepingNeverReplacesWhatAlreadyHoldsTheKeptName)
{
    testsupport::TempHome home;
    const auto folder = home.home().getChildFile (".vst3");
    const auto elsewhere = home.home().getChildFile ("elsewhere/Synth.vst3");

    // A kept link that could not be put back yet, and a bundle that is a plain file.
    installtest::writeFile (elsewhere.getChildFile ("Contents/Synth.so"), "old");
    installtest::writeFile (folder.getChildFile ("Synth.vst3"), "new");
    std::filesystem::create_symlink (elsewhere.getFullPathName().toStdString(),
                                     folder.getChildFile (".Synth.vst3.previous").getFullPathName().toStdString());
    const auto before = testsupport::treeOf (folder);

    EXPECT_FALSE (quiapp::keepPreviousBundle (folder, "Synth"));
    EXPECT_EQ (testsupport::treeOf (folder), before);
}

TEST (PreviousBundle, WithoutAFolderNothingIsTouched)
{
    // No home folder means no known plug-in folder; an empty path would be the working folder.
    testsupport::TempHome home;
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (home.home().setAsCurrentWorkingDirectory());
    installtest::writeFile (home.home().getChildFile ("Synth.vst3/Contents/Synth.so"), "new");
    installtest::writeFile (home.home().getChildFile (".Synth.vst3.previous/Contents/Synth.so"), "old");
    const auto before = testsupport::treeOf (home.home());

    EXPECT_FALSE (quiapp::restorePreviousBundle ({}, "Synth"));
    EXPECT_FALSE (quiapp::keepPreviousBundle ({}, "Synth"));
    quiapp::dropPreviousBundle ({}, "Synth");
    quiapp::restoreInterruptedBundles ({});

    workingFolder.setAsCurrentWorkingDirectory();
    EXPECT_EQ (testsupport::treeOf (home.home()), before);
}
