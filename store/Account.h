#pragma once

#include <juce_core/juce_core.h>

namespace quiapp
{
/** The stored store login; logged in exactly when the token is not empty. */
struct Account
{
    juce::String email;
    juce::String token;
};

/** Reads "account.json" from the data folder; a missing or malformed file gives an empty account. */
Account loadAccount();

/** Makes "account.json" match the account: written (owner-only) when logged in, deleted otherwise. */
void saveAccount (const Account& account);
} // namespace quiapp
