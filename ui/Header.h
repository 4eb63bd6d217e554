#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quiapp
{
/** The strip at the top of the main view: the logo and lettering, the search field, "Update all",
    the account button and Refresh. It only reports what the user does; the main view acts on it. */
class Header final : public juce::Component
{
public:
    Header();
    ~Header() override;

    /** The header's layout numbers, in pixels; the end-to-end runs find the controls by them. */
    struct Layout
    {
        static constexpr int height = 68, sideMargin = 24, rowMargin = 16;
        static constexpr int refreshWidth = 96, gap = 10, accountMinWidth = 190, accountTextPadding = 36;
        static constexpr int updateAllMinWidth = 140, updateAllTextPadding = 36;
        static constexpr int searchGap = 24, searchMaxWidth = 320, searchTextPadding = 24;
        static constexpr int rowHeight = height - 2 * rowMargin, secondRowTop = 60, twoRowHeight = secondRowTop + rowHeight + rowMargin;
        static constexpr int logoLeft = 24, letteringLeft = 74, audioOffset = 60, audioWidth = 80;
    };

    /** The account button's text while nobody is logged in. */
    static juce::String logInText() { return "Log in  /  Quillane ID"; }

    /** Shows "Update all (<n>)" for two or more updates, and hides it otherwise; while a run of
        them goes on, the same button reads "Cancel all". */
    void setUpdateAllCount (int count, bool running = false);

    /** While a search hides cards, the field says how many show ("1 of 6 shown", or "1 of 6" in a
        narrow field) at its right end, so a filtered grid is never taken for the whole store. */
    void setFilterCount (bool filtering, int shown, int total);

    /** What the field says of the filter now; empty while nothing is filtered. */
    juce::String filterNote() const;

    /** Where the lettering ends: the search field starts a gap after it. */
    int letteringRight() const;

    /** The header's height at this width: one row when everything fits beside the lettering, else
        a second row under it for the search field (and Update all when it does not fit either). */
    int heightFor (int width) const;

    /** The narrowest the search field gets beside the buttons: its hint and some room. */
    int searchMinWidth() const;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** No default control: a focused button that hides (Update all at the end of its run) hands the
        focus up to the view, not to the search field, whose outline would light up unasked. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    std::function<void (const juce::String&)> onSearch;
    std::function<void()> onUpdateAll;

    juce::Image logo;
    juce::TextEditor search;
    juce::TextButton updateAllButton;
    juce::TextButton accountButton;
    juce::TextButton refreshButton { "Refresh" };

private:
    struct Arrangement
    {
        juce::Rectangle<int> refresh, account, updateAll, search;
        bool twoRows = false;
    };

    Arrangement arrange (int width, int height) const;
    juce::Rectangle<int> filterNoteArea() const;

    bool filtering = false;
    int shownCount = 0, totalCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Header)
};
} // namespace quiapp
