#include "app/AppView.h"
#include "install/InstallerRunner.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
juce::String runInstaller (const juce::File&, const juce::File&, int) { return "Not built yet."; }
} // namespace quiapp
