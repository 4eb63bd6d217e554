#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quiapp
{
/** The app's modal form over the main view: title, message, fields, a note line and buttons.
    It only reports the chosen button's index; its owner decides what it means and hides it. */
class Sheet final : public juce::Component,
                    private juce::FocusChangeListener
{
public:
    Sheet();
    ~Sheet() override;

    void open (const juce::String& title, const juce::String& message,
               const juce::StringArray& fieldLabels, const juce::StringArray& buttonLabels);

    /** Opens the sheet with a read-only, selectable, scrolling text in place of fields. */
    void openWithDetails (const juce::String& title, const juce::String& message,
                          const juce::String& detailText, const juce::StringArray& buttonLabels);

    /** Reports the last button, as its "Cancel" or "Close" would. */
    void dismiss();

    /** Gives the focus back to the sheet: to the control inside it that had it last, if it still
        can, else to the first field or button that can, else to the sheet itself. */
    void focusInside();

    /** Focuses the field with all its text selected, so that typing replaces it. */
    void focusField (int index);

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    std::function<void (int)> onResult;
    juce::String title;
    juce::String message;
    juce::String note;
    juce::OwnedArray<juce::TextEditor> fields;
    juce::StringArray labels;
    juce::OwnedArray<juce::TextButton> buttons;
    std::unique_ptr<juce::TextEditor> details; // only in a sheet opened with details
    juce::Rectangle<int> panelBounds;

    /** The panel's layout numbers, in pixels. */
    struct Layout
    {
        static constexpr int margin = 12, padding = 24, tightPadding = 12, sideMargin = 28;
        static constexpr int titleHeight = 30, messageHeight = 44, messageGap = 8;
        static constexpr int fieldHeight = 42, fieldPitch = 52, noteHeight = 40, noteGap = 4, buttonGap = 12, buttonHeight = 36;
        static constexpr int detailsMinHeight = 60;
    };

    /** The height of the details text in the panel when the view has room for it; less when not. */
    static constexpr int detailsHeight = 220;

private:
    void globalFocusChanged (juce::Component* focused) override;

    juce::Rectangle<int> titleArea, messageArea, noteArea;
    juce::WeakReference<juce::Component> lastInside;
    juce::WeakReference<juce::Component> opener; // had the focus as the sheet opened; has it back as it closes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sheet)
};
} // namespace quiapp
