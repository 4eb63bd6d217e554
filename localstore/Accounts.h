#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace localstore
{
class StoreServer;

/** The store's Quillane IDs and their live sessions. Passwords are kept only as salted PBKDF2 hashes
    and tokens only as SHA-256 digests, so neither the memory nor the state file holds a usable secret. */
class AccountBook
{
public:
    struct Answer
    {
        int status = 200;
        std::string email; // normalised (trimmed, lower case)
        std::string token;
        std::string error;
    };

    /** Loads the state file when it exists and saves every later change into it (owner-only,
        replaced atomically). False when an existing file cannot be read. */
    bool useStateFile (const std::string& path);

    /** Creates the account, or sets its password when it exists (the demo account). False when the
        address or the password would be refused by registration. */
    bool ensureAccount (const std::string& email, const std::string& password);

    Answer registerAccount (const std::string& email, const std::string& password);
    Answer login (const std::string& email, const std::string& password);

    /** The e-mail of the live session with this token, or empty for an unknown or expired one. */
    std::string sessionEmail (const std::string& token);
    void logout (const std::string& token);

    /** Ends one session, or every session, as if its time had run out. */
    void expireToken (const std::string& token);
    void expireAllTokens();

    /** Sessions end on their own this long after login. */
    std::atomic<long long> sessionSeconds { 30LL * 24 * 3600 };

    static std::string normaliseEmail (const std::string& email);
    static bool isValidEmail (const std::string& normalisedEmail);
    static size_t characterCount (const std::string& utf8);

private:
    struct User
    {
        std::string salt, hash;
        int iterations = 0;
    };

    struct Session
    {
        std::string email;
        long long expiresAt = 0; // seconds since 1970
    };

    mutable std::mutex lock;
    std::map<std::string, User> users; // by normalised e-mail
    std::map<std::string, Session> sessions; // by the token's digest
    std::string stateFile;

    std::string startSession (const std::string& email);
    void save() const; // caller holds the lock
};

/** Adds the account endpoints (register, login, me, logout) to the store's routes and gives the
    store its AccountBook. */
void addAccountRoutes (StoreServer& store);
} // namespace localstore
