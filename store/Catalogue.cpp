#include "app/AppView.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
void AppView::reloadCatalogue() {}
void AppView::applyCatalogue (const juce::var&) {}
int AppView::indexOf (const juce::String&) const { return -1; }
} // namespace quiapp
