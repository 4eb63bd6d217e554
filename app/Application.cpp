#include "app/Application.h"
#include "app/AppView.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <BinaryData.h>

const juce::String QuillaneApplication::getApplicationName()    { return "Quillane Audio"; }
const juce::String QuillaneApplication::getApplicationVersion() { return "1.0.0"; }
bool QuillaneApplication::moreThanOneInstanceAllowed()          { return false; }

void QuillaneApplication::initialise (const juce::String&)
{
    quifont::install();
    mainWindow = std::make_unique<Window> ("Quillane Audio");
}

void QuillaneApplication::shutdown()
{
    mainWindow = nullptr;
}

void QuillaneApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr)
        mainWindow->toFront (true);
}

QuillaneApplication::Window::Window (const juce::String& name)
    : DocumentWindow (name, quiapp::col::bg.withAlpha (1.0f), DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new quiapp::AppView(), true);
    setResizable (true, false);
    setResizeLimits (720, 520, 4000, 3000);

    const auto icon = juce::ImageCache::getFromMemory (BinaryData::icon256_png, BinaryData::icon256_pngSize);

    if (icon.isValid())
        setIcon (icon);

    centreWithSize (1000, 680);
    setVisible (true);
}

QuillaneApplication::Window::~Window() = default;

void QuillaneApplication::Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
