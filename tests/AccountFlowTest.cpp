/*
 * Runs the app's view against a store server inside the test process and follows an account
 * through start-up, login, registration and logout. A test first arranges what the store and
 * account.json hold, then builds the view, since the stored login is read and checked at start-up.
 * It acts through the sheet or the account menu, lets the view settle and compares the view's
 * state, the file on disk and the requests the server recorded. That record also holds start-up
 * traffic, so tests that count requests to a path used at start clear it first.
 */
#include "ViewFixture.h"
#include "localstore/Accounts.h"
#include "localstore/StoreServer.h"

#include <gtest/gtest.h>

namespace
{
// These texts are compared in full with what the view shows, so a change of wording in the app has
// to be repeated here.
const juce::String unreachable { "Could not reach the Quillane store. Check the internet connection." };
const juce::String expiredText { "Your Quillane ID login has expired - please log in again." };
const juce::String missingValues { "Please type your email and password." };

using testsupport::closedPortUrl;
using testsupport::settle;

class AccountFlow : public ::testing::Test
{
protected:
    // The address is read only after start() has succeeded. A failed ASSERT here makes GoogleTest
    // skip the test body, so no test runs against a server that is not listening.
    void SetUp() override
    {
        store.setCatalogue (R"({ "products": [] })");
        ASSERT_GT (store.start(), 0);
        home.pointStoreAt (store.baseUrl());
    }

    // Settles before returning, so the caller sees the outcome of the start-up requests and not a
    // state in between. Files, tokens and faults meant for the start must be in place before this
    // call.
    std::unique_ptr<quiapp::AppView> startApp()
    {
        auto view = std::make_unique<quiapp::AppView>();
        settle (*view);
        return view;
    }

    // Returns copies in the order the store lists them, so they stay usable after clearRequests().
    // The path must match exactly; an empty result means nothing was sent there.
    std::vector<localstore::ReceivedRequest> requestsTo (const std::string& path) const
    {
        std::vector<localstore::ReceivedRequest> found;

        for (auto& r : store.requests())
            if (r.path == path)
                found.push_back (r);

        return found;
    }

    juce::File accountFile() const { return home.dataFolder().getChildFile ("account.json"); }

    // The values are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes. The folder is made first because this runs before the view exists, and the file
    // cannot be written without its parent.
    void storeLogin (const juce::String& email, const juce::String& token) const
    {
        home.dataFolder().createDirectory();
        accountFile().replaceWithText ("{\"email\": \"" + email + "\", \"token\": \"" + token + "\"}");
    }

    // A registered account and a live token, made directly in the store.
    juce::String registered (const std::string& email, const std::string& password)
    {
        return store.accounts->registerAccount (email, password).token;
    }

    // Field 0 takes the address and field 1 the password, the order of the sheet's labels. The
    // text goes in exactly as given, outer spaces included, which lets tests tell typed values
    // from sent ones.
    static void type (quiapp::AppView& view, const juce::String& email, const juce::String& password)
    {
        view.sheet.fields[0]->setText (email);
        view.sheet.fields[1]->setText (password);
    }

    // triggerClick() only posts the click to the message queue, so without the pump the handler
    // would not have run when this returns. Button 0 logs in, 1 creates an account and 2 cancels.
    // An answer from the store may still be on its way afterwards; callers settle for that.
    static void press (quiapp::AppView& view, int button)
    {
        view.sheet.buttons[button]->triggerClick();
        testsupport::pump (30);
    }

    // A body that is not JSON parses to a void value whose members read as empty strings, so a bad
    // request fails the comparison and does not crash the test.
    static juce::var sentJson (const localstore::ReceivedRequest& request)
    {
        return juce::JSON::parse (juce::String (request.body));
    }

    // Declared before the server, so it is destroyed after it and the temporary home outlives the
    // server.
    testsupport::TempHome home;
    localstore::StoreServer store { "/nonexistent/catalog.json", "/nonexistent" };
};
} // namespace

