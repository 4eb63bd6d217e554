/*
 * Checks saving and loading of the account against real files: their exact text, permission bits,
 * deletion, and what a failed write leaves behind. Each test works in a TempHome, and the account
 * functions find the file there without being handed a path. The permission tests also change the
 * process umask, and one has a second thread watch the folder while the main thread saves over and
 * over.
 */
#include "TestSupport.h"
#include "store/Account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>

namespace
{
juce::File accountFile (const testsupport::TempHome& home)
{
    return home.dataFolder().getChildFile ("account.json");
}

// The mask drops the file type and keeps the mode bits. A file that cannot be examined gives 0,
// which fails a comparison with 0600.
mode_t permissions (const juce::File& file)
{
    struct stat info
    {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Sets the process umask for the life of the object.
struct ScopedUmask
{
    // The umask belongs to the whole process, so it must be put back before other tests create
    // files.
    explicit ScopedUmask (mode_t mask)
        : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }
    mode_t previous;
};
} // namespace

TEST (AccountFile, LoadingTakesTheTwoMembersAsText)
{
    struct Case
    {
        const char* name;
        // Null means no file is written at all, unlike the empty text, which makes an empty file.
        const char* content;
        const char* email;
        const char* token;
    };

    // Must outlive the table, which keeps only a pointer to its characters.
    const auto tooLong = "{\"email\": \"fan@example.com\", \"token\": \"" + std::string (4097, 't') + "\"}";

    const Case cases[] = {
        { "missing", nullptr, "", "" },
        { "empty", "", "", "" },
        { "malformed", "{\"email\": \"fan@example.com\", \"token\": ", "", "" },
        { "an array", "[\"fan@example.com\", \"t0k3n\"]", "", "" },
        { "token without e-mail", "{\"token\": \"t0k3n\"}", "", "t0k3n" },
        // A token the app would not have saved is no login.
        { "number as token", "{\"email\": \"fan@example.com\", \"token\": 12345}", "", "" },
        { "space in the token", "{\"email\": \"fan@example.com\", \"token\": \"t0k 3n\"}", "", "" },
        { "token of 4,097 characters", tooLong.c_str(), "", "" },
        { "both", "{\r\n  \"email\": \"fan@example.com\",\r\n  \"token\": \"t0k3n\"\r\n}", "fan@example.com", "t0k3n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new home for each case keeps one case's file from being loaded by the next.
        testsupport::TempHome home;

        if (c.content != nullptr)
        {
            home.dataFolder().createDirectory();
            accountFile (home).replaceWithText (c.content);
        }

        const auto account = quiapp::loadAccount();
        EXPECT_EQ (account.email, c.email);
        EXPECT_EQ (account.token, c.token);
    }
}

TEST (AccountFile, SavedAsFrameworkJsonWithCrLfAndNoByteOrderMark)
{
    testsupport::TempHome home;
    quiapp::saveAccount ({ "fan@example.com", "t0k3n" });

    juce::MemoryBlock bytes;
    ASSERT_TRUE (accountFile (home).loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "{\r\n  \"email\": \"fan@example.com\",\r\n  \"token\": \"t0k3n\"\r\n}");

    const auto loaded = quiapp::loadAccount();
    EXPECT_EQ (loaded.email, "fan@example.com");
    EXPECT_EQ (loaded.token, "t0k3n");

    // Only the file goes; nothing is left behind in the folder.
    EXPECT_EQ (home.dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Hidden entries count here too, so a leftover temporary file with a leading dot would make
    // this 2.
    EXPECT_EQ (home.dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (AccountFile, AnEmptyTokenDeletesTheFileOrDoesNothing)
{
    testsupport::TempHome home;

    quiapp::saveAccount ({ "fan@example.com", {} });
    // With nothing to delete, not even the folder is created.
    EXPECT_FALSE (home.dataFolder().exists());

    quiapp::saveAccount ({ "fan@example.com", "t0k3n" });
    ASSERT_TRUE (accountFile (home).existsAsFile());
    quiapp::saveAccount ({ "fan@example.com", {} });
    EXPECT_FALSE (accountFile (home).exists());
}

TEST (AccountFile, OwnerOnlyAfterEverySaveWhateverTheUmask)
{
    testsupport::TempHome home;
    home.dataFolder().createDirectory();

    // A file left world-readable by some earlier program is replaced by an owner-only one.
    accountFile (home).replaceWithText ("{}");
    ::chmod (accountFile (home).getFullPathName().toRawUTF8(), 0644);

    // The last mask takes away the owner's write bit: a file created with 0600 under 0277 ends up
    // as 0400, so the creation mode alone would not pass.
    for (const mode_t mask : { (mode_t) 0, (mode_t) 022, (mode_t) 0277 })
    {
        SCOPED_TRACE (mask);
        ScopedUmask umask (mask);
        // The mask in the token shows that this pass really saved: 022 gives "t0k3n-18", which no
        // other pass writes.
        quiapp::saveAccount ({ "fan@example.com", "t0k3n-" + juce::String ((int) mask) });

        EXPECT_EQ (permissions (accountFile (home)), (mode_t) 0600);
        EXPECT_EQ (quiapp::loadAccount().token, "t0k3n-" + juce::String ((int) mask));
    }
}

TEST (AccountFile, NoFileInTheDataFolderIsEverReadableByOthersWhileSaving)
{
    testsupport::TempHome home;
    home.dataFolder().createDirectory();
    const auto folder = home.dataFolder().getFullPathName().toStdString();

    // Even a permissive umask must not let a half-written copy show the token.
    ScopedUmask umask (0);

    std::atomic<bool> done { false };
    std::atomic<int> scans { 0 }, exposed { 0 };

    std::thread watcher ([&] {
        while (! done)
        {
            if (auto* dir = ::opendir (folder.c_str()))
            {
                while (auto* entry = ::readdir (dir))
                {
                    struct stat info
                    {};
                    const auto path = folder + "/" + entry->d_name;

                    // Skips "." and ".." but still examines a hidden name such as ".tmp". A file
                    // that vanishes between listing and lstat is not counted. Any group or other
                    // bit counts as exposed: 0644 & 077 leaves 044.
                    if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && entry->d_name[1] != '.'))
                        if (::lstat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && (info.st_mode & 077) != 0)
                            ++exposed;
                }

                ::closedir (dir);
            }

            ++scans;
        }
    });

    for (int i = 0; i < 300; ++i)
        quiapp::saveAccount ({ "fan@example.com", "t0k3n-" + juce::String (i) });

    // The watcher must be joined before the test returns, because destroying a running std::thread
    // ends the process; hence no ASSERT while it runs.
    done = true;
    watcher.join();

    EXPECT_EQ (exposed.load(), 0);
    // Zero exposed files would prove nothing if the watcher had hardly looked.
    EXPECT_GT (scans.load(), 10);
    EXPECT_EQ (quiapp::loadAccount().token, "t0k3n-299");
    EXPECT_EQ (permissions (accountFile (home)), (mode_t) 0600);
}

TEST (AccountFile, AFailedWriteLeavesTheFolderAsItWas)
{
    testsupport::TempHome home;
    home.dataFolder().createDirectory();

    // A folder in the file's place cannot be replaced (this also holds when the tests run as root).
    const auto blocker = accountFile (home);
    // Creating this file also creates its parent, so "account.json" becomes a folder that is not
    // empty.
    blocker.getChildFile ("keep.txt").create();

    quiapp::saveAccount ({ "fan@example.com", "t0k3n" });

    EXPECT_TRUE (blocker.isDirectory());
    EXPECT_TRUE (blocker.getChildFile ("keep.txt").existsAsFile());
    // The one entry is the blocking folder itself; a temporary file left by the failed save would
    // be a second.
    EXPECT_EQ (home.dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}
