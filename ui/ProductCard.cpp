/*
 * Shows one product with its version line, description and two buttons, and passes clicks on
 * through onInstall and onMore. set() is the way in for new data: it copies the record, derives
 * the main button's text, tooltip and enabled state from it, then lays out and repaints. paint()
 * reads that copy together with the main button's text and position, so the button has to be up to
 * date before the card is drawn.
 */
#include "ui/ProductCard.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/UiFont.h"
#include "ui/WordWrap.h"

namespace quiapp
{
namespace
{
    // A missing key gives a void var, whose string is empty, so a product without a Linux download
    // needs no check of its own.
    juce::String linuxDownload (const juce::var& item)
    {
        return item["downloads"]["linux"].toString();
    }
} // namespace

ProductCard::ProductCard()
{
    installButton.getProperties().set ("primary", true);
    moreButton.setTooltip ("Release notes, reinstall and uninstall");

    addAndMakeVisible (installButton);
    addAndMakeVisible (moreButton);

    installButton.addMouseListener (&mousePresses, false);
    installButton.onClick = [this] {
        const auto now = juce::Time::getMillisecondCounter();
        const auto cancels = state.busyText.isNotEmpty() && state.installStage == ProductState::InstallStage::cancellable;
        const auto byMouse = mousePresses.down;

        // The click that starts an install turns this button into "Cancel": the second click of a
        // double-click must not stop what the first one started.
        if (cancels && byMouse && installClickedAt.has_value()
            && now - *installClickedAt < (juce::uint32) juce::MouseEvent::getDoubleClickTimeout())
            return;

        // Only a mouse click that does not cancel is timed; a cancel or a key press clears the
        // time. With a timeout of 400 ms, an install clicked at 1000 makes a click on Cancel at
        // 1200 ignored, while one at 1500 goes through.
        installClickedAt = ! cancels && byMouse ? std::optional<juce::uint32> (now) : std::nullopt;

        // Starting and cancelling share this callback, which gets no argument, so the receiver has
        // to tell them apart by the product's state.
        if (onInstall)
            onInstall();
    };
    moreButton.onClick = [this] {
        if (onMore)
            onMore();
    };
}

ProductCard::~ProductCard() { installButton.removeMouseListener (&mousePresses); }

void ProductCard::set (const ProductState& record)
{
    state = record;

    const auto installed = state.installedVersion.isNotEmpty();
    const auto update = state.updateAvailable();
    const auto busy = state.busyText.isNotEmpty();
    const auto offersInstall = ! installed || update;
    const auto cancellable = busy && state.installStage == ProductState::InstallStage::cancellable;
    // When busyText is set in neither stage, the main button keeps its usual text but is disabled,
    // and paint() writes busyText beside it.
    const auto installing = busy && state.installStage == ProductState::InstallStage::installing;

    // While its install is queued or downloading, the main button cancels it; once the installer
    // runs it only says so.
    installButton.setButtonText (cancellable   ? juce::String ("Cancel")
                                 : installing  ? state.busyText
                                 : ! installed ? juce::String ("Install")
                                 : update      ? "Update to " + state.item["version"].toString()
                                               : juce::String ("Installed"));
    installButton.getProperties().set ("primary", offersInstall && ! cancellable && ! installing);

    // Reinstalling an up-to-date product is offered by the "..." menu, not here.
    const auto enabled = cancellable || (! busy && offersInstall && linuxDownload (state.item).isNotEmpty());
    installButton.setEnabled (enabled);

    if (cancellable)
        installButton.setTooltip ("Stop the download and keep nothing of it.");
    else if (installing)
        installButton.setTooltip ({});
    else if (! offersInstall)
        installButton.setTooltip ("Up to date. Reinstall from the ... menu.");
    else if (! busy && ! enabled)
        installButton.setTooltip ("No download for this system yet.");
    else
        installButton.setTooltip ({});

    moreButton.setEnabled (! busy);

    resized();
    repaint();
}

void ProductCard::resized()
{
    using L = Layout;
    const auto cw = juce::jmax (getWidth() - 2 * L::sideMargin, 0);
    const auto ch = juce::jmax (getHeight() - 2 * L::topMargin, 0);
    const auto rh = juce::jmin (L::buttonRowHeight, ch);

    auto row = juce::Rectangle<int> (L::sideMargin, L::topMargin + ch - rh, cw, rh);

    moreButton.setBounds (row.removeFromRight (juce::jmin (L::moreWidth, row.getWidth())));
    row.removeFromRight (juce::jmin (L::buttonGap, row.getWidth()));

    // The width is measured again only for a new text. The font is fixed, so the text alone is the
    // key; a font that could vary would have to be part of this test.
    if (installButton.getButtonText() != measuredText || measuredText.isEmpty())
    {
        measuredText = installButton.getButtonText();
        measuredWidth = compat::stringWidth (uiFont (15.0f, true), measuredText);
    }

    const auto wanted = juce::jmax (measuredWidth + L::installTextPadding, L::installMinWidth);
    installButton.setBounds (row.removeFromRight (juce::jmin (wanted, row.getWidth())));
}

void ProductCard::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Inset by one pixel, because the outline is stroked half outside its rectangle and would be
    // clipped at the card's edge.
    const auto face = juce::Rectangle<int> (1, 1, juce::jmax (w - 2, 0), juce::jmax (h - 2, 0)).toFloat();
    g.setColour (col::panel);
    g.fillRoundedRectangle (face, 10.0f);
    g.setColour (col::outline);
    g.drawRoundedRectangle (face, 10.0f, 1.0f);

