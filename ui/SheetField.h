#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quiapp
{
/** A sheet's single-line text field. Unlike a plain editor it keeps its empty-field hint, dimmer,
    while it has the focus: the sheet focuses its first field as it opens, and a bare caret in an
    empty box would not say what goes in it. */
class SheetField final : public juce::TextEditor
{
public:
    SheetField();
    ~SheetField() override;

    void paintOverChildren (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetField)
};
} // namespace quiapp
