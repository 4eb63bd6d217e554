#include "ui/Sheet.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/SheetField.h"
#include "ui/UiFont.h"

namespace quiapp
{
namespace
{
    const juce::String waitingNote { "Please wait..." };
} // namespace

Sheet::Sheet()
{
    setWantsKeyboardFocus (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

Sheet::~Sheet()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void Sheet::open (const juce::String& newTitle, const juce::String& newMessage,
                  const juce::StringArray& fieldLabels, const juce::StringArray& buttonLabels)
{
    title = newTitle;
    message = newMessage;
    note.clear();
    labels = fieldLabels;

    // Typed text goes with the old editors: a reopened sheet never shows a previous password.
    for (int i = fields.size(); --i >= 0;)
        fields.remove (i);

    details.reset();
    buttons.clear();
    lastInside = nullptr;

    for (const auto& label : labels)
    {
        auto* field = fields.add (std::make_unique<SheetField>());
        field->setFont (uiFont (16.0f, false));
        field->setIndents (12, 0);
        field->setJustification (juce::Justification::centredLeft);
        field->setTextToShowWhenEmpty (label, col::textDim);

        if (label.containsIgnoreCase ("password"))
            field->setPasswordCharacter ((juce::juce_wchar) 0x2022);

        field->onReturnKey = [this] {
            if (onResult)
                onResult (0);
        };
        field->onEscapeKey = [this] {
            if (onResult)
                onResult (buttons.size() - 1);
        };

        addAndMakeVisible (field);
    }

    for (int j = 0; j < buttonLabels.size(); ++j)
    {
        auto* button = buttons.add (std::make_unique<juce::TextButton> (buttonLabels[j]));

        if (j == 0)
            button->getProperties().set ("primary", true);

        button->onClick = [this, j] {
            if (onResult)
                onResult (j);
        };

        addAndMakeVisible (button);
    }

    setVisible (true);
    toFront (true);
    resized();
    repaint();

    // Focus needs a sheet on screen; one built off screen (as in a snapshot) simply has none.
    if (! fields.isEmpty() && fields.getFirst()->isShowing())
        fields.getFirst()->grabKeyboardFocus();
}

void Sheet::openWithDetails (const juce::String& newTitle, const juce::String& newMessage,
                             const juce::String& detailText, const juce::StringArray& buttonLabels)
{
    open (newTitle, newMessage, {}, buttonLabels);

    details = std::make_unique<juce::TextEditor>();
    details->setMultiLine (true, true);
    details->setReadOnly (true);
    details->setScrollbarsShown (true);
    details->setFont (uiFont (13.5f, false));
    details->setIndents (10, 8);
    details->setSelectAllWhenFocused (false);
    details->setText (detailText, false);
    addAndMakeVisible (*details);
    resized();

    if (details->isShowing())
        details->grabKeyboardFocus();
}

void Sheet::dismiss()
{
    if (onResult)
        onResult (buttons.size() - 1);
}

void Sheet::focusInside()
{
    const auto canTake = [] (juce::Component* c) {
        return c != nullptr && c->isShowing() && c->isEnabled() && c->getWantsKeyboardFocus() && ! c->getBounds().isEmpty();
    };

    juce::Array<juce::Component*> order { lastInside.get() };

    for (auto* field : fields)
        order.add (field);

    order.add (details.get());

    for (auto* button : buttons)
        order.add (button);

    for (auto* c : order)
        if (canTake (c))
            return c->grabKeyboardFocus();

    if (isShowing())
        grabKeyboardFocus();
}

void Sheet::focusField (int index)
{
    if (auto* field = fields[index]; field != nullptr && field->isShowing() && field->isEnabled())
    {
        field->grabKeyboardFocus();
        field->selectAll();
    }
}

void Sheet::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr || focused == this || ! isShowing())
        return;

    if (isParentOf (focused))
    {
        lastInside = focused;
        return;
    }

    // Nothing behind the open sheet keeps the focus; another window (an alert, a menu) may have it.
    if (focused->getTopLevelComponent() == getTopLevelComponent())
        focusInside();
}

void Sheet::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    const auto pw = juce::jmin (w - 40, 480);
    const auto ph = 52 * fields.size() + 210 + (details != nullptr ? detailsHeight : 0);
    panelBounds = { (w - pw) / 2, (h - ph) / 2, pw, ph };

    const auto x = panelBounds.getX() + 28;
    const auto y = panelBounds.getY() + 24;
    const auto cw = juce::jmax (pw - 56, 0);
    const auto ch = juce::jmax (ph - 48, 0);

    // Title and message take the top of the content area; the fields follow.
    auto remaining = ch - juce::jmin (82, ch);
    auto fy = y + (ch - remaining);

    for (auto* field : fields)
    {
        const auto fh = juce::jmin (42, remaining);
        remaining -= fh;
        const auto gap = juce::jmin (10, remaining);
        remaining -= gap;

        field->setBounds (x, fy, cw, fh);
        fy += fh + gap;
    }

    if (details != nullptr)
        details->setBounds (x, fy, cw, juce::jmin (detailsHeight, remaining));

    const auto rh = juce::jmin (36, ch);
    const auto rowY = y + ch - rh;
    const auto buttonFont = uiFont (15.0f, true);

    // Right to left, so the primary (first) button ends up leftmost and "Cancel" rightmost.
    auto room = cw;

    for (int j = buttons.size(); --j >= 0;)
    {
        auto* button = buttons[j];
        const auto bw = juce::jmin (compat::stringWidth (buttonFont, button->getButtonText()) + 34, room);
        button->setBounds (x + room - bw, rowY, bw, rh);
        room -= bw;
        room -= juce::jmin (8, room);
    }
}

void Sheet::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.72f));

    const auto panel = panelBounds.toFloat();
    g.setColour (col::panel);
    g.fillRoundedRectangle (panel, 12.0f);
    g.setColour (col::outline);
    g.drawRoundedRectangle (panel, 12.0f, 1.0f);

    const auto x = panelBounds.getX() + 28;
    const auto y = panelBounds.getY() + 24;
    const auto cw = juce::jmax (panelBounds.getWidth() - 56, 0);
    const auto ch = juce::jmax (panelBounds.getHeight() - 48, 0);
    const auto th = juce::jmin (30, ch);

    g.setColour (juce::Colours::white);
    g.setFont (uiFont (22.0f, true));
    g.drawText (title, x, y, cw, th, juce::Justification::centredLeft, true);

    g.setColour (col::textDim);
    g.setFont (uiFont (14.0f, false));
    g.drawFittedText (message, x, y + th, cw, juce::jmin (44, ch - th), juce::Justification::topLeft, 3, 1.0f);

    if (note.isNotEmpty())
    {
        g.setColour (note == waitingNote ? col::amber : col::red);
        g.setFont (uiFont (13.5f, true));
        g.drawFittedText (note, x, panelBounds.getBottom() - 104, cw, 40, juce::Justification::centredLeft, 2, 1.0f);
    }
}
} // namespace quiapp
