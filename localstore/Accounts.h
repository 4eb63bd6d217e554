#pragma once

namespace localstore
{
class StoreServer;

/** Adds the account endpoints (register, login, me, logout) to the store's routes. */
void addAccountRoutes (StoreServer& store);
} // namespace localstore
