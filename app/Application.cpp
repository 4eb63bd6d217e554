#include "app/Application.h"
#include "app/AppView.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/X11Window.h"

#include <BinaryData.h>

#include <vector>

// Both come from the build: the version is the CMake project's.
const juce::String QuillaneApplication::getApplicationName() { return JUCE_APPLICATION_NAME_STRING; }
const juce::String QuillaneApplication::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }

// The framework's own lock is one file in /var/tmp for every user of the machine, and on Linux it
// never passes a second launch on; quiapp::SingleInstance does both per user instead.
bool QuillaneApplication::moreThanOneInstanceAllowed() { return true; }

void QuillaneApplication::initialise (const juce::String&)
{
    // A running instance has been asked to raise its window by now.
    instance = std::make_unique<quiapp::SingleInstance> (quiapp::instanceFolder());

    if (! instance->isRunningInstance())
    {
        instance = nullptr;
        quit();
        return;
    }

    instance->listen ([] {
        if (auto* app = juce::JUCEApplication::getInstance())
            app->anotherInstanceStarted ({});
    });

    quifont::loadFacesWithoutSystemFonts();
    quifont::install();
    mainWindow = std::make_unique<Window> (getApplicationName());
}

void QuillaneApplication::shutdown()
{
    mainWindow = nullptr;
    instance = nullptr;
}

void QuillaneApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow == nullptr)
        return;

    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);

    mainWindow->toFront (true);
}

QuillaneApplication::Window::Window (const juce::String& name)
    : DocumentWindow (name, quiapp::col::bg.withAlpha (1.0f), DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new quiapp::AppView(), true);
    setResizable (true, false);
    setResizeLimits (720, 520, 4000, 3000);

    const auto icon = juce::ImageCache::getFromMemory (BinaryData::icon256_png, BinaryData::icon256_pngSize);

    if (icon.isValid())
        setIcon (icon);

    centreWithSize (1000, 680);

    // The window joins the desktop only now: with JUCE 7, switching the title bar or the resizing of
    // a window already on the desktop replaces its native window and maps it, so it would flash up
    // early, uncentred, and twice.
    addToDesktop();

    // JUCE 7 shows the icon only in its own title bar; the native window gets it here.
    if (auto* peer = getPeer(); peer != nullptr && icon.isValid())
    {
        const juce::Image::BitmapData pixels (icon, juce::Image::BitmapData::readOnly);
        std::vector<unsigned long> argb;
        argb.reserve ((size_t) (icon.getWidth() * icon.getHeight()));

        for (int y = 0; y < icon.getHeight(); ++y)
            for (int x = 0; x < icon.getWidth(); ++x)
                argb.push_back ((unsigned long) pixels.getPixelColour (x, y).getARGB());

        quiapp::setWindowIcon ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), icon.getWidth(), icon.getHeight(), argb.data());
    }

    setVisible (true);
}

QuillaneApplication::Window::~Window() = default;

void QuillaneApplication::Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
