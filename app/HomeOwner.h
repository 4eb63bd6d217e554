#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Empty, unless the effective user is root and the home folder or the data folder belongs to
    another user (as under sudo, which keeps the user's HOME): then the refusal to show. Whatever
    root wrote there would be root's, and every later install by that user would fail on it. */
juce::String notOwnHomeText();
} // namespace quiapp
