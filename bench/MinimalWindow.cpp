// The reference for the start-up benchmarks: the least a JUCE program needs to show a window
// of the app's size with a native title bar and an empty content component.
#include <juce_gui_basics/juce_gui_basics.h>

class MinimalApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Minimal Window"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> ("Minimal Window", juce::Colours::black, juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (new juce::Component(), false);
        window->centreWithSize (1000, 680);
        window->setVisible (true);
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (MinimalApplication)