TEST_F (AccountFlow, OnlyAStoredTokenIsCheckedAtStart)
{
    const auto token = registered ("fan@example.com", "secret-pass");

    struct Case
    {
        const char* name;
        juce::String file;
        juce::String email, token;
    };

    // An empty expected token means that no session check may be sent. The last case shows that a
    // token alone is enough for a login: the address stays empty, even after the check has
    // succeeded.
    const Case cases[] = {
        { "no file", {}, {}, {} },
        { "malformed", "{\"token\": ", {}, {} },
        { "token without e-mail", "{\"token\": \"" + token + "\"}", {}, token },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.clearRequests();
        // Removes what the previous case left, so that "no file" and the cases after it start from
        // a known state.
        accountFile().deleteFile();

        if (c.file.isNotEmpty())
            accountFile().replaceWithText (c.file);

        auto view = startApp();
        EXPECT_EQ (view->account.email, c.email);
        EXPECT_EQ (view->account.token, c.token);

        const auto checks = requestsTo ("/api/account/me");

        if (c.token.isEmpty())
        {
            EXPECT_TRUE (checks.empty());
        }
        else
        {
            ASSERT_EQ (checks.size(), 1u);
            EXPECT_EQ (juce::String (checks[0].header ("Authorization")), "Bearer " + c.token);
            // The catalogue is always asked first.
            EXPECT_EQ (store.requests().front().path, "/api/catalog");
        }
    }
}

TEST_F (AccountFlow, ALiveTokenStaysLoggedIn)
{
    const auto token = registered ("fan@example.com", "secret-pass");
    storeLogin ("fan@example.com", token);

    auto view = startApp();

    EXPECT_EQ (view->account.token, token);
    EXPECT_FALSE (view->statusIsError);
    EXPECT_TRUE (accountFile().existsAsFile());
    // The account button doubles as the login display: the address while logged in, a fixed
    // caption otherwise.
    EXPECT_EQ (view->header.accountButton.getButtonText(), "fan@example.com");
}

TEST_F (AccountFlow, ARejectedTokenLogsOutAndDeletesTheFile)
{
    const auto token = registered ("fan@example.com", "secret-pass");
    // The file still holds the token after this, so only the store's answer can tell the app that
    // the login has ended.
    store.accounts->expireToken (token.toStdString());
    storeLogin ("fan@example.com", token);

    auto view = startApp();

    EXPECT_TRUE (view->account.token.isEmpty());
    EXPECT_TRUE (view->account.email.isEmpty());
    EXPECT_FALSE (accountFile().exists());
    EXPECT_EQ (view->statusText, expiredText);
    EXPECT_TRUE (view->statusIsError);
    EXPECT_EQ (view->header.accountButton.getButtonText(), "Log in  /  Quillane ID");
}

TEST_F (AccountFlow, OtherCheckFailuresKeepTheLogin)
{
    struct Case
    {
        int status;
        const char* body;
        const char* shown;
    };

    // Only a rejected token ends a login; a 500 or a 403 says nothing final about it, so memory
    // and file both keep it. Error text in the body is shown as it is, while an empty body gives a
    // general sentence with the status number, here 403.
    for (const auto& c : { Case { 500, R"({"error":"The store is being serviced."})", "The store is being serviced." },
                           Case { 403, "", "The store answered with an error (403)." } })
    {
        SCOPED_TRACE (c.status);
        store.setFault ("/api/account/me", { c.status, c.body });
        storeLogin ("fan@example.com", "t0k3n");

        auto view = startApp();

        EXPECT_EQ (view->statusText, c.shown);
        EXPECT_TRUE (view->statusIsError);
        EXPECT_EQ (view->account.token, "t0k3n");
        EXPECT_EQ (view->account.email, "fan@example.com");
        EXPECT_TRUE (accountFile().existsAsFile());
    }
}

