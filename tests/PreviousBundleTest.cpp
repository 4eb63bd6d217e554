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
