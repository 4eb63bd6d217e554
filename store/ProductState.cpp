#include "store/ProductState.h"
#include "store/Version.h"

namespace quiapp
{
bool ProductState::updateAvailable() const
{
    if (installedVersion.isEmpty())
        return false;

    return isNewerVersion (item["version"].toString(), installedVersion);
}

bool isUsableProductId (const juce::String& id)
{
    // A leading "~" would make the framework read "~name.txt" as a home-folder path. A NUL cannot
    // reach here: the JSON reader refuses it, and juce::String ends at one.
    return id.isNotEmpty() && id != "." && id != ".." && ! id.startsWithChar ('~')
           && ! id.containsAnyOf ("/\\");
}
} // namespace quiapp
