#include "store/Version.h"

#include <cstdint>

namespace quiapp
{
namespace
{
    // Leading blanks, an optional sign, then digits up to the first other character; no digits gives 0.
    // Digits beyond 32 bits wrap, as a plain 32-bit conversion would.
    int partValue (const juce::String& part)
    {
        auto p = part.getCharPointer().findEndOfWhitespace();
        bool negative = false;

        if (*p == '-' || *p == '+')
        {
            negative = (*p == '-');
            ++p;
        }

        std::uint32_t value = 0;

        while (juce::CharacterFunctions::isDigit (*p))
        {
            value = value * 10u + (std::uint32_t) (*p - '0');
            ++p;
        }

        if (negative)
            value = 0u - value;

        return (int) (std::int32_t) value;
    }
} // namespace

bool isNewerVersion (const juce::String& offered, const juce::String& installed)
{
    juce::StringArray offeredParts, installedParts;
    offeredParts.addTokens (offered, ".", {});
    installedParts.addTokens (installed, ".", {});

    const auto count = juce::jmax (offeredParts.size(), installedParts.size());

    for (int i = 0; i < count; ++i)
    {
        // A missing part reads as the empty text, hence 0.
        const auto a = partValue (offeredParts[i]);
        const auto b = partValue (installedParts[i]);

        if (a != b)
            return b < a;
    }

    return false;
}
} // namespace quiapp