TEST_F (AccountFlow, OfflineStartEndsWithTheSessionChecksMessage)
{
    // With a cached list the catalogue's own failure text differs, so the last text shows which came last.
    home.dataFolder().getChildFile ("Cache").createDirectory();
    home.dataFolder().getChildFile ("Cache").getChildFile ("catalog.json").replaceWithText (R"({ "products": [ { "id": "tidal-delay", "name": "Tidal Delay", "version": "2.0.1", "description": "", "downloads": {} } ] })");
    storeLogin ("fan@example.com", "t0k3n");
    // Replaces the address set in SetUp(). It has to happen before the view is built, because the
    // start-up requests go out from there.
    home.pointStoreAt (closedPortUrl());

    // Built directly and not through startApp(), which would settle first and hide the texts shown
    // on the way.
    auto view = std::make_unique<quiapp::AppView>();
    juce::StringArray shown;

    // Records each change of the status text as it polls: readings A, A, B, B leave { A, B }. The
    // isEmpty() test lets the first reading in even if it is an empty text. Polling ends only when
    // no job is left and the expected text shows, since either can come before the other.
    testsupport::pumpUntil ([&] {
        if (shown.isEmpty() || shown[shown.size() - 1] != view->statusText)
            shown.add (view->statusText);

        return view->pool.getNumJobs() == 0 && view->statusText == unreachable;
    },
                            20000);
    // Gives a late message the chance to overwrite the text, which the checks below would then
    // catch.
    settle (*view);

    EXPECT_EQ (view->statusText, unreachable);
    EXPECT_TRUE (view->statusIsError);
    EXPECT_EQ (view->account.token, "t0k3n");
    EXPECT_TRUE (accountFile().existsAsFile());

    // Whatever the catalogue said came before, never after.
    EXPECT_EQ (shown[shown.size() - 1], unreachable);
}

TEST_F (AccountFlow, TheLoginSheetAsOpened)
{
    auto view = startApp();
    view->header.accountButton.triggerClick();
    testsupport::pump (30);

    // A reference, so the checks below see each later change to the sheet.
    auto& sheet = view->sheet;
    ASSERT_TRUE (sheet.isVisible());
    EXPECT_EQ (sheet.title, "Quillane ID");
    EXPECT_EQ (sheet.labels, (juce::StringArray { "Email", "Password (8+ characters)" }));
    ASSERT_EQ (sheet.buttons.size(), 3);
    EXPECT_EQ (sheet.buttons[0]->getButtonText(), "Log in");
    EXPECT_EQ (sheet.buttons[1]->getButtonText(), "Create Quillane ID");
    EXPECT_EQ (sheet.buttons[2]->getButtonText(), "Cancel");
    // U+2022 is the bullet character, shown in place of what is typed.
    EXPECT_EQ (sheet.fields[1]->getPasswordCharacter(), (juce::juce_wchar) 0x2022);

    // The standard message: two short sentences, the second naming the create button.
    EXPECT_TRUE (sheet.message.contains ("Quillane ID"));
    EXPECT_TRUE (sheet.message.contains ("\"Create Quillane ID\""));
    // Counts sentences by their end marks: "Do this. Then that!" keeps ".!", which has length 2. A
    // full stop inside an address or a number would count as well.
    EXPECT_EQ (sheet.message.retainCharacters (".!?").length(), 2);

    view->showLogin ("Log in to install plug-ins.");
    EXPECT_EQ (sheet.message, "Log in to install plug-ins.");

    // Cancel (and so Escape) only hides the sheet.
    type (*view, "fan@example.com", "secret-pass");
    // Both fields hold usable values at this point, so a Cancel that submitted the form would send
    // a login. Settling afterwards gives such a request time to reach the store before its absence
    // is checked.
    press (*view, 2);
    settle (*view);
    EXPECT_FALSE (sheet.isVisible());
    EXPECT_TRUE (requestsTo ("/api/account/login").empty());
}

