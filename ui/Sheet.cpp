#include "app/AppView.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
Sheet::Sheet() { setWantsKeyboardFocus (true); }
Sheet::~Sheet() = default;
void Sheet::open (const juce::String&, const juce::String&, const juce::StringArray&, const juce::StringArray&) {}
void Sheet::paint (juce::Graphics&) {}
void Sheet::resized() {}
} // namespace quiapp
