#pragma once

#include "app/JobStop.h"
#include "install/Downloader.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace quiapp
{
/** One package to fetch and run, as the plug-in installs and the app update both do it. */
struct PackageInstall
{
    juce::String url;
    juce::String sha256; // 64 hex digits, or empty when the catalogue gives none
    juce::File package;
    juce::File unpackFolder;
    int installerWaitMs = 120000;
    std::function<bool (int group)> installerStarted; // see runScript; may be empty
    bool appUpdate = false; // the app's own: runScriptContained, not runScript
};

/** Downloads the package, checks its checksum, unpacks it and runs its installer (Downloader,
    unpackPackage, runScript). progress is the download's; beforeInstall (may be empty) is called
    once the package is complete, checked and unpacked, just before the installer starts, and returning false
    there stops the job before the installer runs. A package whose binaries cannot run on this
    computer (checkBinaries) is refused before that call. Cleaning up afterwards is the caller's, except
    when the job is asked to stop: then the package and the unpack folder are removed here and the
    result is cancelledText. Returns an empty string on success. */
juce::String fetchAndRunPackage (const PackageInstall& install, std::function<bool (const DownloadProgress&)> progress,
                                 std::function<bool()> beforeInstall);
} // namespace quiapp
