#include "app/CaseFold.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace quiapp
{
namespace
{
    // The C library's Unicode case tables, taken from its own UTF-8 locale instead of the locale the
    // program runs in: under "C" (or "POSIX") towlower knows only ASCII. A locale object of our own
    // changes nothing for the rest of the program, JUCE's number formatting included.
    locale_t unicodeCharacters()
    {
        static const locale_t locale = [] {
            auto made = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) nullptr);
            return made != (locale_t) nullptr ? made : newlocale (LC_CTYPE_MASK, "C.utf8", (locale_t) nullptr);
        }();

        return locale;
    }
} // namespace

juce::String foldCase (const juce::String& text)
{
    const auto locale = unicodeCharacters();

    if (locale == (locale_t) nullptr)
        return text.toLowerCase();

    std::vector<juce::juce_wchar> folded;
    folded.reserve (text.getNumBytesAsUTF8() + 1);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        folded.push_back ((juce::juce_wchar) towlower_l ((wint_t) p.getAndAdvance(), locale));

    folded.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (folded.data()));
}

bool containsFolded (const juce::String& text, const juce::String& foldedPart)
{
    return foldedPart.isEmpty() || foldCase (text).contains (foldedPart);
}
} // namespace quiapp
