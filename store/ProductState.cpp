#include "app/AppView.h"
#include "store/Version.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
bool ProductState::updateAvailable() const { return false; }
} // namespace quiapp
