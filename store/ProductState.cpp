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
} // namespace quiapp
