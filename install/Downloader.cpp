#include "app/AppView.h"
#include "install/Downloader.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
juce::String download (const juce::String&, const juce::File&, std::function<bool (double)>) { return "Not built yet."; }
} // namespace quiapp
