/*
 * Wraps text greedily by measured width and draws the result. drawWrappedText turns the box's
 * height into a line limit, then wrapWords splits the text into words and fills lines up to that
 * limit. The font comes from the graphics context, so it must be set before drawing.
 */
#include "ui/WordWrap.h"
#include "ui/JuceCompat.h"

namespace quiapp
{
juce::StringArray wrapWords (const juce::Font& font, const juce::String& text, float width, int maxLines)
{
    juce::StringArray words;
    const auto paragraphs = juce::StringArray::fromLines (text.trim());

    // An empty entry marks a line break of the text's own.
    for (int p = 0; p < paragraphs.size(); ++p)
    {
        // Two breaks in a row give two empty entries, so "a", a blank line and "b" stay three
        // lines.
        if (p > 0)
            words.add ({});

        juce::StringArray tokens;
        tokens.addTokens (paragraphs[p], " \t", "");
        tokens.removeEmptyStrings();
        words.addArray (tokens);
    }

    const auto fits = [&] (const juce::String& line) { return compat::stringWidthFloat (font, line) <= width; };

    juce::StringArray lines;
    juce::String line;
    int next = 0;

    while (next < words.size() && lines.size() < maxLines)
    {
        const auto& word = words[next];

        if (word.isEmpty())
        {
            lines.add (line);
            line = {};
            ++next;
            continue;
        }

        // An empty line takes any word, even one too wide, so the loop cannot stall on it.
        if (line.isEmpty() || fits (line + " " + word))
        {
            line = line.isEmpty() ? word : line + " " + word;
            ++next;
            continue;
        }

        // next stays put: the word that did not fit starts the following line.
        lines.add (line);
        line = {};
    }

    if (line.isNotEmpty() && lines.size() < maxLines)
        lines.add (line);

    // Words are left over: the last line gives up words from its end until the ellipsis fits.
    if (next < words.size() && ! lines.isEmpty())
    {
        auto last = lines[lines.size() - 1];

        // Stops at a single word, which may still be too wide with its dots.
        while (! fits (last + "...") && last.containsChar (' '))
            last = last.upToLastOccurrenceOf (" ", false, false).trimEnd();

        lines.set (lines.size() - 1, last + "...");
    }

    return lines;
}

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, int maxLines)
{
    const auto font = g.getCurrentFont();
    const auto lineHeight = font.getHeight();

    if (lineHeight <= 0.0f)
        return;

    // Rounds down: a 50 pixel box and a 16 pixel font give at most 3 lines.
    const auto lineCount = juce::jmin (maxLines, (int) ((float) box.getHeight() / lineHeight));

    if (lineCount <= 0 || box.getWidth() <= 0)
        return;

    const auto lines = wrapWords (font, text, (float) box.getWidth(), lineCount);

    for (int i = 0; i < lines.size(); ++i)
        g.drawText (lines[i], box.toFloat().withY ((float) box.getY() + (float) i * lineHeight).withHeight (lineHeight),
                    juce::Justification::topLeft, true);
}
} // namespace quiapp
