/*
 * Decides from an address alone whether a package may be fetched and under which file name it is
 * stored, and checks a file against an expected SHA-256. The address check takes the host out of
 * the text and, for plain http, accepts it only if it is loopback. On the digest side both values
 * are brought to lower-case hex before they are compared, and an empty string stands for failure
 * throughout.
 */
#include "install/PackageSafety.h"
#include "app/DataFolder.h"
#include "install/Sha256.h"

namespace quiapp
{
namespace
{
    juce::String hostOf (const juce::String& url)
    {
        auto rest = url.fromFirstOccurrenceOf ("://", false, false);
        auto authority = rest.substring (0, [&] {
            auto end = rest.length();

            for (auto c : { '/', '?', '#' })
                if (auto at = rest.indexOfChar (c); at >= 0)
                    end = juce::jmin (end, at);

            return end;
        }());

        authority = authority.fromLastOccurrenceOf ("@", false, false);

        if (authority.startsWithChar ('['))
            return authority.substring (1).upToFirstOccurrenceOf ("]", false, false).toLowerCase();

        return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    }

    bool isLoopbackHost (const juce::String& host)
    {
        if (host == "localhost" || host == "::1")
            return true;

        juce::StringArray parts;
        parts.addTokens (host, ".", {});

        if (parts.size() != 4)
            return false;

        // The length and digit tests come before getIntValue, which would otherwise read "12x" as
        // 12.
        for (const auto& part : parts)
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
                return false;

        return parts[0].getIntValue() == 127;
    }
} // namespace

bool isSecureDownloadAddress (const juce::String& url)
{
    const auto scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    // Without "://" the scheme above is the whole text, so a bare "https" would match below.
    if (! url.contains ("://"))
        return false;

    if (scheme == "https")
        return hostOf (url).isNotEmpty();

    return scheme == "http" && isLoopbackHost (hostOf (url));
}

juce::String packageFileName (const juce::String& url)
{
    const auto segment = juce::URL (url).getFileName();

    // A decoded NUL would cut the name short, so it is looked for before decoding.
    if (segment.containsIgnoreCase ("%00"))
        return {};

    // Decoded before the check, so that "%2F" is judged as the slash it becomes.
    const auto name = juce::URL::removeEscapeChars (segment);
    return isPlainFileName (name) ? name : juce::String();
}

juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);
    Sha256 hash;

    if (in.failedToOpen() || ! hash.isReady() || ! hash.update (in))
        return {};

    return hash.finish();
}

juce::String normalisedSha256 (const juce::String& hex)
{
    const auto digest = hex.trim().toLowerCase();
    return digest.length() == 64 && digest.containsOnly ("0123456789abcdef") ? digest : juce::String();
}

bool matchesSha256 (const juce::File& file, const juce::String& expectedHex)
{
    const auto expected = normalisedSha256 (expectedHex);
    // An unreadable file also hashes to an empty string, which would equal a malformed expected
    // value without the first test.
    return expected.isNotEmpty() && sha256Of (file) == expected;
}
} // namespace quiapp
