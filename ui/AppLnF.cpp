/*
 * Paints buttons, progress bars, text fields and the focus ring, while the colour IDs set in the
 * constructor serve what the base class still draws, such as button text and popup menus. The
 * drawing methods take their colours straight from the palette, so a button or editor given its
 * own background ID looks the same here. They keep no state: the result follows from the
 * arguments, the component and, for an indeterminate bar, the clock.
 */
#include "ui/AppLnF.h"
#include "ui/Palette.h"
#include "ui/UiFont.h"

namespace quiapp
{
AppLnF::AppLnF()
{
    setColour (juce::ResizableWindow::backgroundColourId, col::bg);
    setColour (juce::TextButton::buttonColourId, col::panelHi);
    setColour (juce::TextButton::textColourOffId, col::text);
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    setColour (juce::TextEditor::backgroundColourId, col::bg);
    setColour (juce::TextEditor::outlineColourId, col::outline);
    setColour (juce::TextEditor::textColourId, col::text);
    setColour (juce::TextEditor::highlightColourId, col::accent.withAlpha (0.35f));
    setColour (juce::CaretComponent::caretColourId, col::accent);
    setColour (juce::PopupMenu::backgroundColourId, col::panel);
    setColour (juce::PopupMenu::textColourId, col::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, col::accent.withAlpha (0.25f));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::ScrollBar::thumbColourId, col::outline.brighter (0.3f));
    setColour (juce::TooltipWindow::backgroundColourId, col::panelHi);
    setColour (juce::TooltipWindow::textColourId, col::text);
}

AppLnF::~AppLnF() = default;

void AppLnF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The half-pixel inset puts the 1 px outline on whole pixels: on a button 100 wide it runs
    // from 0.5 to 99.5. The clamp keeps an empty button from giving a negative size.
    const auto bounds = juce::Rectangle<float> (0.5f, 0.5f,
                                                juce::jmax ((float) button.getWidth() - 1.0f, 0.0f),
                                                juce::jmax ((float) button.getHeight() - 1.0f, 0.0f));
    const bool primary = (bool) button.getProperties().getWithDefault ("primary", false);
    const bool enabled = button.isEnabled();

    auto fill = primary ? col::accent : col::panelHi;

    // The order matters: a disabled primary button loses its accent, and a held button, usually
    // hovered as well, darkens instead of brightening. Darkening cuts each colour channel to 80 %,
    // so 200 becomes 160.
    if (! enabled)
        fill = col::panel;
    else if (shouldDrawButtonAsDown)
        fill = juce::Colour ((juce::uint8) (fill.getRed() * 0.8f),
                             (juce::uint8) (fill.getGreen() * 0.8f),
                             (juce::uint8) (fill.getBlue() * 0.8f),
                             fill.getAlpha());
    else if (shouldDrawButtonAsHighlighted)
        fill = fill.brighter (0.12f);

    g.setColour (fill);
    g.fillRoundedRectangle (bounds, buttonRadius);

    // A disabled primary button has the plain fill, so it goes on to get the outline.
    if (primary && enabled)
        return;

    const auto stroke = ! enabled ? col::outline
                                  : col::outline.brighter (shouldDrawButtonAsHighlighted ? 0.4f : 0.1f);
    g.setColour (stroke);
    g.drawRoundedRectangle (bounds, buttonRadius, 1.0f);
}

juce::Font AppLnF::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Grows with the button up to a cap: a height of 30 gives 13.5, and from 34 up it stays 15.
    return uiFont (juce::jmin ((float) buttonHeight * 0.45f, 15.0f), true);
}

void AppLnF::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height,
                              double progress, const juce::String&)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const auto radius = h * 0.5f;

    g.setColour (col::panelHi);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, radius);

    // A value outside 0 to 1, NaN included, falls through to the sweep below.
    if (progress >= 0.0 && progress <= 1.0)
    {
        // At least as wide as the bar is high, so the ends stay round: at 1 % a 200 by 8 bar fills
        // 8 px, not 2.
        auto fillWidth = juce::jmax ((float) progress * w, h);

        if (fillWidth <= 0.0f)
            fillWidth = 0.0f;

        g.setColour (col::accent);
        g.fillRoundedRectangle (0.0f, 0.0f, fillWidth, h, radius);
        return;
    }

    // Indeterminate: a segment sweeping across once every 1200 ms, a pure function of the clock.
    const auto phase = std::fmod (juce::Time::getMillisecondCounterHiRes() / 1200.0, 1.0);
    const auto seg = 0.3f * w;
    // Travelling 1.3 widths takes the segment from just off the left edge to just off the right.
    // On a bar 200 wide it is 60 long, starts at -60 and at half phase spans 70 to 130.
    const auto x = (float) phase * w * 1.3f - seg;
    const auto segment = juce::Rectangle<float> (x, 0.0f, seg, h)
                             .getIntersection ({ 0.0f, 0.0f, w, h });

    if (segment.isEmpty())
        return;

    g.setColour (col::accent.withAlpha (0.8f));
    g.fillRoundedRectangle (segment, radius);
}

void AppLnF::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (col::bg);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, fieldRadius);
}

void AppLnF::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.hasKeyboardFocus (true) ? col::accent : col::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, fieldRadius, 1.0f);
}

std::unique_ptr<juce::FocusOutline> AppLnF::createFocusOutlineForComponent (juce::Component& component)
{
    struct Ring final : public juce::FocusOutline::OutlineWindowProperties
    {
        explicit Ring (float controlRadius)
            : radius (controlRadius) {}

        juce::Rectangle<int> getOutlineBounds (juce::Component& c) override
        {
            return c.getScreenBounds().expanded (ringOutset);
        }

        // A gap of background between the control and the ring, so it shows around an accent button too.
        void drawOutline (juce::Graphics& g, int width, int height) override
        {
            const auto half = (float) ringThickness * 0.5f;
            g.setColour (col::accent);
            // The 2 px line lies inside the edge of a window reaching 4 px past the control, which
            // leaves a 2 px gap. Its centre is 3 px out, so a button's radius of 6 becomes 9 and
            // the corners stay concentric.
            g.drawRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height).reduced (half),
                                    radius + (float) ringOutset - half, (float) ringThickness);
        }

        const float radius;
    };

    const auto radius = dynamic_cast<juce::TextEditor*> (&component) != nullptr ? fieldRadius : buttonRadius;
    return std::make_unique<juce::FocusOutline> (std::make_unique<Ring> (radius));
}
} // namespace quiapp
