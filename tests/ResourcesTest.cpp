/*
 * Checks the resources and fonts built into the program: lookup by name, image sizes, font format,
 * and that fonts of whatever family resolve to the two embedded faces. The font tests work through
 * the default look-and-feel and the typeface cache, which are shared by the whole process, so each
 * calls quifont::install() before it resolves fonts. Faces are compared by pointer, which shows
 * that the very same typeface object is handed out.
 */
#include "TestSupport.h"
#include "ui/Fonts.h"
#include "ui/UiFont.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstdlib>

TEST (Resources, NamedLookupGoesByTheNamesHash)
{
    struct Case
    {
        const char* name;
        const char* expected; // the resource's bytes, or null
        int expectedSize;
    };

    // If each step multiplies by 31 and adds the character, "oH" gives 31 * 111 + 72 = 3513 and
    // "ng" gives 31 * 110 + 103 = 3513, so the two names collide.
    const Case cases[] = {
        { "InterBold_otf", BinaryData::InterBold_otf, BinaryData::InterBold_otfSize },
        { "InterRegular_otf", BinaryData::InterRegular_otf, BinaryData::InterRegular_otfSize },
        { "quillane_logo_png", BinaryData::quillane_logo_png, BinaryData::quillane_logo_pngSize },
        { "icon256_png", BinaryData::icon256_png, BinaryData::icon256_pngSize },
        // Only the hash decides: "po" + "H" hashes like "pn" + "g".
        { "icon256_poH", BinaryData::icon256_png, BinaryData::icon256_pngSize },
        { "icon256.png", nullptr, 0 },
        { "ICON256_PNG", nullptr, 0 },
        { "", nullptr, 0 },
        { nullptr, nullptr, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name != nullptr ? c.name : "(null)");
        // Starts at a value that no case expects, so an expected size of 0 shows that a failed
        // lookup writes the size too.
        int size = -1;
        // Compares addresses, not text: the lookup must return the embedded array itself.
        EXPECT_EQ (BinaryData::getNamedResource (c.name, size), c.expected);
        EXPECT_EQ (size, c.expectedSize);
    }
}

// Unlike the lookup above, a name that merely shares a hash finds nothing here: "icon256_poH"
// gives null.
TEST (Resources, OriginalFileNamesAreLookedUpExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        { "quillane_logo_png", "quillane_logo.png" },
        { "icon256_png", "icon256.png" },
        { "InterRegular_otf", "InterRegular.otf" },
        { "InterBold_otf", "InterBold.otf" },
        { "ICON256_PNG", nullptr },
        { "icon256_poH", nullptr },
        { "icon256.png", nullptr },
    };

    for (auto [name, expected] : cases)
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (name), expected) << name;

    // The list keeps its order: logo, icon, regular, bold.
    ASSERT_EQ (BinaryData::namedResourceListSize, 4);
    // Read only after the size was asserted, since index 3 would lie outside a shorter list.
    EXPECT_STREQ (BinaryData::namedResourceList[0], "quillane_logo_png");
    EXPECT_STREQ (BinaryData::namedResourceList[3], "InterBold_otf");
}

TEST (Resources, ImagesAndFontsAreTheExpectedKinds)
{
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::quillane_logo_png, BinaryData::quillane_logo_pngSize);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getBounds(), juce::Rectangle<int> (0, 0, 57, 64));
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0); // transparent around the mark

    const auto icon = juce::ImageCache::getFromMemory (BinaryData::icon256_png, BinaryData::icon256_pngSize);
    // An image that failed to load has empty bounds, so this covers validity as well.
    EXPECT_EQ (icon.getBounds(), juce::Rectangle<int> (0, 0, 256, 256));

    // "OTTO" is the tag that opens an OpenType file with CFF outlines. The length of 4 is needed
    // because font data is not a terminated string.
    for (auto* data : { BinaryData::InterRegular_otf, BinaryData::InterBold_otf })
        EXPECT_EQ (juce::String (data, 4), "OTTO");
}

