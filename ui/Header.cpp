/*
 * Lays out and paints the strip across the top, and passes typing and the Update all click to
 * callbacks that may be unset. arrange() computes the rectangles without moving a component;
 * resized() applies them, and heightFor() uses them to tell which height a width needs. The two
 * setters change things the layout depends on, so they run it again themselves. filterNote() reads
 * the search field's current width, so the field has to be placed before the note is measured or
 * painted.
 */
#include "ui/Header.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/UiFont.h"

#include <BinaryData.h>

namespace quiapp
{
Header::Header()
{
    logo = juce::ImageCache::getFromMemory (BinaryData::quillane_logo_png, BinaryData::quillane_logo_pngSize);

    search.setFont (uiFont (15.0f, false));
    search.setIndents (12, 0);
    search.setJustification (juce::Justification::centredLeft);
    search.setTextToShowWhenEmpty ("Search plug-ins", col::textDim);
    search.setSelectAllWhenFocused (false);
    search.onTextChange = [this] {
        if (onSearch)
            onSearch (search.getText());
    };
    // The true makes the editor report the change, so onTextChange runs and passes the empty text
    // to onSearch; without it onSearch would not be told.
    search.onEscapeKey = [this] { search.setText ({}, true); };

    updateAllButton.getProperties().set ("primary", true);
    updateAllButton.onClick = [this] {
        if (onUpdateAll)
            onUpdateAll();
    };

    refreshButton.setTooltip ("Look for new plug-ins and updates");

    addAndMakeVisible (search);
    addChildComponent (updateAllButton);
    addAndMakeVisible (accountButton);
    addAndMakeVisible (refreshButton);
}

Header::~Header() = default;

void Header::setUpdateAllCount (int count, bool running)
{
    const auto text = running ? juce::String ("Cancel all") : "Update all (" + juce::String (count) + ")";
    const auto shown = running || count >= 2;

    if (shown == updateAllButton.isVisible() && text == updateAllButton.getButtonText())
        return;

    // "Cancel all" stops, so it is no call to action.
    updateAllButton.getProperties().set ("primary", ! running);
    updateAllButton.setButtonText (text);
    updateAllButton.setVisible (shown);
    // The layout depends on the button's text and visibility, and setting unchanged bounds does
    // not call resized(), so it is called here by hand.
    resized();
    repaint();

    // Its height may change with the button, and the view lays the header out.
    if (auto* parent = getParentComponent())
        parent->resized();
}

std::unique_ptr<juce::ComponentTraverser> Header::createKeyboardFocusTraverser()
{
    struct NoDefault final : public juce::KeyboardFocusTraverser
    {
        juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    };

    return std::make_unique<NoDefault>();
}

void Header::setFilterCount (bool isFiltering, int shown, int total)
{
    if (isFiltering == filtering && shown == shownCount && total == totalCount)
        return;

    filtering = isFiltering;
    shownCount = shown;
    totalCount = total;
    resized();
    repaint();
}

namespace
{
    juce::Font filterNoteFont() { return uiFont (13.0f, true); }

