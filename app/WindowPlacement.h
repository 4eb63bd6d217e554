#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace quiapp
{
/** Where the main window opens: the rules are plain functions of the screens' work areas (logical
    pixels, as juce::Displays gives them), so they are tested without a display. */
namespace placement
{
    /** The wanted size limited to 90 % of the work area in each direction, centred in it. */
    juce::Rectangle<int> fitToWorkArea (juce::Rectangle<int> workArea, int wantedWidth, int wantedHeight);

    /** The smallest size the window may be resized to on that work area: the wanted minimum
        where it fits, never more than the area itself. */
    juce::Point<int> minimumSizeFor (juce::Rectangle<int> workArea, int minWidth, int minHeight);

    /** True when enough of the window's top strip, where the title bar is grabbed, lies on one of
        the work areas for the user to reach it. */
    bool isReachable (juce::Rectangle<int> bounds, const juce::Array<juce::Rectangle<int>>& workAreas);

    /** The content's bounds moved, and made smaller where they must be, so that the frame the window
        manager puts around them (in logical pixels) lies inside the work area too: a window centred
        by its content alone would have its title bar above a small screen's top. */
    juce::Rectangle<int> keepFrameInside (juce::Rectangle<int> content, juce::BorderSize<int> frame, juce::Rectangle<int> workArea);

    /** "x y w h" as written by windowFileText; nothing when it is anything else. */
    std::optional<juce::Rectangle<int>> parseWindowFile (const juce::String& text);
    juce::String windowFileText (juce::Rectangle<int> bounds);

    /** The stored bounds when there are any and they are reachable, their size kept between the
        minimum and the work area they are on; otherwise the first-start bounds on the primary work area. */
    juce::Rectangle<int> initialBounds (const std::optional<juce::Rectangle<int>>& stored,
                                        juce::Rectangle<int> primaryWorkArea,
                                        const juce::Array<juce::Rectangle<int>>& workAreas,
                                        juce::Point<int> wantedSize, juce::Point<int> minimumSize);
} // namespace placement

/** "window.txt" in the data folder. */
juce::File windowFile();
} // namespace quiapp
