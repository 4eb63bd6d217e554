#include "ui/SheetField.h"
#include "ui/Palette.h"

namespace quiapp
{
namespace
{
    // Dimmer than the unfocused hint so the field still reads as empty, yet legible on the field face.
    juce::Colour focusedHintColour()
    {
        return col::textDim.withAlpha (0.7f);
    }
} // namespace

SheetField::SheetField() = default;

SheetField::~SheetField() = default;

void SheetField::paintOverChildren (juce::Graphics& g)
{
    // The base class draws the hint only without the focus; this fills the focused case in the same
    // place, so the hint does not move when the focus arrives. Typing the first character, or
    // emptying the field, repaints the whole text area and so removes or restores it.
    if (isEmpty() && hasKeyboardFocus (false))
    {
        g.setColour (focusedHintColour());
        g.setFont (getFont());
        g.drawText (getTextToShowWhenEmpty(),
                    juce::Rectangle<int> (getLeftIndent(), getTopIndent(),
                                          getWidth() - getBorder().getLeftAndRight() - getLeftIndent(),
                                          getHeight() - getTopIndent()),
                    getJustificationType(), true);
    }

    juce::TextEditor::paintOverChildren (g);
}
} // namespace quiapp
