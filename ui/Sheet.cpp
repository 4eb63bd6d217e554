#include "ui/Sheet.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/SheetField.h"
#include "ui/UiFont.h"

#include <limits>
#include <utility>

namespace quiapp
{
namespace
{
    const juce::String waitingNote { "Please wait..." };

    /** The read-only report: the keys that would move a caret scroll it instead (a read-only editor
        of the framework ignores them), so a keyboard can read all of it. */
    class DetailsText final : public juce::TextEditor
    {
    public:
        bool keyPressed (const juce::KeyPress& key) override
        {
            if (auto* view = viewport(); view != nullptr && view->getViewedComponent() != nullptr)
            {
                const auto line = juce::roundToInt (getFont().getHeight());
                const auto page = juce::jmax (line, view->getViewHeight() - line);
                const auto y = view->getViewPositionY();

                // The key codes are the platform's, not constants: no switch.
                const auto code = key.getKeyCode();
                const std::pair<int, int> moves[] = {
                    { juce::KeyPress::downKey, y + line },
                    { juce::KeyPress::upKey, y - line },
                    { juce::KeyPress::pageDownKey, y + page },
                    { juce::KeyPress::pageUpKey, y - page },
                    { juce::KeyPress::endKey, std::numeric_limits<int>::max() },
                    { juce::KeyPress::homeKey, 0 },
                };

                for (const auto& [moveCode, to] : moves)
                {
                    if (code == moveCode)
                    {
                        scrollTo (*view, to);
                        return true;
                    }
                }
            }

            return juce::TextEditor::keyPressed (key);
        }

    private:
        // The framework keeps its viewport to itself; it is the editor's one child of that kind.
        juce::Viewport* viewport()
        {
            for (auto* child : getChildren())
                if (auto* view = dynamic_cast<juce::Viewport*> (child))
                    return view;

            return nullptr;
        }

        static void scrollTo (juce::Viewport& view, int y)
        {
            const auto last = juce::jmax (0, view.getViewedComponent()->getHeight() - view.getViewHeight());
            view.setViewPosition (view.getViewPositionX(), juce::jlimit (0, last, y));
        }
    };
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

    // A sheet opened over an open one (a login after a refusal) goes back where the first began.
    if (auto* focused = getCurrentlyFocusedComponent(); ! isVisible())
        opener = focused != nullptr && ! isParentOf (focused) && focused->getTopLevelComponent() == getTopLevelComponent() ? focused : nullptr;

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

    details = std::make_unique<DetailsText>();
    details->setMultiLine (true, true);
    details->setReadOnly (true);
    details->setScrollbarsShown (true);
    details->setFont (uiFont (13.5f, false));
    details->setIndents (10, 8);
    details->setSelectAllWhenFocused (false);
    addAndMakeVisible (*details);
    resized();

    // Set once the text has its size: an editor without one scrolls its caret "into view" and keeps
    // the first lines out of sight. The report is read from its first line.
    details->setText (detailText, false);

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

void Sheet::visibilityChanged()
{
    if (isVisible())
        return;

    // Hiding handed the focus to the view (or nowhere); the control that opened the sheet takes it back.
    auto* focused = getCurrentlyFocusedComponent();
    auto* back = opener.get();
    opener = nullptr;

    if (back != nullptr && (focused == nullptr || focused == getParentComponent()) && back->isShowing() && back->isEnabled()
        && back->getWantsKeyboardFocus())
        back->grabKeyboardFocus();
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
    using L = Layout;
    const auto w = getWidth();
    const auto h = getHeight();

    // Forms keep a row for the note that answers them; a details sheet gets no note.
    const auto noteRow = fields.isEmpty() ? L::buttonGap : L::noteHeight + L::noteGap;
    const auto fixedHeight = L::titleHeight + L::messageHeight + L::messageGap + L::fieldPitch * fields.size() + noteRow + L::buttonHeight;
    const auto room = juce::jmax (0, h - 2 * L::margin);

    // Too tall for the view: the details text gives up lines (it scrolls), then the padding shrinks.
    auto detailsRoom = details != nullptr ? juce::jlimit (juce::jmin (L::detailsMinHeight, detailsHeight), detailsHeight, room - fixedHeight - 2 * L::padding) : 0;
    auto padding = juce::jlimit (L::tightPadding, L::padding, (room - fixedHeight - detailsRoom) / 2);

    const auto pw = juce::jmin (w - 40, 480);
    const auto ph = juce::jmin (h, fixedHeight + detailsRoom + 2 * padding);
    panelBounds = { (w - pw) / 2, (h - ph) / 2, pw, ph };

    const auto x = panelBounds.getX() + L::sideMargin;
    const auto cw = juce::jmax (pw - 2 * L::sideMargin, 0);
    auto content = juce::Rectangle<int> (x, panelBounds.getY() + padding, cw, juce::jmax (ph - 2 * padding, 0));

    // Top down, each row what it wants of what is left; the buttons keep the bottom.
    auto buttonRow = content.removeFromBottom (juce::jmin (L::buttonHeight, content.getHeight()));
    titleArea = content.removeFromTop (juce::jmin (L::titleHeight, content.getHeight()));
    messageArea = content.removeFromTop (juce::jmin (L::messageHeight, content.getHeight()));
    content.removeFromTop (juce::jmin (L::messageGap, content.getHeight()));

    for (auto* field : fields)
    {
        field->setBounds (content.removeFromTop (juce::jmin (L::fieldHeight, content.getHeight())));
        content.removeFromTop (juce::jmin (L::fieldPitch - L::fieldHeight, content.getHeight()));
    }

    if (details != nullptr)
        details->setBounds (content.removeFromTop (juce::jmin (detailsRoom, content.getHeight())));

    noteArea = fields.isEmpty() ? juce::Rectangle<int>() : content.removeFromTop (juce::jmin (L::noteHeight, content.getHeight()));

    const auto buttonFont = uiFont (15.0f, true);

    // Right to left, so the primary (first) button ends up leftmost and "Cancel" rightmost.
    auto roomLeft = cw;

    for (int j = buttons.size(); --j >= 0;)
    {
        auto* button = buttons[j];
        const auto bw = juce::jmin (compat::stringWidth (buttonFont, button->getButtonText()) + 34, roomLeft);
        button->setBounds (x + roomLeft - bw, buttonRow.getY(), bw, buttonRow.getHeight());
        roomLeft -= bw;
        roomLeft -= juce::jmin (8, roomLeft);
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

    g.setColour (juce::Colours::white);
    g.setFont (uiFont (22.0f, true));
    g.drawText (title, titleArea, juce::Justification::centredLeft, true);

    g.setColour (col::textDim);
    g.setFont (uiFont (14.0f, false));
    g.drawFittedText (message, messageArea, juce::Justification::topLeft, 3, 1.0f);

    if (note.isNotEmpty() && ! noteArea.isEmpty())
    {
        g.setColour (note == waitingNote ? col::amber : col::red);
        g.setFont (uiFont (13.5f, true));
        g.drawFittedText (note, noteArea, juce::Justification::centredLeft, 2, 1.0f);
    }
}
} // namespace quiapp