TEST_F (AccountFlow, MissingValuesAreAskedForAndNothingIsSent)
{
    struct Case
    {
        const char* email;
        const char* password;
        int button;
    };

    auto view = startApp();

    // Blanks alone count as missing, and both the login and the create button check for it. The
    // fields keep their blanks as typed, and the buttons stay enabled because no request is under
    // way.
    for (const auto& c : { Case { "", "secret-pass", 0 }, Case { "fan@example.com", "    ", 0 },
                           Case { "   ", "", 1 } })
    {
        SCOPED_TRACE (juce::String (c.email) + "|" + c.password);
        view->showLogin ({});
        type (*view, c.email, c.password);
        press (*view, c.button);
        settle (*view);

        auto& sheet = view->sheet;
        EXPECT_TRUE (sheet.isVisible());
        EXPECT_EQ (sheet.note, missingValues);
        EXPECT_EQ (sheet.fields[0]->getText(), c.email);
        EXPECT_EQ (sheet.fields[1]->getText(), c.password);
        EXPECT_TRUE (sheet.buttons[0]->isEnabled());
    }

    // Checked once after the loop, so a request from any of the cases would show here.
    EXPECT_TRUE (requestsTo ("/api/account/login").empty());
    EXPECT_TRUE (requestsTo ("/api/account/register").empty());
}

TEST_F (AccountFlow, LoginSendsTrimmedValuesAndTakesTheStoresAddress)
{
    registered ("fan@example.com", "secret pass");
    auto view = startApp();
    // Drops the start-up requests, so the counts below belong to this login alone.
    store.clearRequests();

    // Return in the password field counts as "Log in"; inner spaces of the password stay.
    view->showLogin ({});
    type (*view, "  Fan@Example.COM   ", " secret pass  ");
    view->sheet.fields[1]->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The sheet closes only when the answer has arrived, so the test waits for that. The settle
    // after it covers the session check that follows the login.
    testsupport::pumpUntil ([&] { return ! view->sheet.isVisible(); });
    settle (*view);

    const auto logins = requestsTo ("/api/account/login");
    ASSERT_EQ (logins.size(), 1u);
    const auto sent = sentJson (logins[0]);
    // Only outer spaces are removed before sending; the capitals stay. The lower-case address
    // checked further down therefore comes from the store's answer and not from the field.
    EXPECT_EQ (sent["email"].toString(), "Fan@Example.COM");
    EXPECT_EQ (sent["password"].toString(), "secret pass");
    // There is no login yet, so there is no token to send.
    EXPECT_FALSE (logins[0].hasHeader ("Authorization"));

    EXPECT_EQ (view->account.email, "fan@example.com");
    EXPECT_EQ (view->statusText, "Logged in as fan@example.com");
    EXPECT_FALSE (view->statusIsError);
    EXPECT_EQ (view->header.accountButton.getButtonText(), "fan@example.com");

    const auto saved = juce::JSON::parse (accountFile());
    EXPECT_EQ (saved["email"].toString(), "fan@example.com");
    EXPECT_EQ (saved["token"].toString(), view->account.token);
    // Searches for part of the password, so the file may not hold it in any of its members.
    EXPECT_FALSE (accountFile().loadFileAsString().contains ("secret"));

    // The new login is checked right away, with the store's token.
    const auto checks = requestsTo ("/api/account/me");
    ASSERT_EQ (checks.size(), 1u);
    EXPECT_EQ (juce::String (checks[0].header ("Authorization")), "Bearer " + view->account.token);
}

