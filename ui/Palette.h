#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quiapp::col
{
// The app's one dark palette; drawing code uses these names, never literals.
inline const juce::Colour bg { 0xff060607 };
inline const juce::Colour panel { 0xff111115 };
inline const juce::Colour panelHi { 0xff19191f };
inline const juce::Colour outline { 0xff26262e };
inline const juce::Colour text { 0xffdcdce2 };
inline const juce::Colour textDim { 0xff7a7a86 };
inline const juce::Colour accent { 0xffff5a1f };
inline const juce::Colour amber { 0xffffb03d };
inline const juce::Colour red { 0xffff4d4d };
} // namespace quiapp::col
