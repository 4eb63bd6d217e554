#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** The most a JSON text may hold before the app refuses it: the deepest nesting of arrays and
    objects, the values below the top level (every array, object, string, number, true, false and
    null), and the members of one object, repeated names included. A parsed value takes many times
    the bytes of its text, so its size alone does not bound the memory. */
constexpr int maxStoreAnswerDepth = 256;
constexpr int maxStoreAnswerItems = 200000;
constexpr int maxStoreAnswerMembers = 256;

/** What reading a JSON text gave. */
struct JsonReading
{
    enum class Outcome
    {
        read, // valid JSON: value is its top-level object or array, or void for a lone number, string...
        notJson, // not valid JSON, or a text the app cannot hold (a NUL, a member without a name)
        tooLarge // a limit was passed; reading stopped there
    };

    juce::var value; // void unless read
    Outcome outcome = Outcome::notJson;
};

/** Reads a JSON text, counting depth, items and members as it goes, and builds nothing once a
    limit is passed. Never recurses per level, so no nesting can exhaust the stack. Numbers come
    out as the framework's parser makes them: int when they fit in 31 bits, else int64, and
    double when written with a fraction or exponent. */
JsonReading readJson (const char* text, size_t size);

/** The same for a file, read as it is parsed; a missing or unreadable file is notJson. */
JsonReading readJsonFile (const juce::File& file);
} // namespace quiapp
