#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quiapp
{
/** The one way the app's painting makes fonts: a pixel height, bold or plain, no family.
        The default look-and-feel resolves it to the embedded Inter faces. */
juce::Font uiFont (float size, bool bold);
} // namespace quiapp
