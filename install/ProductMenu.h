#pragma once

#include "app/AppView.h"

namespace quiapp
{
/** The "..." menu of one product: its name as a header, install or reinstall (id 2), the
    release notes (id 4) when there are any, why the last install failed (id 6) after a failure,
    and, under a separator, uninstall (id 5) when it is installed. */
juce::PopupMenu productMenu (const ProductState& product);

/** Carries out a menu choice for the product with this id, found again by id now. */
void productMenuChosen (juce::Component::SafePointer<AppView> view, const juce::String& id, int itemId);
} // namespace quiapp
