/*
 * Drives the store's account routes over HTTP on the loopback address and checks the status codes,
 * the JSON fields and what reaches the disk. The fixture starts a server for each test, and its
 * helpers turn every answer into a status plus parsed JSON, so a login is carried from call to
 * call by its bearer token alone. Expiry is forced through the server's own accounts object,
 * beside the HTTP routes. The state file test stops the server before reading the file, then loads
 * it into new servers that are never started.
 */
#include "TestSupport.h"
#include "localstore/Accounts.h"
#include "localstore/StoreServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sys/stat.h>

namespace
{
// A status of 0 means that no HTTP answer came, which no expectation here accepts.
struct Reply
{
    int status = 0;
    nlohmann::json json;
};

class StoreAccounts : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test talks to a server
    // without a port.
    void SetUp() override { ASSERT_GT (store.start(), 0); }

    Reply post (const std::string& path, const std::string& body, const std::string& token = {})
    {
        httplib::Client client ("127.0.0.1", store.port());
        httplib::Headers headers;

        // Register and login pass no token and so send no Authorization header. me() differs: it
        // sends the header even for an empty token.
        if (! token.empty())
            headers.emplace ("Authorization", "Bearer " + token);

        const auto res = client.Post (path.c_str(), headers, body, "application/json");
        // With exceptions turned off, a body that is not JSON parses to a discarded value instead
        // of throwing, so the status can still be checked.
        return res ? Reply { res->status, nlohmann::json::parse (res->body, nullptr, false) } : Reply {};
    }

    Reply credentials (const std::string& path, const std::string& email, const std::string& password)
    {
        return post (path, nlohmann::json { { "email", email }, { "password", password } }.dump());
    }

    Reply me (const std::string& token)
    {
        httplib::Client client ("127.0.0.1", store.port());
        const auto res = client.Get ("/api/account/me", { { "Authorization", "Bearer " + token } });
        return res ? Reply { res->status, nlohmann::json::parse (res->body, nullptr, false) } : Reply {};
    }

    // Neither path has to exist, because the account routes need no catalogue and no packages.
    localstore::StoreServer store { "/nonexistent/catalog.json", "/nonexistent" };
};

// The object check comes first because value() throws on anything but an object. A lost or
// unreadable answer thus gives an empty text, which fails the tests that expect an error message.
std::string errorOf (const Reply& reply)
{
    return reply.json.is_object() ? reply.json.value ("error", "") : "";
}
} // namespace

TEST_F (StoreAccounts, RegistrationRefusesBadInputWithATextAnd400)
{
    // Takes the address that the last case below tries again in other capitals.
    ASSERT_EQ (credentials ("/api/account/register", "taken@example.com", "long-enough").status, 200);

    struct Case
    {
        const char* email;
        const char* password;
    };

    for (const auto& c : { Case { "no-at-sign.example.com", "long-enough" }, Case { "two@@example.com", "long-enough" },
                           Case { "@example.com", "long-enough" }, Case { "fan@localhost", "long-enough" },
                           Case { "fan@exa mple.com", "long-enough" }, Case { "fan@example.com", "seven77" },
                           Case { "fan@example.com", "" }, Case { "Taken@Example.com", "long-enough" } })
    {
        SCOPED_TRACE (std::string (c.email) + " / " + c.password);
        const auto reply = credentials ("/api/account/register", c.email, c.password);
        EXPECT_EQ (reply.status, 400);
        EXPECT_FALSE (errorOf (reply).empty());
    }

    // A body that cannot be parsed must get the same 400 as a bad field, not a server error.
    EXPECT_EQ (post ("/api/account/register", "not json").status, 400);

    // Eight characters are enough, counted as characters rather than bytes.
    EXPECT_EQ (credentials ("/api/account/register", "umlaut@example.com", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
                                                                           "1234")
                   .status,
               200);
    // Four two-byte letters and three digits make 11 bytes but only 7 characters, so a byte count
    // would wrongly accept them. The literal is split because a hex escape takes in all hex digits
    // that follow, and the digits would otherwise become part of the last one.
    EXPECT_EQ (credentials ("/api/account/register", "short@example.com", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
                                                                          "123")
                   .status,
               400);
}

TEST_F (StoreAccounts, RegisterAndLoginAnswerTheNormalisedAddressAndAFreshToken)
{
    // Surrounding blanks and capitals must both go, and the login below finds the account with yet
    // another spelling.
    const auto created = credentials ("/api/account/register", "  New.Fan@Example.COM ", "long-enough");
    ASSERT_EQ (created.status, 200);
    EXPECT_EQ (created.json["email"], "new.fan@example.com");

    const auto loggedIn = credentials ("/api/account/login", "NEW.FAN@example.com", "long-enough");
    ASSERT_EQ (loggedIn.status, 200);
    EXPECT_EQ (loggedIn.json["email"], "new.fan@example.com");

    // A set drops duplicates, so a size of 2 proves that the login did not hand out the
    // registration's token again.
    std::set<std::string> tokens { created.json["token"].get<std::string>(), loggedIn.json["token"].get<std::string>() };
    EXPECT_EQ (tokens.size(), 2u);

    // Both tokens must work, which shows that a second login leaves the first session alive.
    for (const auto& token : tokens)
    {
        EXPECT_GE (token.size(), 64u);
        const auto answer = me (token);
        EXPECT_EQ (answer.status, 200);
        EXPECT_EQ (answer.json["email"], "new.fan@example.com");
    }
}

