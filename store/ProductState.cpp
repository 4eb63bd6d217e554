/*
 * Derives update and equality answers from a product's fields, without changing them.
 */
#include "store/ProductState.h"
#include "store/Version.h"

namespace quiapp
{
bool ProductState::updateAvailable() const
{
    // An empty version would compare as 0, offering updates for products not installed.
    if (installedVersion.isEmpty())
        return false;

    return isNewerVersion (item["version"].toString(), installedVersion);
}

bool ProductState::operator== (const ProductState& other) const
{
    return item == other.item && installedVersion == other.installedVersion && busyText == other.busyText
           && installStage == other.installStage && lastError == other.lastError;
}
} // namespace quiapp