TEST (EmbeddedFonts, EveryFontResolvesToTheEmbeddedInterFaces)
{
    quifont::install();

    const auto regular = quifont::typeface (false);
    const auto bold = quifont::typeface (true);
    // Asserted rather than expected, because the pointers are dereferenced next.
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (regular->getName(), "Inter");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getName(), "Inter");
    EXPECT_EQ (bold->getStyle(), "Bold");

    struct Case
    {
        const char* name;
        juce::Font font;
        bool bold;
    };

    // The family never matters, only the weight. A style name counts as bold when it holds "bold"
    // as a whole word in either case, so "semi bold" is bold and "Boldface" is regular; italic
    // falls back to the upright face.
    const Case cases[] = {
        { "ui plain", quiapp::uiFont (14.0f, false), false },
        { "ui bold", quiapp::uiFont (14.0f, true), true },
        { "default", juce::Font(), false },
        { "italic", juce::Font (12.0f, juce::Font::italic), false },
        { "bold italic", juce::Font (12.0f, juce::Font::bold | juce::Font::italic), true },
        { "monospaced", juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain), false },
        { "serif bold", juce::Font (juce::Font::getDefaultSerifFontName(), 12.0f, juce::Font::bold), true },
        { "named family", juce::Font ("DejaVu Sans", "Book", 12.0f), false },
        { "style word in lower case", juce::Font ("DejaVu Sans", "semi bold", 12.0f), true },
        { "bold only as part of a word", juce::Font ("DejaVu Sans", "Boldface", 12.0f), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.font.getTypefacePtr().get(), (c.bold ? bold : regular).get());
    }
}

namespace
{
// Answers every font with the bold face, so that what the typeface cache holds can be told apart.
struct MarkingLnF final : public juce::LookAndFeel_V4
{
    // The framework asks the default look-and-feel here when the typeface cache has no entry for a
    // font.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override { return quifont::typeface (true); }
};
} // namespace

TEST (EmbeddedFonts, InstallingTwiceChangesNothing)
{
    quifont::install();
    auto& installed = juce::LookAndFeel::getDefaultLookAndFeel();

    // Put a marked entry in the typeface cache while another look-and-feel is the default ...
    MarkingLnF marking;
    juce::LookAndFeel::setDefaultLookAndFeel (&marking);
    const juce::Font probe ("Probe Family", 12.0f, juce::Font::plain);
    // Resolving the probe is what stores the bold face in the cache under a plain font's name.
    ASSERT_EQ (probe.getTypefacePtr().get(), quifont::typeface (true).get());
    juce::LookAndFeel::setDefaultLookAndFeel (&installed);

    // ... then a repeated install must neither switch the default nor empty the cache.
    quifont::install();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &installed);
    // Had the cache been emptied, this plain font would be resolved anew and come out regular;
    // bold shows that the marked entry survived.
    EXPECT_EQ (juce::Font ("Probe Family", 12.0f, juce::Font::plain).getTypefacePtr().get(), quifont::typeface (true).get());

    // Whereas replacing the default and installing again does both.
    juce::LookAndFeel::setDefaultLookAndFeel (&marking);
    // This also takes the default away from marking, which is a local object and must not stay the
    // default after the test.
    quifont::install();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &installed);
    EXPECT_EQ (juce::Font ("Probe Family", 12.0f, juce::Font::plain).getTypefacePtr().get(), quifont::typeface (false).get());
}

TEST (EmbeddedFonts, LoadWithoutOpeningTheSystemsFontsAndLeaveTheEnvironmentAsItWas)
{
    // The test main loads the faces as the app does: the framework's list of system fonts stays empty.
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().isEmpty()) << juce::Font::findAllTypefaceNames().joinIntoString (", ");

    // Installers inherit the environment, so the variable must be as it was before.
    const char* const before[] = { nullptr, "", "/usr/share/fonts", "/a;/b" };

    // Unset and empty are separate cases, because restoring one as the other would change what a
    // child process sees.
    for (const auto* value : before)
    {
        SCOPED_TRACE (value == nullptr ? "unset" : value);

        if (value == nullptr)
            unsetenv ("JUCE_FONT_PATH");
        else
            setenv ("JUCE_FONT_PATH", value, 1);

        {
            // The block ends the object's life before the variable is read again, as its
            // destructor is what restores the old value.
            const quifont::FacesLoading faces;
            EXPECT_STREQ (std::getenv ("JUCE_FONT_PATH"), "/dev/null");
        }

        const auto* after = std::getenv ("JUCE_FONT_PATH");

        if (value == nullptr)
            EXPECT_EQ (after, nullptr);
        else
            EXPECT_STREQ (after, value);
    }

    // The last case leaves "/a;/b" behind, which later tests would otherwise inherit.
    unsetenv ("JUCE_FONT_PATH");

    // And the embedded faces still draw text.
    quifont::install();
    juce::Image image (juce::Image::RGB, 200, 40, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    for (const auto bold : { false, true })
    {
        // Wipes the regular text before the bold is drawn, so the counts do not add up. Filling
        // with a given colour leaves the current one alone, and the text stays white.
        g.fillAll (juce::Colours::black);
        g.setFont (quiapp::uiFont (20.0f, bold));
        g.drawText ("Quillane", 0, 0, 200, 40, juce::Justification::centredLeft, false);
        // A blank image would count 0 bright pixels, so more than 100 means that glyphs were
        // really drawn.
        EXPECT_GT (testsupport::countPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getBrightness() > 0.5f; }), 100)
            << (bold ? "bold" : "regular");
    }
}