TEST_F (AccountFlow, CreateRegistersWithTheSameMembers)
{
    auto view = startApp();
    store.clearRequests();

    view->showLogin ({});
    type (*view, "New.Fan@Example.com ", "long-enough");
    press (*view, 1);
    settle (*view);

    const auto registrations = requestsTo ("/api/account/register");
    ASSERT_EQ (registrations.size(), 1u);
    const auto sent = sentJson (registrations[0]);
    EXPECT_EQ (sent["email"].toString(), "New.Fan@Example.com");
    EXPECT_EQ (sent["password"].toString(), "long-enough");
    // Creating an account logs in with the token from the registration answer; no separate login
    // request follows.
    EXPECT_TRUE (requestsTo ("/api/account/login").empty());

    EXPECT_FALSE (view->sheet.isVisible());
    EXPECT_EQ (view->account.email, "new.fan@example.com");
    // Asks the store whom the token belongs to, which shows that the app kept a live one.
    EXPECT_EQ (store.accounts->sessionEmail (view->account.token.toStdString()), "new.fan@example.com");
    EXPECT_EQ (view->header.accountButton.getButtonText(), "new.fan@example.com");
}

TEST_F (AccountFlow, WhileWaitingTheSheetIsLocked)
{
    registered ("fan@example.com", "secret-pass");
    // The answer must come later than the short pump in press(), or the waiting state would be
    // over before it is read. The typed password is correct, so the refusal seen at the end can
    // only be this fault.
    store.setFault ("/api/account/login", { 401, R"({"error":"Wrong email or password."})", "application/json", -1, false, 600 });
    auto view = startApp();

    view->showLogin ({});
    type (*view, "fan@example.com", "secret-pass");
    press (*view, 0);

    auto& sheet = view->sheet;
    EXPECT_EQ (sheet.note, "Please wait...");

    // Cancel is locked too while the request runs.
    for (auto* b : sheet.buttons)
        EXPECT_FALSE (b->isEnabled());

    for (auto* f : sheet.fields)
        EXPECT_FALSE (f->isEnabled());

    // After the refusal everything must be usable again, or the user could neither retry nor
    // cancel.
    settle (*view);

    EXPECT_EQ (sheet.note, "Wrong email or password.");

    for (auto* b : sheet.buttons)
        EXPECT_TRUE (b->isEnabled());

    for (auto* f : sheet.fields)
        EXPECT_TRUE (f->isEnabled());
}

TEST_F (AccountFlow, LoginErrorsShowOnTheNoteLineWithTheValuesKept)
{
    registered ("fan@example.com", "secret-pass");
    auto view = startApp();

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        const char* email;
        const char* password;
        int button;
        juce::String note;
    };

    // The order matters. A fault or a changed address stays in force after its case, so the two
    // cases that set one come last. The one-character password must also be the first
    // registration, because front() is used below to find it.
    const Case cases[] = {
        { "wrong password", [] {}, "fan@example.com", "not-the-one", 0, "Wrong email or password." },
        { "unknown address", [] {}, "nobody@example.com", "secret-pass", 0, "Wrong email or password." },
        { "one-character password", [] {}, "new@example.com", "x", 1, "The password needs at least 8 characters." },
        { "address taken", [] {}, "FAN@example.com", "another-pass", 1, "There is already a Quillane ID for this email address." },
        { "error without text", [this] { store.setFault ("/api/account/login", { 502, "<html>Bad gateway</html>", "text/html" }); },
          "fan@example.com", "secret-pass", 0, "The store answered with an error (502)." },
        { "store unreachable", [this] { home.pointStoreAt (closedPortUrl()); }, "fan@example.com", "secret-pass", 0, unreachable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        view->showLogin ({});
        type (*view, c.email, c.password);
        press (*view, c.button);
        settle (*view);

        auto& sheet = view->sheet;
        EXPECT_TRUE (sheet.isVisible());
        EXPECT_EQ (sheet.note, c.note);
        EXPECT_EQ (sheet.fields[0]->getText(), c.email);
        EXPECT_EQ (sheet.fields[1]->getText(), c.password);
        EXPECT_TRUE (sheet.fields[1]->isEnabled());
        // None of these failures may leave a trace of a login, neither in memory nor on disk.
        EXPECT_TRUE (view->account.token.isEmpty());
        EXPECT_FALSE (accountFile().exists());
    }

    // The one-character password went to the store as typed.
    const auto registrations = requestsTo ("/api/account/register");
    ASSERT_FALSE (registrations.empty());
    EXPECT_EQ (sentJson (registrations.front())["password"].toString(), "x");

    // The text stays until the next press replaces it.
    store.clearFaults();
    home.pointStoreAt (store.baseUrl());
    // The sheet is still open from the last case and showLogin() is not called again, so this
    // shows that a failed attempt can be repeated in place once the store is back.
    type (*view, "fan@example.com", "secret-pass");
    press (*view, 0);
    settle (*view);
    EXPECT_FALSE (view->sheet.isVisible());
    EXPECT_EQ (view->account.email, "fan@example.com");
}

