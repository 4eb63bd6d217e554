#include "localstore/Accounts.h"
#include "localstore/StoreServer.h"

namespace localstore
{
// Not built yet: filled in by its own change.
void addAccountRoutes (StoreServer&) {}
} // namespace localstore
