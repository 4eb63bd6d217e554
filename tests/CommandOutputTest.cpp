/*
 * Prints the same three products twice through CommandOutput into string streams, once as for a
 * terminal and once as for a pipe, and checks the text that comes out. The products cover the
 * three states install, update and installed. The pipe form is compared whole; the terminal form
 * is checked by where its columns start.
 */
#include "app/CommandOutput.h"

#include <gtest/gtest.h>

#include <sstream>

// The command line's list as a person at a terminal and a script through a pipe read it.
namespace
{
// Builds the state by hand, without a store or files. An empty `installed` stands for a product
// that is not installed, which the list shows as "-" with the state "install".
quiapp::ProductState product (const char* id, const juce::String& name, const char* version, const char* installed)
{
    juce::DynamicObject::Ptr item { new juce::DynamicObject() };
    item->setProperty ("id", id);
    item->setProperty ("name", name);
    item->setProperty ("version", version);

    quiapp::ProductState state;
    state.item = juce::var (item.get());
    state.installedVersion = installed;
    return state;
}

TEST (CommandOutput, AListOnATerminalHasAHeaderAndAlignedColumnsAndThroughAPipeTabs)
{
    // The second name has a two-byte character, which shifts the columns if bytes are counted, and
    // a tab, which must come out as a backslash and a "t" so that it does not split the field.
    const juce::Array<quiapp::ProductState> products {
        product ("aurora-synth", "Aurora Synth", "1.2.0", ""),
        product ("tidal", juce::String::fromUTF8 ("Caf\xc3\xa9\tDelay"), "2.0.1", "2.0.0"),
        product ("glass-verb", "Glass Verb", "3.1.0", "3.1.0"),
    };

    for (const auto terminal : { true, false })
    {
        SCOPED_TRACE (terminal ? "terminal" : "pipe");
        std::ostringstream out, err;
        quiapp::CommandOutput output (false, { out, err, terminal, false });
        output.list (products);

        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (out.str().data(), (int) out.str().size()).trimEnd());
        EXPECT_TRUE (err.str().empty());

        if (! terminal)
        {
            EXPECT_EQ (lines, (juce::StringArray { "aurora-synth\tAurora Synth\t1.2.0\t-\tinstall",
                                                   juce::String::fromUTF8 ("tidal\tCaf\xc3\xa9\\tDelay\t2.0.1\t2.0.0\tupdate"),
                                                   "glass-verb\tGlass Verb\t3.1.0\t3.1.0\tinstalled" }));
            continue;
        }

        // One header and three products.
        ASSERT_EQ (lines.size(), 4);
        EXPECT_TRUE (lines[0].startsWith ("ID  ")) << lines[0];
        EXPECT_FALSE (lines.joinIntoString ("\n").containsChar ('\t'));

        // Each column starts where its heading does, counted in characters, not bytes.
        for (const auto* heading : { "NAME", "VERSION", "INSTALLED", "STATE" })
        {
            const auto column = lines[0].indexOf (heading);
            // A missing heading gives -1, so the test stops here before it is used as an index.
            ASSERT_GT (column, 0);

            for (int i = 1; i < lines.size(); ++i)
            {
                EXPECT_EQ (lines[i][column - 1], ' ') << heading << ": " << lines[i];
                EXPECT_NE (lines[i][column], ' ') << heading << ": " << lines[i];
            }
        }
    }
}
} // namespace