TEST_F (AccountFlow, OnlyAnAnswerWithATokenLogsIn)
{
    const auto token = registered ("fan@example.com", "secret-pass");
    const juce::String unreadable { "The Quillane store sent an answer the app could not read." };
    auto view = startApp();

    struct Case
    {
        const char* name;
        localstore::Fault answer; // status 0: the store's own answer
        juce::String note, email, token;
    };

    // A success status is not enough: without a usable token, even a 201 is refused. A missing
    // address is filled in with the typed one, trimmed but with its capitals. That case uses a
    // real token, because the session check after login would reject an invented one and log out
    // again.
    const Case cases[] = {
        { "captive portal page", { 200, "<html><body>Sign in to the Wi-Fi</body></html>", "text/html" }, unreadable, {}, {} },
        { "JSON without a token", { 200, R"({"email":"fan@example.com"})" }, unreadable, {}, {} },
        { "empty token", { 201, R"({"email":"fan@example.com","token":""})" }, unreadable, {}, {} },
        { "token without an e-mail", { 200, "{\"token\":\"" + token.toStdString() + "\"}" }, {}, "Fan@Example.com", token },
        { "good answer", { 0, {} }, {}, "fan@example.com", {} }, // with a fresh token of the store's
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Without this the fault of the previous case would also answer the last one, which needs
        // the store's own reply.
        store.clearFaults();

        if (c.answer.status != 0)
            store.setFault ("/api/account/login", c.answer);

        // Login, file and status text are reset, so whatever the checks find was produced by this
        // case.
        view->account = {};
        accountFile().deleteFile();
        view->statusText = {};
        view->showLogin ({});
        type (*view, " Fan@Example.com ", "secret-pass");
        press (*view, 0);
        settle (*view);

        auto& sheet = view->sheet;
        EXPECT_EQ (view->account.email, c.email);

        // Both expectations are empty only for the good answer. Its token is made by the store
        // during the login and cannot be known beforehand, so the store is asked whose it is.
        if (c.note.isEmpty() && c.token.isEmpty())
            EXPECT_EQ (store.accounts->sessionEmail (view->account.token.toStdString()), "fan@example.com");
        else
            EXPECT_EQ (view->account.token, c.token);

        if (c.note.isNotEmpty())
        {
            EXPECT_TRUE (sheet.isVisible());
            EXPECT_EQ (sheet.note, c.note);
            EXPECT_EQ (sheet.fields[0]->getText(), " Fan@Example.com ");
            EXPECT_EQ (sheet.fields[1]->getText(), "secret-pass");
            EXPECT_TRUE (sheet.buttons[0]->isEnabled());
            EXPECT_TRUE (sheet.fields[1]->isEnabled());
            EXPECT_FALSE (accountFile().exists());
            // A refused answer is reported on the sheet alone; the status text stays as it was
            // cleared above.
            EXPECT_EQ (view->statusText, "");
        }
        else
        {
            EXPECT_FALSE (sheet.isVisible());
            EXPECT_EQ (view->statusText, "Logged in as " + c.email);
            EXPECT_EQ (juce::JSON::parse (accountFile())["email"].toString(), c.email);
            EXPECT_EQ (juce::JSON::parse (accountFile())["token"].toString(), view->account.token);
        }
    }
}

