#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quiapp
{
/** The main view's look-and-feel: the dark palette, the "primary" button style,
    the rounded progress bar and text fields. */
class AppLnF final : public juce::LookAndFeel_V4
{
public:
    AppLnF();
    ~AppLnF() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppLnF)
};
} // namespace quiapp
