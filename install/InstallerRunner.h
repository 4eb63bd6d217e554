#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Runs a package's installer with /bin/sh: the "install.sh" inside a zip package (unpacked into
    workFolder), or the package itself. Returns an empty string on success, otherwise a message. */
juce::String runInstaller (const juce::File& package, const juce::File& workFolder, int waitMs = 120000);

/** The first "install.sh" below folder, without walking into linked folders; a null File if none. */
juce::File findInstallScript (const juce::File& folder);
} // namespace quiapp
