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

/** Whether a value may serve as a session token: a string of 1 to 4,096 visible ASCII characters.
    It goes out as a header with every request, so nothing that could break or bloat one is kept. */
bool isUsableToken (const juce::var& value);

/** Reads "account.json" from the data folder; a missing or malformed file, or a token that is not
    usable, gives an empty account. */
Account loadAccount();

/** Makes "account.json" match the account: written (owner-only) when logged in, deleted otherwise. */
void saveAccount (const Account& account);
} // namespace quiapp
