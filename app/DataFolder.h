#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** "Quillane Audio" in the user's application-data folder (normally ~/.config).
    Worked out afresh on every call, so a changed HOME is honoured at once. */
juce::File dataFolder();

/** True when name can be used as one file name inside a folder without leaving it: not empty,
    not "." or "..", no slash or backslash, and no leading "~" (which the framework reads as a
    home folder). Product ids and package names become file names only through this test. */
bool isPlainFileName (const juce::String& name);
} // namespace quiapp
