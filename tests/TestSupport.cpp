#include "TestSupport.h"

#include <cstdlib>

namespace testsupport
{
TempHome::TempHome()
{
    if (const char* h = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = h;
    }

    folder = juce::File::createTempFile ("home");
    folder.createDirectory();
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
}

TempHome::~TempHome()
{
    if (hadHome)
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    folder.deleteRecursively();
}

juce::File TempHome::dataFolder() const
{
    return folder.getChildFile (".config").getChildFile ("Quillane Audio");
}

void TempHome::pointStoreAt (const juce::String& baseUrl) const
{
    dataFolder().createDirectory();
    dataFolder().getChildFile ("server.txt").replaceWithText (baseUrl);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return predicate();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}
} // namespace testsupport
