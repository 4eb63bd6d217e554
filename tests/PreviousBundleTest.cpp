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

TEST (PreviousBundle, ACopyHalfDeletedAfterASuccessIsNeverPutBack)
{
    testsupport::TempHome home;
    const auto folder = home.home().getChildFile (".vst3");
    installtest::writeFile (folder.getChildFile ("Synth.vst3/Contents/Synth.so"), "new");
    const auto newTree = testsupport::treeOf (folder.getChildFile ("Synth.vst3"));

    // A drop goes through the discarded name, so a kept name never holds half a copy.
    installtest::writeFile (folder.getChildFile (".Synth.vst3.previous/Contents/Synth.so"), "old");
    quiapp::dropPreviousBundle (folder, "Synth");
    EXPECT_FALSE (folder.getChildFile (".Synth.vst3.previous").exists());
    EXPECT_FALSE (folder.getChildFile (".Synth.vst3.discarded").exists());
    EXPECT_EQ (testsupport::treeOf (folder.getChildFile ("Synth.vst3")), newTree);

    // What a run killed while deleting leaves: the next start removes it and keeps the new bundle.
    installtest::writeFile (folder.getChildFile (".Synth.vst3.discarded/Contents/half.so"), "old");
    quiapp::restoreInterruptedBundles (folder);

    EXPECT_FALSE (folder.getChildFile (".Synth.vst3.discarded").exists());
    EXPECT_EQ (testsupport::treeOf (folder.getChildFile ("Synth.vst3")), newTree);
}