    const auto cw = juce::jmax (w - 40, 0);
    const auto ch = juce::jmax (h - 32, 0);
    auto rem = ch;
    auto y = 16;

    // Each row takes what it wants from the top, never more than is left.
    auto take = [&] (int wanted) {
        // In a card 200 high, ch is 168 and the calls below take 30, 2, 18 and 8, leaving y at 74
        // and rem at 110. At 60 high, ch is 28: the name gets 28 and the later rows have height 0.
        const auto got = juce::jmin (wanted, rem);
        const auto top = y;
        y += got;
        rem -= got;
        return juce::Rectangle<int> (20, top, cw, got);
    };

    const auto& item = state.item;
    const auto installed = state.installedVersion.isNotEmpty();
    const auto update = state.updateAvailable();
    const auto offered = item["version"].toString();

    g.setColour (juce::Colours::white);
    g.setFont (uiFont (21.0f, true));
    g.drawText (item["name"].toString(), take (30), juce::Justification::centredLeft, true);

    take (2);

    const auto versionLine = ! installed ? "Version " + offered
                             : update    ? "Installed " + state.installedVersion + "  -  new: " + offered
                                         : "Installed " + state.installedVersion + "  -  up to date";
    g.setColour (update ? col::amber : col::textDim);
    g.setFont (uiFont (13.0f, false));
    g.drawText (versionLine, take (18), juce::Justification::centredLeft, true);

    take (8);

    g.setColour (col::text.withAlpha (0.85f));
    g.setFont (uiFont (14.0f, false));
    // Leaves 46 pixels free above the bottom margin, where the button row sits: at 200 high the
    // text gets 110 - 46 = 64.
    drawWrappedText (g, item["description"].toString(), { 20, y, cw, juce::jmax (rem - 46, 0) }, 3);

    // The main button says it already while the installer runs.
    if (state.busyText.isNotEmpty() && state.busyText != installButton.getButtonText())
    {
        const auto rh = juce::jmin (Layout::buttonRowHeight, ch);
        // In a card 300 wide with the main button at x 150, the width becomes 110 plus
        // busyLineGap. The text starts at 20, so it ends at 130 plus busyLineGap, short of the
        // button as long as that gap is under 20.
        auto lineWidth = cw;

        // Stop short of the main button once the card has been laid out.
        if (installButton.getRight() > 0)
            lineWidth = cw - (w - installButton.getX() - Layout::busyLineGap);

        g.setColour (col::amber);
        g.setFont (uiFont (13.0f, true));
        g.drawText (state.busyText, 20, 16 + ch - rh, juce::jmax (lineWidth, 0), rh,
                    juce::Justification::centredLeft, true);
    }
}
} // namespace quiapp