    constexpr int filterNotePadding = 12, filterTextRoom = 80;
} // namespace

juce::String Header::filterNote() const
{
    if (! filtering)
        return {};

    const auto counts = juce::String (shownCount) + " of " + juce::String (totalCount);
    // With "1 of 6 shown" 100 pixels wide, a field of 320 leaves 320 - 100 - 24 = 196, so the
    // whole note is used; a field of 190 leaves 66, under 80, and gets "1 of 6".
    const auto whole = counts + " shown";

    // The typed text keeps some room beside it.
    return search.getWidth() - compat::stringWidth (filterNoteFont(), whole) - 2 * filterNotePadding >= filterTextRoom ? whole : counts;
}

juce::Rectangle<int> Header::filterNoteArea() const
{
    const auto note = filterNote();

    if (note.isEmpty())
        return {};

    const auto width = juce::jmin (search.getWidth(), compat::stringWidth (filterNoteFont(), note) + 2 * filterNotePadding);
    return search.getBounds().removeFromRight (width);
}

// Drawn after the children because the note lies on top of the search field, which would cover it
// if paint() drew it.
void Header::paintOverChildren (juce::Graphics& g)
{
    const auto area = filterNoteArea();

    if (area.isEmpty())
        return;

    g.setColour (col::accent);
    g.setFont (filterNoteFont());
    g.drawText (filterNote(), area.withTrimmedRight (filterNotePadding), juce::Justification::centredRight, false);
}

int Header::letteringRight() const
{
    // Has to add up the same fonts and offsets as paint(), or the search field could run into the
    // lettering. With QUILLANE 110 wide and AUDIO 40, this gives 24 + 110 + 60 + 40 = 234.
    return Layout::logoLeft + compat::stringWidth (uiFont (22.0f, true), "QUILLANE") + Layout::audioOffset + compat::stringWidth (uiFont (13.0f, true), "AUDIO");
}

int Header::searchMinWidth() const
{
    return compat::stringWidth (search.getFont(), search.getTextToShowWhenEmpty()) + Layout::searchTextPadding;
}

Header::Arrangement Header::arrange (int width, int height) const
{
    using L = Layout;
    const auto buttonFont = uiFont (15.0f, true);
    auto row = juce::Rectangle<int> (0, 0, width, juce::jmin (height, L::height)).reduced (L::sideMargin, L::rowMargin);
    const auto letteringEnd = letteringRight();
    Arrangement a;

    // Right to left, each button min(its width, what is left): only a header narrower than any
    // window squeezes them.
    a.refresh = row.removeFromRight (L::refreshWidth);
    row.removeFromRight (juce::jmin (L::gap, row.getWidth()));
    const auto accountTextWidth = compat::stringWidth (buttonFont, accountButton.getButtonText());
    a.account = row.removeFromRight (juce::jmax (L::accountMinWidth, accountTextWidth + L::accountTextPadding));
    row.removeFromRight (juce::jmin (L::gap, row.getWidth()));

    const auto updateAllWidth = juce::jmax (L::updateAllMinWidth, compat::stringWidth (buttonFont, updateAllButton.getButtonText()) + L::updateAllTextPadding);
    const auto shown = updateAllButton.isVisible();
    const auto updateAllFits = ! shown || row.getRight() - updateAllWidth >= letteringEnd + L::gap;
    const auto searchLeft = letteringEnd + L::searchGap;
    // Take a width of 800, lettering ending at 234, an account button of 190 and Update all at
    // 140. The row's right edge is down to 470, and Update all fits since 330 >= 244, but the
    // field would get 470 - 150 - 258 = 62. With a minimum of, say, 130 it moves to a second row;
    // with Update all hidden it would get 212 and stay.
    const auto searchRoom = row.getRight() - (shown ? updateAllWidth + L::gap : 0) - searchLeft;

    // Without the height for a second row (a view too small for any window), the row keeps all.
    if ((updateAllFits && searchRoom >= searchMinWidth()) || height < L::twoRowHeight)
    {
        if (shown)
        {
            a.updateAll = row.removeFromRight (updateAllWidth);
            row.removeFromRight (juce::jmin (L::gap, row.getWidth()));
        }

        // searchLeft counts from the header's edge while row starts at sideMargin, hence the
        // subtraction; the field then takes at most searchMaxWidth and the rest stays empty.
        row.removeFromLeft (juce::jmin (searchLeft - row.getX(), row.getWidth()));
        a.search = row.removeFromLeft (juce::jmin (L::searchMaxWidth, row.getWidth()));
        return a;
    }

    // Too narrow: the search field gets a row of its own, and Update all joins it unless it fits
    // beside the lettering. Nothing covers the lettering, and the field is never a sliver.
    a.twoRows = true;
    auto second = juce::Rectangle<int> (0, L::secondRowTop, width, juce::jmax (0, juce::jmin (height - L::secondRowTop - L::rowMargin, L::rowHeight)))
                      .reduced (L::sideMargin, 0);

    if (shown && updateAllFits)
    {
        a.updateAll = row.removeFromRight (updateAllWidth);
    }
    else if (shown)
    {
        a.updateAll = second.removeFromRight (updateAllWidth);
        second.removeFromRight (juce::jmin (L::gap, second.getWidth()));
    }

    a.search = second;
    return a;
}

int Header::heightFor (int width) const
{
    // Asks with the two-row height, because 68 is below twoRowHeight (112) and arrange() would
    // then answer one row whatever the width.
    return arrange (width, Layout::twoRowHeight).twoRows ? Layout::twoRowHeight : Layout::height;
}

void Header::resized()
{
    const auto a = arrange (getWidth(), getHeight());

    refreshButton.setBounds (a.refresh);
    accountButton.setBounds (a.account);

    if (updateAllButton.isVisible())
        updateAllButton.setBounds (a.updateAll);

    search.setBounds (a.search);

    // The typed text ends where the filter's count begins.
    auto border = search.getBorder();
    // Comes after setBounds(), as the note's wording and width follow the field's new width. With
    // no filter the area is empty and the border is 3.
    border.setRight (juce::jmax (3, filterNoteArea().getWidth()));
    search.setBorder (border);
}

void Header::paint (juce::Graphics& g)
{
    using L = Layout;
    const auto area = getLocalBounds();

    g.setColour (col::panel);
    g.fillRect (area);
    g.setColour (col::outline);
    g.fillRect (0, area.getBottom() - 1, getWidth(), 1);

    const auto logoBox = juce::Rectangle<float> ((float) L::logoLeft, (float) L::rowMargin,
                                                 36.0f, (float) juce::jmax (0, juce::jmin (area.getHeight(), L::height) - 2 * L::rowMargin));

    if (logo.isValid() && ! logoBox.isEmpty())
        g.drawImage (logo, logoBox, juce::RectanglePlacement::centred);

    // The lettering stops before the first button of its row: a word that does not fit whole is left out.
    auto room = area.getWidth() - L::sideMargin;

    // A button with empty bounds is skipped: before the first layout its x is 0, which would bring
    // room to -10 and drop both words.
    for (auto* button : { &accountButton, &updateAllButton, &refreshButton })
        if (button->isVisible() && button->getY() < L::height && ! button->getBounds().isEmpty())
            room = juce::jmin (room, button->getX() - L::gap);

    const auto t = compat::stringWidth (uiFont (22.0f, true), "QUILLANE");
    const auto audioLeft = L::logoLeft + t + L::audioOffset;
    const auto audioWidth = compat::stringWidth (uiFont (13.0f, true), "AUDIO");

    // Each word is tested alone; AUDIO ends further right, so a shrinking header loses it first.
    // The 4 extra pixels in the text box make up for stringWidth() cutting fractions: 110.7 is
    // measured as 110.
    if (L::letteringLeft + t <= room)
    {
        g.setColour (juce::Colours::white);
        g.setFont (uiFont (22.0f, true));
        g.drawText ("QUILLANE", L::letteringLeft, 0, t + 4, L::height, juce::Justification::centredLeft, false);
    }

    if (audioLeft + audioWidth <= room)
    {
        g.setColour (col::accent);
        g.setFont (uiFont (13.0f, true));
        g.drawText ("AUDIO", audioLeft, 2, juce::jmax (audioWidth + 4, L::audioWidth), L::height, juce::Justification::centredLeft, false);
    }
}
} // namespace quiapp
