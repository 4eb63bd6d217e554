#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quiapp
{
/** The app's modal form over the main view: title, message, fields, a note line and buttons.
    It only reports the chosen button's index; its owner decides what it means and hides it. */
class Sheet final : public juce::Component
{
public:
    Sheet();
    ~Sheet() override;

    void open (const juce::String& title, const juce::String& message,
               const juce::StringArray& fieldLabels, const juce::StringArray& buttonLabels);

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (int)> onResult;
    juce::String title;
    juce::String message;
    juce::String note;
    juce::OwnedArray<juce::TextEditor> fields;
    juce::StringArray labels;
    juce::OwnedArray<juce::TextButton> buttons;
    juce::Rectangle<int> panelBounds;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sheet)
};
} // namespace quiapp
