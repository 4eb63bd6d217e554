#include "app/Application.h"
#include "app/AppView.h"
#include "app/CommandLine.h"
#include "app/HomeOwner.h"
#include "app/WindowAttention.h"
#include "app/WindowPlacement.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/X11Window.h"
#include "ui/XftScale.h"

#include <BinaryData.h>

#include <cmath>
#include <vector>

// Both come from the build: the version is the CMake project's.
const juce::String QuillaneApplication::getApplicationName() { return JUCE_APPLICATION_NAME_STRING; }
const juce::String QuillaneApplication::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }

// The framework's own lock is one file in /var/tmp for every user of the machine, and on Linux it
// never passes a second launch on; quiapp::SingleInstance does both per user instead.
bool QuillaneApplication::moreThanOneInstanceAllowed() { return true; }

void QuillaneApplication::initialise (const juce::String&)
{
    // As the command line refuses: nothing is locked, opened or written for another user's home.
    if (const auto refusal = quiapp::notOwnHomeText(); refusal.isNotEmpty())
    {
        setApplicationReturnValue (quiapp::exitcode::usage);

        {
            const quifont::FacesLoading faces;
        }

        quifont::install();
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle (getApplicationName() + " - not with sudo")
                                          .withMessage (refusal)
                                          .withButton ("Close"),
                                      [] (int) { juce::JUCEApplicationBase::quit(); });
        return;
    }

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

    // The faces are parsed beside the display's set-up and the scale's reading, which mostly wait
    // for the X server.
    {
        const quifont::FacesLoading faces;
        scaleFromXftDpi();
    }

    quifont::install();
    mainWindow = std::make_unique<Window> (getApplicationName());
}

void QuillaneApplication::scaleFromXftDpi()
{
    // Desktops that set no window-scaling factor say how large to draw through Xft.dpi, as GTK and
    // Qt programs read it; the framework itself looks only at the factor and the monitor's size.
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    if (const auto extra = quiapp::extraScaleFor (quiapp::xftScale(), primary != nullptr ? primary->scale : 1.0); extra > 1.0)
        juce::Desktop::getInstance().setGlobalScaleFactor ((float) extra);
}

void QuillaneApplication::shutdown()
{
    // A launch from now on gets no answer and waits for the lock, which goes with this instance.
    if (instance != nullptr)
        instance->stopListening();

    // Every way out passes here; the view may still wait for a job, so the place is kept first.
    if (mainWindow != nullptr)
        mainWindow->rememberPlacement();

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
    setContentOwned (new quiapp::AppView (quiapp::AppView::WorkerStart::afterFirstFrame), true);
    setResizable (true, false);

    // On a small or highly scaled screen the usual sizes do not fit: the window never starts
    // larger than its work area, nor can it be made to, and it reopens where it was left.
    juce::Array<juce::Rectangle<int>> workAreas;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        workAreas.add (display.userArea);

    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto workArea = primary != nullptr ? primary->userArea : juce::Rectangle<int> { 0, 0, 1000, 680 };
    const auto minimum = quiapp::placement::minimumSizeFor (workArea, 720, 520);
    setResizeLimits (minimum.x, minimum.y, 4000, 3000);

    setBounds (quiapp::placement::initialBounds (quiapp::placement::parseWindowFile (quiapp::windowFile().loadFileAsString()),
                                                 workArea, workAreas, { quiapp::AppView::Layout::width, quiapp::AppView::Layout::height },
                                                 { 720, 520 }));

    // The window joins the desktop only now: with JUCE 7, switching the title bar or the resizing of
    // a window already on the desktop replaces its native window and maps it, so it would flash up
    // early, uncentred, and twice.
    addToDesktop();

    // JUCE 7 places the frame where the content should go until it knows the frame's size, which
    // the window manager tells only on request before the window is mapped; a window would open
    // shifted by its title bar, and at its first paint sometimes jump back. Setting the bounds
    // anew lets the framework read the size and place the content itself.
    if (auto* peer = getPeer(); peer != nullptr && quiapp::fetchFrameExtents ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), 250))
    {
        const auto bounds = getBounds();
        setBounds (bounds.translated (0, 1));
        setBounds (bounds);

        frameKept = keepFrameOnWorkArea();
    }

    setVisible (true);

    // The window manager may take its time, and may meanwhile read size hints that the framework
    // has rewritten without the place: once it has shown the window, the content is put where it
    // belongs, however late that is.
    openedAt = getBounds();
    placingSince = juce::Time::getMillisecondCounter();
    startTimer (50);
}