TEST_F (AccountFlow, LogOutIsImmediateAndTellsTheStore)
{
    const auto token = registered ("fan@example.com", "secret-pass");
    storeLogin ("fan@example.com", token);
    auto view = startApp();
    store.clearRequests();

    // Item 3 logs out. The checks that follow run before settling, which proves that the local
    // logout does not wait for the store.
    view->accountMenuChosen (3);

    EXPECT_TRUE (view->account.token.isEmpty());
    EXPECT_FALSE (accountFile().exists());
    EXPECT_FALSE (view->statusIsError);
    EXPECT_TRUE (view->statusText.isNotEmpty());
    EXPECT_EQ (view->header.accountButton.getButtonText(), "Log in  /  Quillane ID");

    settle (*view);
    const auto logouts = requestsTo ("/api/account/logout");
    ASSERT_EQ (logouts.size(), 1u);
    // The request still carries the old token although the view had already dropped it, so the
    // token has to be taken before the account is cleared.
    EXPECT_EQ (juce::String (logouts[0].header ("Authorization")), "Bearer " + token);
    EXPECT_TRUE (store.accounts->sessionEmail (token.toStdString()).empty());
}

TEST_F (AccountFlow, LogOutWhileTheStoreIsUnreachable)
{
    storeLogin ("fan@example.com", registered ("fan@example.com", "secret-pass"));
    auto view = startApp();
    // Without a login to begin with, the checks below would pass without proving anything.
    ASSERT_TRUE (view->account.token.isNotEmpty());
    home.pointStoreAt (closedPortUrl());

    view->accountMenuChosen (3);
    // Kept for comparison, so the test does not depend on the wording.
    const auto statusAfterLogOut = view->statusText;

    EXPECT_TRUE (view->account.token.isEmpty());
    EXPECT_FALSE (accountFile().exists());

    // The failed request shows nothing.
    settle (*view);
    EXPECT_EQ (view->statusText, statusAfterLogOut);
    EXPECT_FALSE (view->statusIsError);
}

TEST_F (AccountFlow, DismissingTheAccountMenuChangesNothing)
{
    const auto token = registered ("fan@example.com", "secret-pass");
    storeLogin ("fan@example.com", token);
    auto view = startApp();
    store.clearRequests();
    const auto status = view->statusText;

    // A JUCE menu reports 0 when it is dismissed without a choice. The other numbers surround the
    // logout item, 3, and must do nothing either.
    for (const int itemId : { 0, 1, 2, 4 })
    {
        SCOPED_TRACE (itemId);
        view->accountMenuChosen (itemId);
        settle (*view);

        EXPECT_EQ (view->account.token, token);
        EXPECT_EQ (view->account.email, "fan@example.com");
        EXPECT_TRUE (accountFile().existsAsFile());
        EXPECT_EQ (view->statusText, status);
    }

    EXPECT_TRUE (store.requests().empty());
}

