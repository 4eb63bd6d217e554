// The main window on the small screens people use: the program's own start path (scale and
// placement) on a display of that size with a window manager, checked from inside by the layout probe.

#include "EndToEndFixture.h"
#include "ui/XftScale.h"

#include <gtest/gtest.h>

namespace
{
using namespace e2e;

using SmallScreens = EndToEnd;

TEST_F (SmallScreens, HeaderSearchRowSheetsAndDetailsFitAtOneAndTwoTimes)
{
    struct Case
    {
        int width, height, scale; // logical pixels
    };

    const Case cases[] = {
        { 640, 360, 1 },
        { 683, 384, 1 },
        { 800, 450, 1 },
        { 640, 360, 2 },
        { 683, 384, 2 },
        { 800, 450, 2 },
    };

    for (const auto& c : cases)
    {
        const auto name = juce::String (c.width) + "x" + juce::String (c.height) + "-at-" + juce::String (c.scale) + "x";
        SCOPED_TRACE (name);
        ASSERT_TRUE (restartDisplay (juce::String (c.width * c.scale) + "x" + juce::String (c.height * c.scale)));

        // 2x as a desktop without a window-scaling factor asks for it: Xft/DPI through XSETTINGS.
        std::unique_ptr<Process> settings;

        if (c.scale != 1)
        {
            const auto conf = output.getChildFile ("xsettingsd-" + name + ".conf");
            conf.replaceWithText ("Xft/DPI " + juce::String (96 * 1024 * c.scale) + "\n");
            settings = std::make_unique<Process> (juce::StringArray { "xsettingsd", "-c", conf.getFullPathName() }, output.getChildFile ("xsettingsd.log"));
            ASSERT_TRUE (waitFor ([&] { return quiapp::xftScale() == c.scale; }, 10000)) << "the settings daemon did not start";
        }

        const auto log = output.getChildFile ("probe-" + name + ".log");
        setenv ("QUILLANE_PROBE_SCALE", juce::String (c.scale).toRawUTF8(), 1);
        Process probe ({ QUILLANE_LAYOUT_PROBE_PATH }, log);
        unsetenv ("QUILLANE_PROBE_SCALE");

        ASSERT_TRUE (probe.waitForExit (120000)) << "the probe did not end";
        EXPECT_TRUE (WIFEXITED (probe.status()) && WEXITSTATUS (probe.status()) == 0) << log.loadFileAsString();
    }
}
} // namespace