QuillaneApplication::Window::~Window() = default;

bool QuillaneApplication::Window::keepFrameOnWorkArea()
{
    // The frame's size, once the window manager has told it, in physical pixels: on a small screen
    // the title bar of a window centred by its content would stand above the work area.
    auto* peer = getPeer();
    const auto physical = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    if (! physical || physical->getTop() <= 0 || primary == nullptr)
        return false;

    const auto scale = primary->scale > 0.0 ? primary->scale : 1.0;
    const auto logical = [scale] (int pixels) { return (int) std::ceil (pixels / scale); };
    const juce::BorderSize<int> frame (logical (physical->getTop()), logical (physical->getLeft()), logical (physical->getBottom()), logical (physical->getRight()));

    if (const auto bounds = getBounds(), inside = quiapp::placement::keepFrameInside (bounds, frame, primary->userArea); inside != bounds)
    {
        setBounds (inside);
        openedAt = inside;
        placed = false;
    }

    return true;
}

void QuillaneApplication::Window::timerCallback()
{
    auto* peer = getPeer();

    // A window manager that has not shown the window within a minute is not coming back to it.
    if (peer == nullptr || juce::Time::getMillisecondCounter() - placingSince > 60000)
    {
        stopTimer();
        return;
    }

    // A window manager too busy to tell the frame's size before the window was shown tells it now.
    if (! frameKept)
        frameKept = keepFrameOnWorkArea();

    if (! placed)
    {
        const auto place = juce::Desktop::getInstance().getDisplays().logicalToPhysical (openedAt.getTopLeft());
        placed = quiapp::placeContentAt ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), place.x, place.y) != quiapp::ContentPlace::notYet;
    }

    if (placed && frameKept)
        stopTimer();
}

void QuillaneApplication::Window::paintOverChildren (juce::Graphics& g)
{
    DocumentWindow::paintOverChildren (g);

    if (iconRequested)
        return;

    // The taskbar's icon is no part of the first frame: decoding and sending it waits until that is drawn.
    iconRequested = true;
    juce::MessageManager::callAsync ([window = juce::Component::SafePointer<Window> (this)] {
        if (window != nullptr)
            window->setNativeIcon();
    });
}

void QuillaneApplication::Window::setNativeIcon()
{
    auto* peer = getPeer();
    const auto icon = juce::ImageCache::getFromMemory (BinaryData::icon256_png, BinaryData::icon256_pngSize);

    if (peer == nullptr || ! icon.isValid())
        return;

    // JUCE 7 shows an icon only in its own title bar, and converts one for the native window pixel
    // by pixel with legacy pixmaps besides; _NET_WM_ICON is all a desktop reads.
    const juce::Image::BitmapData pixels (icon, juce::Image::BitmapData::readOnly);
    std::vector<unsigned long> argb;
    argb.reserve ((size_t) (icon.getWidth() * icon.getHeight()));

    for (int y = 0; y < icon.getHeight(); ++y)
        for (int x = 0; x < icon.getWidth(); ++x)
            argb.push_back ((unsigned long) pixels.getPixelColour (x, y).getARGB());

    quiapp::setWindowIcon ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), icon.getWidth(), icon.getHeight(), argb.data());
}

void QuillaneApplication::Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void QuillaneApplication::Window::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();

    if (isActiveWindow())
        quiapp::clearAttention (*this);
}

void QuillaneApplication::Window::rememberPlacement()
{
    const auto file = quiapp::windowFile();

    if (file.getParentDirectory().createDirectory())
        file.replaceWithText (quiapp::placement::windowFileText (getBounds()));
}
