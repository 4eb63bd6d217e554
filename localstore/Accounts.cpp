/*
 * Keeps accounts and login sessions in memory, mirrors them to an optional JSON file and serves
 * them over HTTP. A route handler reads the JSON body or the bearer token, calls the AccountBook
 * and turns its result into a JSON answer. Registering and logging in both end in startSession,
 * whose token the client sends back with later requests. Passwords are kept as salted hashes and
 * tokens as digests, so neither is stored in readable form. One mutex guards users and sessions;
 * startSession and save expect the caller to hold it, as it cannot be locked twice.
 */
#include "localstore/Accounts.h"
#include "localstore/StoreServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localstore
{
namespace
{
    // Used for new hashes. Each user also stores its own count, so changing this number leaves
    // existing passwords valid.
    constexpr int hashIterations = 100000;
    // Sizes in raw bytes; as hex text each doubles, so a token has 64 characters and a salt 32.
    constexpr size_t saltBytes = 16, hashBytes = 32, tokenBytes = 32;

    std::string randomBytes (size_t count)
    {
        std::string bytes (count, '\0');

        for (size_t done = 0; done < count;)
        {
            // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the
            // loop goes on from what is done.
            const auto got = ::getrandom (bytes.data() + done, count - done, 0);

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                // Without the kernel's random source no secret can be made: better to stop than to guess.
                std::cerr << "The local store cannot read random bytes.\n";
                std::abort();
            }

            done += (size_t) got;
        }

        return bytes;
    }

    std::string toHex (const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve (bytes.size() * 2);

        for (auto c : bytes)
        {
            hex += digits[((unsigned char) c) >> 4];
            hex += digits[((unsigned char) c) & 15];
        }

        return hex;
    }

    // PBKDF2 with HMAC-SHA-256, returned as 64 hex characters. The salt goes in as its hex text,
    // not decoded to bytes; decoding it would make every stored hash fail to match.
    std::string passwordHash (const std::string& password, const std::string& salt, int iterations)
    {
        std::string out (hashBytes, '\0');
        PKCS5_PBKDF2_HMAC (password.data(), (int) password.size(),
                           reinterpret_cast<const unsigned char*> (salt.data()), (int) salt.size(),
                           iterations, EVP_sha256(), (int) out.size(), reinterpret_cast<unsigned char*> (out.data()));
        return toHex (out);
    }

    // The key of a session in the map and in the state file. One fast SHA-256 is enough here
    // because a token is 32 random bytes, unlike a password, which can be guessed.
    std::string tokenDigest (const std::string& token)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest (token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
        return toHex ({ reinterpret_cast<const char*> (digest), size });
    }

    // The comparison takes the same time wherever the texts differ, so timing does not tell how
    // much of a hash matched. Only a difference in length ends it early.
    bool sameText (const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
    }

    long long nowSeconds()
    {
        return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // Writes next to the target, owner-only from the start, and renames over it.
    bool replaceOwnerOnly (const std::string& path, const std::string& content)
    {
        // mkostemp needs the six X at the end and replaces them in place. The file lies in the
        // target's folder so that the rename stays on one filesystem and swaps the content in one
        // step.
        std::string temp = path + ".XXXXXX";
        const auto fd = ::mkostemp (temp.data(), O_CLOEXEC);

        if (fd < 0)
            return false;

        bool ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0;

        // A short write continues at done, and an interrupted one is simply tried again; any other
        // error ends the loop.
        for (size_t done = 0; ok && done < content.size();)
        {
            const auto written = ::write (fd, content.data() + done, content.size() - done);

            if (written < 0 && errno != EINTR)
                ok = false;
            else if (written > 0)
                done += (size_t) written;
        }

        // The data is flushed before the rename, so that a crash does not leave the new name on
        // content not yet written.
        ok = ok && ::fsync (fd) == 0;
        // close stands first in the condition so that the descriptor is released even after an
        // earlier failure.
        ok = ::close (fd) == 0 && ok;
        ok = ok && ::rename (temp.c_str(), path.c_str()) == 0;

        if (! ok)
            ::unlink (temp.c_str());

        return ok;
    }

    // Gives an empty string when body is no object, or the member is missing or not a string, so
    // callers need no type checks of their own.
    std::string textMember (const nlohmann::json& body, const char* name)
    {
        if (body.is_object())
            if (auto it = body.find (name); it != body.end() && it->is_string())
                return it->get<std::string>();

        return {};
    }

    void answer (httplib::Response& res, int status, const nlohmann::json& body)
    {
        res.status = status;
        res.set_content (body.dump(), "application/json");
    }

    // The error text decides the shape: with one, the body holds only the error; without, the
    // email and the new token.
    void answer (httplib::Response& res, const AccountBook::Answer& result)
    {
        if (! result.error.empty())
            answer (res, result.status, { { "error", result.error } });
        else
            answer (res, result.status, { { "email", result.email }, { "token", result.token } });
    }

    // The scheme is matched in any letter case: "Bearer abc" gives "abc". A header that is
    // missing, has another scheme or ends after "Bearer " gives an empty string, which
    // sessionEmail treats as not logged in.
    std::string bearerToken (const httplib::Request& req)
    {
        const auto value = req.get_header_value ("Authorization");
        const std::string scheme = "bearer ";

        if (value.size() <= scheme.size()
            || ! std::equal (scheme.begin(), scheme.end(), value.begin(),
                             [] (char a, char b) { return a == std::tolower ((unsigned char) b); }))
            return {};

        return value.substr (scheme.size());
    }

    const char* const badEmail = "Please type a valid email address.";
    const char* const shortPassword = "The password needs at least 8 characters.";
    const char* const takenEmail = "There is already a Quillane ID for this email address.";
    const char* const wrongLogin = "Wrong email or password.";
    const char* const notLoggedIn = "Please log in again.";
} // namespace

std::string AccountBook::normaliseEmail (const std::string& email)
{
    const auto first = email.find_first_not_of (" \t\r\n");

    if (first == std::string::npos)
        return {};

    auto result = email.substr (first, email.find_last_not_of (" \t\r\n") - first + 1);
    std::transform (result.begin(), result.end(), result.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return result;
}

bool AccountBook::isValidEmail (const std::string& email)
{
    if (email.size() > 254 || std::count (email.begin(), email.end(), '@') != 1)
        return false;

    const auto at = email.find ('@');
    const auto local = email.substr (0, at);
    const auto domain = email.substr (at + 1);

    const auto plain = [] (const std::string& s) {
        return std::none_of (s.begin(), s.end(), [] (unsigned char c) { return c <= ' ' || c == 0x7f; });
    };

    const auto dot = domain.find ('.');

    // The order matters: domain.back() needs a domain that is not empty, which the found dot has
    // proved by then.
    return ! local.empty() && plain (local) && plain (domain)
           && dot != std::string::npos && dot > 0 && domain.back() != '.'
           && domain.find ("..") == std::string::npos;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx). "é" is 0xc3 0xa9 and counts once,
// so the password minimum is in code points, not bytes.
size_t AccountBook::characterCount (const std::string& utf8)
{
    return (size_t) std::count_if (utf8.begin(), utf8.end(), [] (unsigned char c) { return (c & 0xc0) != 0x80; });
}

// Returns false when the content is not a JSON object; the accounts in memory then stay as they
// were. Otherwise the file's content replaces them.
bool AccountBook::useStateFile (const std::string& path)
{
    std::lock_guard<std::mutex> guard (lock);
    stateFile = path;

    std::ifstream in (path, std::ios::binary);

    if (! in)
        return true; // a first start: the file comes with the first change

    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a parse error gives a discarded value, which the is_object test
    // catches.
    const auto state = nlohmann::json::parse (text.str(), nullptr, false);

    if (! state.is_object())
        return false;

    users.clear();
    sessions.clear();

    // Entries that are not objects are skipped, and of two with the same email the later one wins.
    for (const auto& u : state.value ("users", nlohmann::json::array()))
        if (u.is_object())
            users[textMember (u, "email")] = { textMember (u, "salt"), textMember (u, "hash"), u.value ("iterations", hashIterations) };

    for (const auto& s : state.value ("sessions", nlohmann::json::array()))
        if (s.is_object())
            sessions[textMember (s, "digest")] = { textMember (s, "email"), s.value ("expiresAt", 0LL) };

    return true;
}

// Called with the lock held after each change; it rewrites the whole file. Without a state file
// the accounts live in memory only. A failed write is reported but does not undo the change in
// memory.
void AccountBook::save() const
{
    if (stateFile.empty())
        return;

    nlohmann::json state { { "users", nlohmann::json::array() }, { "sessions", nlohmann::json::array() } };

    for (const auto& [email, user] : users)
        state["users"].push_back ({ { "email", email }, { "salt", user.salt }, { "hash", user.hash }, { "iterations", user.iterations } });

    for (const auto& [digest, session] : sessions)
        state["sessions"].push_back ({ { "digest", digest }, { "email", session.email }, { "expiresAt", session.expiresAt } });

    if (! replaceOwnerOnly (stateFile, state.dump (2) + "\n"))
        std::cerr << "The local store could not save its accounts to " << stateFile << "\n";
}

// Creates the account or, unlike registerAccount, overwrites an existing one with the new
// password. False means the address or the password was refused and nothing changed.
bool AccountBook::ensureAccount (const std::string& email, const std::string& password)
{
    const auto address = normaliseEmail (email);

    if (! isValidEmail (address) || characterCount (password) < 8)
        return false;

    const auto salt = toHex (randomBytes (saltBytes));
    const User user { salt, passwordHash (password, salt, hashIterations), hashIterations };

    std::lock_guard<std::mutex> guard (lock);
    users[address] = user;
    save();
    return true;
}

// The caller holds the lock and passes the normalised address. The token itself exists only in the
// return value; it cannot be recovered later from the digest kept here.
std::string AccountBook::startSession (const std::string& email)
{
    const auto token = toHex (randomBytes (tokenBytes));
    sessions[tokenDigest (token)] = { email, nowSeconds() + sessionSeconds };
    save();
    return token;
}

AccountBook::Answer AccountBook::registerAccount (const std::string& email, const std::string& password)
{
    const auto address = normaliseEmail (email);

    if (! isValidEmail (address))
        return { 400, {}, {}, badEmail };

    if (characterCount (password) < 8)
        return { 400, {}, {}, shortPassword };

    // Hashing is slow on purpose, so it happens outside the lock.
    const auto salt = toHex (randomBytes (saltBytes));
    const User user { salt, passwordHash (password, salt, hashIterations), hashIterations };

    std::lock_guard<std::mutex> guard (lock);

    // emplace leaves an existing account untouched, and checking and inserting in one step under
    // the lock lets only one of two simultaneous registrations succeed.
    if (! users.emplace (address, user).second)
        return { 400, {}, {}, takenEmail };

    return { 200, address, startSession (address), {} };
}

// The lock is taken twice, with the slow hash between: the user is copied out first so that other
// requests need not wait for it. Both kinds of failure give the same message, so the answer does
// not tell whether the address has an account.
AccountBook::Answer AccountBook::login (const std::string& email, const std::string& password)
{
    const auto address = normaliseEmail (email);
    User user;

    {
        std::lock_guard<std::mutex> guard (lock);

        if (auto it = users.find (address); it != users.end())
            user = it->second;
    }

    // An unknown address costs as much time as a wrong password.
    const auto known = ! user.hash.empty();
    // For an unknown address the salt has the 32 characters of a stored one and the count is the
    // current one, so the same work is done before the refusal.
    const auto hash = passwordHash (password, known ? user.salt : std::string (saltBytes * 2, '0'),
                                    known ? user.iterations : hashIterations);

    if (! known || ! sameText (hash, user.hash))
        return { 401, {}, {}, wrongLogin };

    std::lock_guard<std::mutex> guard (lock);
    return { 200, address, startSession (address), {} };
}

std::string AccountBook::sessionEmail (const std::string& token)
{
    if (token.empty())
        return {};

    std::lock_guard<std::mutex> guard (lock);
    const auto it = sessions.find (tokenDigest (token));

    if (it == sessions.end())
        return {};

    // A session ends in the very second of expiresAt. Expired ones are removed only when their
    // token is used again, not by a timer.
    if (it->second.expiresAt <= nowSeconds())
    {
        sessions.erase (it);
        save();
        return {};
    }

    return it->second.email;
}

void AccountBook::logout (const std::string& token)
{
    expireToken (token);
}

// A token that is unknown or already expired away changes nothing, and the file is then not
// rewritten.
void AccountBook::expireToken (const std::string& token)
{
    std::lock_guard<std::mutex> guard (lock);

    if (sessions.erase (tokenDigest (token)) > 0)
        save();
}

void AccountBook::expireAllTokens()
{
    std::lock_guard<std::mutex> guard (lock);
    sessions.clear();
    save();
}

void addAccountRoutes (StoreServer& store)
{
    // The book is shared by the store and each handler's capture, so it lives as long as the last
    // of them.
    auto book = std::make_shared<AccountBook>();
    store.accounts = book;
    auto& http = store.http();

    // Builds both handlers, which differ only in the final call. A missing or non-text member
    // arrives as an empty string and is refused by the book's own checks.
    const auto credentialsRoute = [book] (bool create) {
        return [book, create] (const httplib::Request& req, httplib::Response& res) {
            const auto body = nlohmann::json::parse (req.body, nullptr, false);

            if (! body.is_object())
                return answer (res, 400, { { "error", "The request is not valid JSON." } });

            const auto email = textMember (body, "email");
            const auto password = textMember (body, "password");
            answer (res, create ? book->registerAccount (email, password) : book->login (email, password));
        };
    };

    http.Post ("/api/account/register", credentialsRoute (true));
    http.Post ("/api/account/login", credentialsRoute (false));

    http.Get ("/api/account/me", [book] (const httplib::Request& req, httplib::Response& res) {
        const auto email = book->sessionEmail (bearerToken (req));

        if (email.empty())
            return answer (res, 401, { { "error", notLoggedIn } });

        answer (res, 200, { { "email", email } });
    });

    // Answers 200 whether or not the token had a session, so logging out twice is no error.
    http.Post ("/api/account/logout", [book] (const httplib::Request& req, httplib::Response& res) {
        book->logout (bearerToken (req));
        answer (res, 200, nlohmann::json::object());
    });
}
} // namespace localstore
