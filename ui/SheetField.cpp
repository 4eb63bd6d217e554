#include "ui/SheetField.h"
#include "ui/Palette.h"

namespace quiapp
{
SheetField::SheetField() = default;

SheetField::~SheetField() = default;

juce::Colour SheetField::focusedHintColour()
{
    // Dimmer than the unfocused hint so the field still reads as empty, yet legible on the field face.
    return col::textDim.withAlpha (0.7f);
}

void SheetField::paintOverChildren (juce::Graphics& g)
{
    // The base class draws the hint only without the focus; this fills the focused case in the same
    // place, so the hint does not move when the focus arrives. Typing the first character, or
    // emptying the field, repaints the whole text area and so removes or restores it.
    const auto hint = getTextToShowWhenEmpty();

    if (hint.isNotEmpty() && isEmpty() && hasKeyboardFocus (false))
    {
        const juce::Rectangle<int> box (getLeftIndent(), getTopIndent(),
                                        getWidth() - getBorder().getLeftAndRight() - getLeftIndent(),
                                        getHeight() - getTopIndent());

        if (! box.isEmpty())
        {
            g.setColour (focusedHintColour());
            g.setFont (getFont());
            g.drawText (hint, box, getJustificationType(), true);
        }
    }

    juce::TextEditor::paintOverChildren (g);
}
} // namespace quiapp