TEST_F (StoreAccounts, WrongPasswordsUnknownAddressesAndDeadTokensGet401)
{
    const auto token = credentials ("/api/account/register", "fan@example.com", "long-enough").json["token"].get<std::string>();

    // std::pair deduces const char* for both members, so texts of different lengths fit in one
    // list. A wrong password and an unknown address get the same status.
    for (const auto& [email, password] : { std::pair { "fan@example.com", "long-enough!" }, std::pair { "nobody@example.com", "long-enough" } })
    {
        SCOPED_TRACE (email);
        const auto reply = credentials ("/api/account/login", email, password);
        EXPECT_EQ (reply.status, 401);
        EXPECT_FALSE (errorOf (reply).empty());
    }

    // The header is sent with nothing after "Bearer", which must count as no login.
    EXPECT_EQ (me ("").status, 401);
    EXPECT_EQ (me ("not-a-token").status, 401);
    // The counterpart to the two refusals above: a live token passes through the same route.
    EXPECT_EQ (me (token).status, 200);

    // Logging out forgets only that token.
    const auto second = credentials ("/api/account/login", "fan@example.com", "long-enough").json["token"].get<std::string>();
    EXPECT_EQ (post ("/api/account/logout", "{}", token).status, 200);
    EXPECT_EQ (me (token).status, 401);
    EXPECT_EQ (me (second).status, 200);

    // Ends the session from inside the server, so the 401 does not depend on waiting or on the
    // logout route.
    store.accounts->expireToken (second);
    EXPECT_EQ (me (second).status, 401);

    const auto third = credentials ("/api/account/login", "fan@example.com", "long-enough").json["token"].get<std::string>();
    store.accounts->expireAllTokens();
    EXPECT_EQ (me (third).status, 401);

    // Sessions also run out on their own.
    store.accounts->sessionSeconds = 0;
    // With a lifetime of zero seconds, the login itself still succeeds but its token is already
    // dead when me() presents it.
    const auto shortLived = credentials ("/api/account/login", "fan@example.com", "long-enough").json["token"].get<std::string>();
    EXPECT_EQ (me (shortLived).status, 401);
}

TEST_F (StoreAccounts, StateFileKeepsAccountsAndSessionsButNoSecrets)
{
    testsupport::TempHome home;
    const auto stateFile = home.home().getChildFile ("accounts.json").getFullPathName().toStdString();

    // The file is set before the first account is made, so the accounts and sessions below belong
    // to it.
    ASSERT_TRUE (store.accounts->useStateFile (stateFile));
    // The mixed-case address is found in lower case by the login below, so ensureAccount
    // normalises as registration does.
    ASSERT_TRUE (store.accounts->ensureAccount ("Demo@Quillane.example", "demo-password"));
    const auto token = credentials ("/api/account/login", "demo@quillane.example", "demo-password").json["token"].get<std::string>();
    const auto expired = credentials ("/api/account/register", "gone@example.com", "long-enough").json["token"].get<std::string>();
    store.accounts->expireToken (expired);
    // From here on the server answers no more requests, so the file is read in its final state.
    store.stop();

    // The struct keyword is needed because a function named stat exists as well.
    struct stat info
    {};
    ASSERT_EQ (::stat (stateFile.c_str(), &info), 0);
    // The mask drops the file type bits. 0600 lets the owner read and write and gives nobody else
    // access.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // The token must not appear in the file, yet the restarted store has to recognise it, so what
    // is saved can only be something the token can be matched against.
    const auto saved = juce::File (stateFile).loadFileAsString();
    EXPECT_FALSE (saved.contains ("demo-password"));
    EXPECT_FALSE (saved.contains (token));

    // A new store on the same file: the old token still works, the expired one does not.
    localstore::StoreServer restarted { "/nonexistent/catalog.json", "/nonexistent" };
    // This server is never started: the calls go straight to its accounts object and need no port.
    ASSERT_TRUE (restarted.accounts->useStateFile (stateFile));
    EXPECT_EQ (restarted.accounts->sessionEmail (token), "demo@quillane.example");
    EXPECT_TRUE (restarted.accounts->sessionEmail (expired).empty());
    EXPECT_EQ (restarted.accounts->login ("demo@quillane.example", "demo-password").status, 200);
    // Only the session had expired. The account behind it survives and can log in again.
    EXPECT_EQ (restarted.accounts->login ("gone@example.com", "long-enough").status, 200);

    // A damaged file is refused rather than silently emptied.
    juce::File (stateFile).replaceWithText ("{ broken");
    localstore::StoreServer damaged { "/nonexistent/catalog.json", "/nonexistent" };
    EXPECT_FALSE (damaged.accounts->useStateFile (stateFile));
}
