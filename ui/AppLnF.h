#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quiapp
{
/** The main view's look-and-feel: the dark palette, the "primary" button style,
    the rounded progress bar and text fields, and the keyboard focus ring. */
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

    /** The keyboard focus ring: 2 px of accent around the control, following its rounded corners. */
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override;

    static constexpr float buttonRadius = 6.0f, fieldRadius = 5.0f;
    static constexpr int ringOutset = 4, ringThickness = 2;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppLnF)
};
} // namespace quiapp
