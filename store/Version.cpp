#include "app/AppView.h"
#include "store/Version.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
bool isNewerVersion (const juce::String&, const juce::String&) { return false; }
} // namespace quiapp
