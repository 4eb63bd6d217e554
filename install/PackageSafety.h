#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** True for an https address, or an http one whose host is a loopback address
    (127.0.0.0/8, "::1", "localhost"); packages from anywhere else are never fetched. */
bool isSecureDownloadAddress (const juce::String& url);

/** The decoded last path segment of url when it is safe to use as a file name in the Downloads
    folder, otherwise empty (empty, ".", "..", a leading "~", a slash, a backslash or a NUL after decoding). */
juce::String packageFileName (const juce::String& url);

/** hex trimmed and in lower case when it is 64 hex digits (any case), otherwise empty. */
juce::String normalisedSha256 (const juce::String& hex);

/** Whether the file's SHA-256 equals the expected 64 hex digits (any case); false for anything else. */
bool matchesSha256 (const juce::File& file, const juce::String& expectedHex);

/** The file's SHA-256 as 64 lower-case hex digits, or empty when it cannot be read. */
juce::String sha256Of (const juce::File& file);
} // namespace quiapp
