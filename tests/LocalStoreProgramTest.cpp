/*
 * Runs the store as a separate process and checks that accounts and logins outlive a restart,
 * while SIGUSR1 ends the logins made before it. StoreProgram spawns the process, learns its port
 * from a file, talks to it over loopback and ends it with SIGTERM. The test starts it twice on the
 * same folder, so the accounts file is what carries the state across. The login that has to
 * survive is made after the signal, because the signal would have ended it.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// POSIX defines this variable but leaves its declaration to the program.
extern char** environ;

// The demo store program as scripts/run starts it: accounts kept in a file, a demo account, SIGUSR1.
namespace
{
// Owns one running process: the constructor returns once the port is known or the wait has run
// out, and the destructor ends the process if stop() has not.
struct StoreProgram
{
    explicit StoreProgram (const juce::File& folder)
        : portFile (folder.getChildFile ("store.port"))
    {
        // A port file left by an earlier run would end the wait below at once, with the old port.
        portFile.deleteFile();
        std::vector<std::string> args { QUILLANE_LOCALSTORE_PATH,
                                        "--catalog", folder.getChildFile ("catalog.json").getFullPathName().toStdString(),
                                        "--packages", folder.getFullPathName().toStdString(),
                                        "--accounts", folder.getChildFile ("accounts.json").getFullPathName().toStdString(),
                                        "--demo-account-file", folder.getChildFile ("demo-account.txt").getFullPathName().toStdString(),
                                        "--port-file", portFile.getFullPathName().toStdString() };
        // posix_spawn wants mutable char pointers and a null pointer at the end. They point into
        // the strings of args, which therefore must not change or go away before the call.
        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);

        // posix_spawn returns an error number instead of setting errno. A pid of -1 marks that
        // there is no process to stop.
        if (::posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;

        // If no port turns up within 20 seconds, port stays 0, which the test checks before it
        // goes on.
        testsupport::pumpUntil ([this] { return portFile.loadFileAsString().trim().getIntValue() > 0; }, 20000);
        port = portFile.loadFileAsString().trim().getIntValue();
    }

    ~StoreProgram()
    {
        // The check also keeps -1 away from kill(), where it would mean every process that may be
        // signalled.
        if (pid > 0)
            stop();
    }

    // Waits for the process to end, so its files are final on return. The result is the exit code,
    // or -1 if a signal killed it; a 0 therefore shows that the program handles SIGTERM and exits
    // by itself.
    int stop()
    {
        ::kill (pid, SIGTERM);
        int status = -1;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    // Serves registration as well, since both routes take the same body. Returns the status and
    // the token, with status 0 for no answer and an empty token for a refusal.
    std::pair<int, std::string> login (const std::string& path, const std::string& email, const std::string& password) const
    {
        httplib::Client client ("127.0.0.1", port);
        const auto res = client.Post (path.c_str(), nlohmann::json { { "email", email }, { "password", password } }.dump(), "application/json");

        if (! res)
            return { 0, {} };

        const auto json = nlohmann::json::parse (res->body, nullptr, false);
        return { res->status, json.is_object() ? json.value ("token", "") : "" };
    }

    int me (const std::string& token) const
    {
        httplib::Client client ("127.0.0.1", port);
        const auto res = client.Get ("/api/account/me", { { "Authorization", "Bearer " + token } });
        return res ? res->status : 0;
    }

    juce::File portFile;
    pid_t pid = -1;
    int port = 0;
};
} // namespace

TEST (LocalStoreProgram, KeepsAccountsAcrossRestartsAndExpiresLoginsOnSignal)
{
    testsupport::TempHome home;
    const auto folder = home.home();
    folder.getChildFile ("catalog.json").replaceWithText ("{ \"products\": [] }");
    folder.getChildFile ("demo-account.txt").replaceWithText ("demo@quillane.example:demo-pass-123\n");

    juce::String kept;

    {
        StoreProgram store (folder);
        ASSERT_GT (store.port, 0);

        const auto [demoStatus, demoToken] = store.login ("/api/account/login", "demo@quillane.example", "demo-pass-123");
        ASSERT_EQ (demoStatus, 200);
        ASSERT_EQ (store.login ("/api/account/register", "fan@example.com", "fan-pass-123").first, 200);

        ::kill (store.pid, SIGUSR1);
        // A signal is handled at some later moment, so the token is asked about until it is
        // refused.
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return store.me (demoToken) == 401; }, 10000));

        // This login comes after the signal and is the one that must still work after the restart.
        kept = store.login ("/api/account/login", "fan@example.com", "fan-pass-123").second;
        // Stopped by hand to check the exit code; the destructor then finds pid at -1 and does
        // nothing.
        EXPECT_EQ (store.stop(), 0);
    }

    struct stat info
    {};
    ASSERT_EQ (::stat (folder.getChildFile ("accounts.json").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // Both passwords end in "pass-123", so one search covers the two of them.
    EXPECT_FALSE (folder.getChildFile ("accounts.json").loadFileAsString().contains ("pass-123"));

    // The second process reads the same accounts file and reports its own port, since the
    // constructor deleted the old port file.
    StoreProgram restarted (folder);
    ASSERT_GT (restarted.port, 0);
    EXPECT_EQ (restarted.me (kept.toStdString()), 200);
    EXPECT_EQ (restarted.login ("/api/account/login", "fan@example.com", "fan-pass-123").first, 200);
    EXPECT_EQ (restarted.login ("/api/account/login", "demo@quillane.example", "demo-pass-123").first, 200);
}
