/*
 * Maps the bold flag to a JUCE style for compat::makeFont.
 */
#include "ui/UiFont.h"
#include "ui/JuceCompat.h"

namespace quiapp
{
juce::Font uiFont (float size, bool bold)
{
    return compat::makeFont (size, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace quiapp
