#include "install/PackageSafety.h"
#include "app/DataFolder.h"

#include <openssl/evp.h>

#include <memory>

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

        for (const auto& part : parts)
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
                return false;

        return parts[0].getIntValue() == 127;
    }
} // namespace

bool isSecureDownloadAddress (const juce::String& url)
{
    const auto scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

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

    const auto name = juce::URL::removeEscapeChars (segment);
    return isPlainFileName (name) ? name : juce::String();
}

juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return {};

    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);

    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};

    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto got = in.read (buffer.get(), 65536);

        if (got < 0)
            return {};

        if (got == 0)
            break;

        EVP_DigestUpdate (context.get(), buffer.get(), (size_t) got);
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return {};

    return juce::String::toHexString (digest, (int) length, 0);
}

bool matchesSha256 (const juce::File& file, const juce::String& expectedHex)
{
    const auto expected = expectedHex.trim().toLowerCase();

    if (expected.length() != 64 || ! expected.containsOnly ("0123456789abcdef"))
        return false;

    return sha256Of (file) == expected;
}
} // namespace quiapp
