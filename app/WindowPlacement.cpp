/*
 * Works out a window's opening bounds by arithmetic on rectangles passed in, keeping no state
 * between calls. Bounds read from text stay optional: initialBounds uses them only if their top
 * strip can be reached, and otherwise centres the wanted size on the primary work area.
 * keepFrameInside is a separate step, for when the frame's borders are known. parseWindowFile and
 * windowFileText share one format and must change together.
 */
#include "app/WindowPlacement.h"
#include "app/DataFolder.h"

namespace quiapp
{
namespace placement
{
    namespace
    {
        // The strip at the window's top that must stay on a screen: the title bar sits just above
        // the content, so the content's top rows stand for it.
        constexpr int grabHeight = 24, grabWidth = 100;

        // Sizes larger than this are not a window anyone made on purpose.
        constexpr int largestSide = 100000;
    } // namespace

    juce::Rectangle<int> fitToWorkArea (juce::Rectangle<int> workArea, int wantedWidth, int wantedHeight)
    {
        // Multiplying before dividing keeps the integer result close: a width of 1366 allows 1366
        // * 9 / 10 = 1229.
        const auto width = juce::jmin (wantedWidth, workArea.getWidth() * 9 / 10);
        const auto height = juce::jmin (wantedHeight, workArea.getHeight() * 9 / 10);
        return workArea.withSizeKeepingCentre (juce::jmax (1, width), juce::jmax (1, height));
    }

    juce::Point<int> minimumSizeFor (juce::Rectangle<int> workArea, int minWidth, int minHeight)
    {
        // The same 90 % limit applies: a minimum of 900 x 500 on an 800 x 600 area becomes 720 x
        // 500.
        const auto fitted = fitToWorkArea (workArea, minWidth, minHeight);
        return { fitted.getWidth(), fitted.getHeight() };
    }

    bool isReachable (juce::Rectangle<int> bounds, const juce::Array<juce::Rectangle<int>>& workAreas)
    {
        const auto strip = bounds.withHeight (juce::jmin (bounds.getHeight(), grabHeight));

        for (const auto& area : workAreas)
        {
            const auto onScreen = strip.getIntersection (area);

            // One area alone must hold the strip's full height and 100 of its columns, or all of a
            // narrower strip. With y at -1 on a screen starting at 0, only 23 of 24 rows show, so
            // it fails.
            if (onScreen.getWidth() >= juce::jmin (grabWidth, strip.getWidth()) && onScreen.getHeight() == strip.getHeight())
                return true;
        }

        return false;
    }

    juce::Rectangle<int> keepFrameInside (juce::Rectangle<int> content, juce::BorderSize<int> frame, juce::Rectangle<int> workArea)
    {
        auto framed = frame.addedTo (content);

        if (workArea.contains (framed) || workArea.isEmpty())
            return content;

        // With a 30 pixel top border, content at y 10 has its frame at -20; the frame moves to 0
        // and the content to 30.
        framed.setSize (juce::jmin (framed.getWidth(), workArea.getWidth()), juce::jmin (framed.getHeight(), workArea.getHeight()));
        return frame.subtractedFrom (framed.constrainedWithin (workArea));
    }

    std::optional<juce::Rectangle<int>> parseWindowFile (const juce::String& text)
    {
        const auto words = juce::StringArray::fromTokens (text.trim(), " ", {});

        if (words.size() != 4)
            return std::nullopt;

        int numbers[4] {};

        for (int i = 0; i < 4; ++i)
        {
            const auto& word = words[i];
            const auto digits = word.startsWithChar ('-') ? word.substring (1) : word;

            // Six digits at most keep getIntValue within an int; a lone minus sign leaves no
            // digits and is refused.
            if (digits.isEmpty() || digits.length() > 6 || ! digits.containsOnly ("0123456789"))
                return std::nullopt;

            numbers[i] = word.getIntValue();
        }

        if (numbers[2] <= 0 || numbers[3] <= 0 || numbers[2] > largestSide || numbers[3] > largestSide)
            return std::nullopt;

        return juce::Rectangle<int> { numbers[0], numbers[1], numbers[2], numbers[3] };
    }

    juce::String windowFileText (juce::Rectangle<int> bounds)
    {
        // The closing line break is harmless, as parseWindowFile trims the text before splitting
        // it.
        return juce::String (bounds.getX()) + " " + juce::String (bounds.getY()) + " "
               + juce::String (bounds.getWidth()) + " " + juce::String (bounds.getHeight()) + "\n";
    }

    juce::Rectangle<int> initialBounds (const std::optional<juce::Rectangle<int>>& stored,
                                        juce::Rectangle<int> primaryWorkArea,
                                        const juce::Array<juce::Rectangle<int>>& workAreas,
                                        juce::Point<int> wantedSize, juce::Point<int> minimumSize)
    {
        if (stored.has_value() && isReachable (*stored, workAreas))
        {
            // A screen may have shrunk since: the window stays within the work area its title bar is on.
            for (const auto& area : workAreas)
            {
                if (isReachable (*stored, { area }))
                {
                    // This minimum never exceeds 90 % of the area, so jlimit gets its bounds in
                    // order. A stored 1920 x 1000 on a 1280 x 720 area becomes 1280 x 720, with
                    // its top left corner unchanged.
                    const auto least = minimumSizeFor (area, minimumSize.x, minimumSize.y);
                    const auto width = juce::jlimit (least.x, area.getWidth(), stored->getWidth());
                    const auto height = juce::jlimit (least.y, area.getHeight(), stored->getHeight());
                    return stored->withSize (width, height);
                }
            }
        }

        return fitToWorkArea (primaryWorkArea, wantedSize.x, wantedSize.y);
    }
} // namespace placement

juce::File windowFile()
{
    return dataFolder().getChildFile ("window.txt");
}
} // namespace quiapp
