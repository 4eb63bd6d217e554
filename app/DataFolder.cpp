#include "app/DataFolder.h"

namespace quiapp
{
juce::File dataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quillane Audio");
}

bool isPlainFileName (const juce::String& name)
{
    // A NUL cannot get here: the JSON reader refuses it, juce::String ends at one, and package
    // names are checked for an encoded one before decoding.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.startsWithChar ('~')
           && ! name.containsAnyOf ("/\\");
}
} // namespace quiapp
