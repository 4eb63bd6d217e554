#include "app/AppView.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
void AppView::showLogin (const juce::String&) {}
void AppView::login (const juce::String&, const juce::String&, bool) {}
void AppView::showAccountMenu() {}
} // namespace quiapp
