#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** "Quillane Audio" in the user's application-data folder (normally ~/.config).
    Worked out afresh on every call, so a changed HOME is honoured at once. */
juce::File dataFolder();
} // namespace quiapp
