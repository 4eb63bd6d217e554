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

void Header::setUpdateAllCount (int count)
{
    const auto text = "Update all (" + juce::String (count) + ")";
    const auto shown = count >= 2;

    if (shown == updateAllButton.isVisible() && text == updateAllButton.getButtonText())
        return;

    updateAllButton.setButtonText (text);
    updateAllButton.setVisible (shown);
    resized();
}

int Header::letteringRight() const
{
    return Layout::logoLeft + compat::stringWidth (uiFont (22.0f, true), "QUILLANE") + Layout::audioOffset + compat::stringWidth (uiFont (13.0f, true), "AUDIO");
}

void Header::resized()
{
    using L = Layout;
    auto row = getLocalBounds().reduced (L::sideMargin, L::rowMargin);

    refreshButton.setBounds (row.removeFromRight (L::refreshWidth));
    row.removeFromRight (juce::jmin (L::gap, row.getWidth()));

    const auto accountTextWidth = compat::stringWidth (uiFont (15.0f, true), accountButton.getButtonText());
    accountButton.setBounds (row.removeFromRight (juce::jmax (L::accountMinWidth, accountTextWidth + L::accountTextPadding)));

    if (updateAllButton.isVisible())
    {
        row.removeFromRight (juce::jmin (L::gap, row.getWidth()));
        const auto textWidth = compat::stringWidth (uiFont (15.0f, true), updateAllButton.getButtonText());
        updateAllButton.setBounds (row.removeFromRight (juce::jmax (L::updateAllMinWidth, textWidth + L::updateAllTextPadding)));
    }

    // The search field takes what is left between the lettering and the buttons, up to its widest.
    row.removeFromRight (juce::jmin (L::gap, row.getWidth()));
    row.removeFromLeft (juce::jmin (letteringRight() + L::searchGap - row.getX(), row.getWidth()));
    search.setBounds (row.removeFromLeft (juce::jmin (L::searchMaxWidth, row.getWidth())));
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
                                                 36.0f, (float) juce::jmax (0, area.getHeight() - 2 * L::rowMargin));

    if (logo.isValid() && ! logoBox.isEmpty())
        g.drawImage (logo, logoBox, juce::RectanglePlacement::centred);

    const auto t = compat::stringWidth (uiFont (22.0f, true), "QUILLANE");
    const auto w0 = juce::jmax (0, area.getWidth() - 2 * L::sideMargin);

    g.setColour (juce::Colours::white);
    g.setFont (uiFont (22.0f, true));
    g.drawText ("QUILLANE", L::letteringLeft, 0, juce::jmin (t + 4, juce::jmax (0, w0 - 50)), area.getHeight(),
                juce::Justification::centredLeft, true);

    g.setColour (col::accent);
    g.setFont (uiFont (13.0f, true));
    g.drawText ("AUDIO", L::logoLeft + t + L::audioOffset, 2,
                juce::jmin (L::audioWidth, juce::jmax (0, w0 - (t + L::audioOffset))), area.getHeight(),
                juce::Justification::centredLeft, true);
}
} // namespace quiapp
