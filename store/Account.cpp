#include "app/AppView.h"
#include "store/Account.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
Account loadAccount() { return {}; }
void saveAccount (const Account&) {}
} // namespace quiapp
