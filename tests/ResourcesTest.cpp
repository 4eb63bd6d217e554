#include <BinaryData.h>
#include <gtest/gtest.h>

TEST (Resources, OriginalFileNamesAreLookedUpExactly)
{
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("icon256_png"), "icon256.png");
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("InterBold_otf"), "InterBold.otf");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("ICON256_PNG"), nullptr);
}
