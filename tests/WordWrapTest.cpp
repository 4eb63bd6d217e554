/*
 * Checks that wrapWords breaks text only between words, respects the width and the line limit, and
 * marks cut text with an ellipsis. Besides the number of lines, each case takes the returned lines
 * apart into words again and compares them with the words of the source text, so lost, split or
 * reordered words are noticed too.
 */
#include "ui/WordWrap.h"
#include "ui/Fonts.h"
#include "ui/JuceCompat.h"
#include "ui/UiFont.h"

#include <gtest/gtest.h>

namespace
{
const juce::String glassVerb = "A shimmering algorithmic reverb built for pads, vocals and anything that should float. "
                               "Its early reflections are modelled on small rooms with hard surfaces, its tail can be "
                               "frozen and pitched up an octave, and a ducking control keeps the dry signal clear while "
                               "you play.";

// Splits at spaces and line breaks. Neighbouring separators produce empty tokens, which are
// removed, so text made only of spaces has no words.
juce::StringArray wordsOf (const juce::String& text)
{
    juce::StringArray words;
    words.addTokens (text, " \n", "");
    words.removeEmptyStrings();
    return words;
}

TEST (WordWrap, BreaksOnlyBetweenWordsAndEndsCutTextWithAnEllipsis)
{
    quifont::install();
    // The expected line counts depend on the widths of this font at this size.
    const auto font = quiapp::uiFont (14.0f, false);

    struct Case
    {
        const char* name;
        juce::String text;
        float width;
        int maxLines;
        int lines; // expected number of lines
        bool cut;
    };

    // 433 is the description box of a card in the default window's two columns.
    const Case cases[] = {
        { "fits one line", "Wide and warm.", 433.0f, 3, 1, false },
        { "long description at the card's width", glassVerb, 433.0f, 3, 3, true },
        { "narrow box", glassVerb, 120.0f, 3, 3, true },
        { "one line allowed", glassVerb, 433.0f, 1, 1, true },
        { "wide enough for all", glassVerb, 5000.0f, 3, 1, false },
        { "exactly as many lines as words", "one two three", 30.0f, 3, 3, false },
        { "the text's own line break", "First line.\nSecond line.", 433.0f, 3, 2, false },
        { "a word wider than the box keeps a line of its own", "Supercalifragilistic and more", 40.0f, 2, 2, true },
        { "empty", "", 433.0f, 3, 0, false },
        { "only spaces", "   ", 433.0f, 3, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto lines = quiapp::wrapWords (font, c.text, c.width, c.maxLines);
        ASSERT_EQ (lines.size(), c.lines) << lines.joinIntoString ("|");

        // The lines, ellipsis taken off, are the text's first words, whole and in order.
        juce::StringArray shown;

        for (int i = 0; i < lines.size(); ++i)
        {
            const auto isLast = i == lines.size() - 1;
            auto line = lines[i];
            EXPECT_EQ (line.endsWith ("..."), isLast && c.cut) << line;

            // Without this the last word would keep its dots and not match the source, as in
            // "float..." against "float".
            if (isLast && c.cut)
                line = line.dropLastCharacters (3);

            const auto words = wordsOf (line);

            // A line of several words fits the box, with its ellipsis.
            if (words.size() > 1)
            {
                // This measures lines[i], which still has its ellipsis, and not the shortened
                // copy. Lines of one word are exempt because a word wider than the box is left
                // whole.
                EXPECT_LE (quiapp::compat::stringWidthFloat (font, lines[i]), c.width) << lines[i];
            }

            shown.addArray (words);
        }

        const auto all = wordsOf (c.text);
        // Stops the case here if there are too many words, as the loop below would look past the
        // end of the source words.
        ASSERT_LE (shown.size(), all.size());

        for (int i = 0; i < shown.size(); ++i)
            EXPECT_EQ (shown[i], all[i]);

        // An ellipsis and missing words must go together: dropping words without one fails, and so
        // does adding one when everything is shown.
        EXPECT_EQ (shown.size() < all.size(), c.cut);
    }
}
} // namespace
