#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/Fonts.h"

#include <dlfcn.h>

namespace
{
// The framework ignores X protocol errors only inside a real application; under a bare X server
// without a window manager some window hints name atoms that do not exist, and Xlib's default
// handler would end the test run. Ignore them here too.
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs no display and no message loop.
    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    juce::ScopedJuceInitialiser_GUI gui;
    juce::Desktop::getInstance(); // opens the X display, loading libX11
    ignoreXErrors();

    // Fonts as the app sets them up at start, before anything measures or draws text: there are
    // no system fonts to fall back on.
    {
        const quifont::FacesLoading faces;
    }

    quifont::install();
    return RUN_ALL_TESTS();
}