TEST_F (AccountFlow, OnlyAUsableTokenAndAPlausibleAddressAreTaken)
{
    const juce::String unreadable { "The Quillane store sent an answer the app could not read." };
    const std::string longest (4096, 't');
    // Any token the answer carries is accepted by the session check here.
    store.setFault ("/api/account/me", { 200, "{}" });
    auto view = startApp();

    const auto answer = [] (const std::string& token, const std::string& email = R"("fan@example.com")") {
        return localstore::Fault { 200, R"({"email":)" + email + R"(,"token":)" + token + "}" };
    };

    struct Case
    {
        const char* name;
        localstore::Fault fault;
        juce::String token; // empty: refused
        juce::String email;
    };

    // A bad token refuses the whole login, while a bad address only falls back to the typed one.
    // "!" and "~" are the ends of the visible ASCII range. "@example.com" has 12 characters, so
    // 242 letters make an address of 254, the longest taken, and 243 make 255.
    const Case cases[] = {
        { "4,096 characters", answer ("\"" + longest + "\""), longest, "fan@example.com" },
        { "the first and last visible characters", answer (R"("!~")"), "!~", "fan@example.com" },
        { "4,097 characters", answer ("\"" + longest + "t\""), {}, {} },
        { "a number", answer ("12345"), {}, {} },
        { "an object", answer (R"({"value":"abc"})"), {}, {} },
        { "a space inside", answer (R"("abc def")"), {}, {} },
        { "a line break", answer (R"("abc\r\nX-Extra: 1")"), {}, {} },
        { "a tab", answer (R"("abc\tdef")"), {}, {} },
        { "beyond ASCII", answer (R"("abc\u00e9")"), {}, {} },
        { "address of 254 characters", answer (R"("t0k3n")", "\"" + std::string (242, 'a') + "@example.com\""), "t0k3n", juce::String (std::string (242, 'a')) + "@example.com" },
        { "address of 255 characters", answer (R"("t0k3n")", "\"" + std::string (243, 'a') + "@example.com\""), "t0k3n", "Fan@Example.com" },
        { "address as a number", answer (R"("t0k3n")", "42"), "t0k3n", "Fan@Example.com" },
        { "address as an object", answer (R"("t0k3n")", R"({"a":"b"})"), "t0k3n", "Fan@Example.com" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.setFault ("/api/account/login", c.fault);
        // Clears the previous case's login, so a refused token cannot appear as the old one still
        // in place.
        view->account = {};
        accountFile().deleteFile();
        view->showLogin ({});
        type (*view, " Fan@Example.com ", "secret-pass");
        press (*view, 0);
        settle (*view);

        EXPECT_EQ (view->account.token, c.token);
        EXPECT_EQ (view->account.email, c.email);

        if (c.token.isEmpty())
        {
            EXPECT_TRUE (view->sheet.isVisible());
            EXPECT_EQ (view->sheet.note, unreadable);
            EXPECT_FALSE (accountFile().exists());
        }
        else
        {
            EXPECT_FALSE (view->sheet.isVisible());
            EXPECT_EQ (view->statusText, "Logged in as " + c.email);
            EXPECT_EQ (juce::JSON::parse (accountFile())["token"].toString(), c.token);
            EXPECT_EQ (juce::JSON::parse (accountFile())["email"].toString(), c.email);
        }
    }
}

TEST_F (AccountFlow, ARedirectedLoginIsNotFollowedAnywhere)
{
    const juce::String unreadable { "The Quillane store sent an answer the app could not read." };
    registered ("fan@example.com", "secret-pass");
    localstore::StoreServer elsewhere { "/nonexistent/catalog.json", "/nonexistent" };
    ASSERT_GT (elsewhere.start(), 0);
    auto view = startApp();

    // One target is another server and the other a different path on the same store, so staying on
    // the same host is no reason to follow either.
    for (const auto& target : { elsewhere.baseUrl() + "/api/account/login", store.baseUrl() + "/api/account/register" })
    {
        SCOPED_TRACE (target);
        // Status 307 tells a client to repeat the request with the same method and body, so
        // following it would send the password again.
        localstore::Fault redirect { 307, "{}" };
        redirect.location = target;
        store.setFault ("/api/account/login", redirect);
        // Cleared after start-up and again for each target, so exactly one recorded request means
        // one login and nothing more.
        store.clearRequests();

        view->showLogin ({});
        type (*view, "fan@example.com", "secret-pass");
        press (*view, 0);
        settle (*view);

        EXPECT_TRUE (view->sheet.isVisible());
        EXPECT_EQ (view->sheet.note, unreadable);
        EXPECT_TRUE (view->sheet.buttons[0]->isEnabled());
        EXPECT_TRUE (view->account.token.isEmpty());
        EXPECT_FALSE (accountFile().exists());

        // The password went to the store's login address once, and nowhere else.
        ASSERT_EQ (store.requests().size(), 1u);
        EXPECT_EQ (store.requests()[0].path, "/api/account/login");
    }

    // The second server runs through the whole loop, so this covers both targets.
    EXPECT_TRUE (elsewhere.requests().empty());
}
