#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** Points function at the library's symbol of that name; false when the library lacks it.
    For the libraries the app opens only when it first needs them. */
template <typename Function>
bool findFunction (juce::DynamicLibrary& library, Function& function, const char* name)
{
    function = reinterpret_cast<Function> (library.getFunction (name));
    return function != nullptr;
}
} // namespace quiapp
