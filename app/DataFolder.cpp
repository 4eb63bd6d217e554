#include "app/DataFolder.h"

namespace quiapp
{
juce::File dataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quillane Audio");
}
} // namespace quiapp
