#include "app/AppView.h"
#include "install/PackageUnpacker.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
juce::String unzip (const juce::File&, const juce::File&) { return "Not built yet."; }
} // namespace quiapp
