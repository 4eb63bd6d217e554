#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/SingleInstance.h"

/** The application object: one instance, one main window holding the main view. */
class QuillaneApplication final : public juce::JUCEApplication
{
public:
    QuillaneApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** Scales the whole desktop by what Xft.dpi asks for beyond the display's own scale. */
    static void scaleFromXftDpi();

    class Window final : public juce::DocumentWindow,
                         private juce::Timer
    {
    public:
        explicit Window (const juce::String& name);
        ~Window() override;

        void closeButtonPressed() override;
        void activeWindowStatusChanged() override;
        void paintOverChildren (juce::Graphics&) override;

        /** Writes the window's size and position to "window.txt" for the next start. */
        void rememberPlacement();

    private:
        void setNativeIcon();
        void timerCallback() override;
        bool keepFrameOnWorkArea();

        bool iconRequested = false;
        bool frameKept = false, placed = false;
        juce::Rectangle<int> openedAt;
        juce::uint32 placingSince = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

private:
    std::unique_ptr<quiapp::SingleInstance> instance;
    std::unique_ptr<Window> mainWindow;
};
