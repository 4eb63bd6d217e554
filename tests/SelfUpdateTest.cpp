/*
 * Drives the app's own update from the click to its end, against a local package store and a
 * temporary home folder. A typical test puts a package in the store's folder, names it in a
 * catalogue cache file that it writes itself, then lets the view read that cache, download the
 * package, check it and run it. The outcome is read from the view's status, from files the scripts
 * leave in the home folder, from the store's request counts and from what remains among the
 * downloads. The view works while the message loop is pumped, so tests wait for conditions.
 */
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "app/AppView.h"
#include "install/BinaryCompatibility.h"
#include "install/PackageSafety.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using installtest::PackageStore;
using installtest::writeFile;
using installtest::writeZip;

namespace
{
// Compared as the whole status, so a success with anything added to this text fails the test.
const juce::String updated = "The app is updated - close it and open it again.";

// The store and the three paths are built from home, and members are built in the order they are
// declared, so home has to stay first.
class SelfUpdate : public testing::Test
{
protected:
    testsupport::TempHome home;
    PackageStore store { home.home().getChildFile ("store") };
    juce::File downloads = home.dataFolder().getChildFile ("Downloads");
    juce::File cache = home.dataFolder().getChildFile ("Cache/catalog.json");
    // Scripts touch this file through $HOME. Its existence shows both that a script ran and that
    // it was given the temporary home as its own.
    juce::File marker = home.home().getChildFile ("update-ran");
    std::unique_ptr<quiapp::AppView> view;

    void SetUp() override
    {
        // The store's address and the empty catalogue have to be in place before the view exists,
        // because the view fetches the catalogue as it starts.
        home.pointStoreAt (store.server.baseUrl());
        store.server.setCatalogue (R"({"products":[]})");
        view = std::make_unique<quiapp::AppView>();
        view->installerWaitMs = 10000;

        // Let the start-up catalogue fetch finish before the tests write their own cache.
        testsupport::pumpUntil ([&] { return store.countRequests ("/api/catalog") > 0 && view->statusText.isEmpty(); }, 1500);
    }

    // The view goes first, while the server and the home folder it works with are still there.
    void TearDown() override { view.reset(); }

    // Puts the app entry straight into the cache file, without a trip to the server. The text is
    // pasted in as it stands, so it has to be valid JSON: {"version":"1.1.0"} gives
    // {"products":[],"app":{"version":"1.1.0"}}.
    void offer (const juce::String& appJson)
    {
        cache.getParentDirectory().createDirectory();
        cache.replaceWithText (R"({"products":[],"app":)" + appJson + "}");
    }

    juce::String url (const juce::String& path) const { return store.url (path); }

    // Clicks the update and pumps messages until it has ended, then returns the full outcome: the
    // status line, or the details when there are any. That lets a test compare a message of
    // several lines in one go.
    juce::String updateAndWait()
    {
        view->updateApp();

        // The cache is read off the message thread; then the update starts or is refused.
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return view->progressBar.isVisible() || view->updateButton.isEnabled(); }, 20000));

        // A refused update enables the button again without showing the bar, so these checks apply
        // to a download that has really begun.
        if (view->progressBar.isVisible())
        {
            EXPECT_FALSE (view->updateButton.isEnabled());
            EXPECT_EQ (view->statusText, "Downloading the new Quillane Audio app...");
            EXPECT_TRUE (testsupport::pumpUntil ([&] { return ! view->progressBar.isVisible(); }, 20000));
        }

        // Success, failure and refusal all have to leave the button usable, or the user could not
        // try again or restart.
        EXPECT_TRUE (view->updateButton.isEnabled());

        // A failure shows its first line; the whole of it is behind "Details...".
        if (view->statusDetails.isEmpty())
            return view->statusText;

        EXPECT_FALSE (view->statusText.containsAnyOf ("\r\n")) << view->statusText;
        EXPECT_TRUE (view->statusDetails.startsWith (view->statusText)) << view->statusText;
        return view->statusDetails;
    }
};
} // namespace

TEST_F (SelfUpdate, WithoutAnAppAddressNothingStarts)
{
    // Three ways to have no address for Linux: no cache at all, an entry with a version alone, and
    // an entry whose downloads name another system.
    for (const auto* app : { "", R"({"version":"1.1.0"})", R"({"version":"1.1.0","downloads":{"mac":"https://x.com/a.zip"}})" })
    {
        SCOPED_TRACE (app);
        cache.deleteFile();

        // The empty string stands for the missing cache file, so nothing is written after the
        // delete above.
        if (*app != 0)
            offer (app);

        EXPECT_EQ (updateAndWait(), "No app update for this system yet.");
        EXPECT_TRUE (view->statusIsError);
        EXPECT_FALSE (view->progressBar.isVisible());
    }
}

TEST_F (SelfUpdate, TheCacheIsReadOffTheMessageThreadAndOnlyOnce)
{
    // The script leaves the marker, which shows at the end that the one accepted click went all
    // the way through.
    writeFile (store.folder.getChildFile ("update.sh"), "touch \"$HOME/update-ran\"\n");
    testsupport::HeldFile held (cache, R"({"products":[],"app":{"download":")" + url ("/packages/update.sh").toStdString() + "\"}}");

    // A second click while the first one's read is under way starts nothing.
    view->updateApp();
    // This comes before any messages are pumped, so the first click's read cannot have been
    // handled yet. A second run would show up as a second request for the package.
    view->updateApp();
    // Both clicks have returned although the cache has not been released. A read on this thread
    // would have been stuck until the hold timed out.
    EXPECT_FALSE (held.heldUntilTimeout());
    EXPECT_FALSE (view->updateButton.isEnabled());

    held.release();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == updated; }, 20000));
    EXPECT_EQ (store.countRequests ("/packages/update.sh"), 1);
    EXPECT_TRUE (marker.exists());
}

TEST_F (SelfUpdate, ACacheBeyondTheLimitsOffersNoUpdate)
{
    // The same working package is offered in both cases, so the nesting depth of the cache alone
    // decides the outcome.
    writeFile (store.folder.getChildFile ("update.sh"), "touch \"$HOME/update-ran\"\n");
    const auto app = R"({"download":")" + url ("/packages/update.sh") + "\"}";

    struct Case
    {
        const char* name;
        juce::String more;
        juce::String status;
    };
    // The object around the arrays counts as a level too: 255 arrays make a depth of 256, which is
    // accepted, and 256 arrays make 257, which is refused.
    const Case cases[] = {
        { "as deep as allowed", juce::String::repeatedString ("[", 255) + juce::String::repeatedString ("]", 255), updated },
        { "one level deeper", juce::String::repeatedString ("[", 256) + juce::String::repeatedString ("]", 256), "No app update for this system yet." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cache.getParentDirectory().createDirectory();
        // The app entry is complete and stands before the deep part, yet the second case must
        // offer nothing: a cache over the limit is refused as a whole.
        cache.replaceWithText (R"({"app":)" + app + R"(,"more":)" + c.more + "}");

        EXPECT_EQ (updateAndWait(), c.status);
    }
}

TEST_F (SelfUpdate, RunsTheDemoUpdateAndRemovesItsPackage)
{
    // The package comes out of the build folder, so it has to be built before this test runs.
    // Without it the copy fails and the test stops here.
    const juce::File demo (QUILLANE_BINARY_DIR "/localstore/demo/packages/QuillaneAudio-1.1.0-update.zip");
    ASSERT_TRUE (demo.copyFileTo (store.folder.getChildFile (demo.getFileName())));
    offer (R"({"version":"1.1.0","downloads":{"linux":")" + url ("/packages/QuillaneAudio-1.1.0-update.zip") + "\"}}");

    // Checked before the click, so that the flag found set below can come only from this update.
    EXPECT_FALSE (view->appUpdated);
    EXPECT_EQ (updateAndWait(), updated);
    EXPECT_FALSE (view->statusIsError);

    // The banner now offers to start the new version instead of the same update again.
    EXPECT_TRUE (view->appUpdated);
    EXPECT_TRUE (view->updateButton.isVisible());
    EXPECT_EQ (view->updateButton.getButtonText(), "Restart");
    EXPECT_FALSE (view->bannerArea.isEmpty());

    // What the installer wrote stays; the package and its unpacked files go.
    EXPECT_TRUE (downloads.getChildFile ("app-update-1.1.0.log").existsAsFile());
    EXPECT_FALSE (downloads.getChildFile ("QuillaneAudio-1.1.0-update.zip").exists());
    EXPECT_FALSE (downloads.getChildFile ("app-update").exists());
}

TEST_F (SelfUpdate, ThePlainDownloadAddressWinsAndAScriptPackageRunsDirectly)
{
    // The two scripts end differently: the plain address leads to one that leaves the marker, the
    // Linux entry to one that exits with 1. Picking the wrong address would therefore show as a
    // failed update.
    writeFile (store.folder.getChildFile ("update.sh"), "touch \"$HOME/update-ran\"\n");
    writeFile (store.folder.getChildFile ("other.sh"), "exit 1\n");
    offer (R"({"version":"1.1.0","download":")" + url ("/packages/update.sh")
           + R"(","downloads":{"linux":")" + url ("/packages/other.sh") + "\"}}");

    EXPECT_EQ (updateAndWait(), updated);
    EXPECT_TRUE (marker.exists());
    // No request at all, so the second address is not even tried as a fallback.
    EXPECT_EQ (store.countRequests ("/packages/other.sh"), 0);
}

TEST_F (SelfUpdate, FailuresAreShownAsAppUpdateErrors)
{
    const std::string recordRun = "touch \"$HOME/update-ran\"\n";
    // One zip has a script under a name that is not install.sh and must not be run. The other has
    // its install.sh inside a folder, prints a reason and exits with 1, so that the reason can be
    // looked for in the message.
    writeZip (store.folder.getChildFile ("NoScript.zip"), { { "setup.sh", recordRun } });
    writeZip (store.folder.getChildFile ("Broken.zip"), { { "app/install.sh", recordRun + "echo 'Could not replace the app.'\nexit 1\n" } });
    writeFile (store.folder.getChildFile ("update.sh"), recordRun);

    struct Case
    {
        juce::String app;
        juce::String status;
        bool scriptRuns;
    };

    // The cases fail at different stages: unpacking, running, fetching, checking the address and
    // checking the content. The last checksum is "ab" 32 times, which has the right 64 digits but
    // does not match the script.
    const Case cases[] = {
        { R"({"download":")" + url ("/packages/NoScript.zip") + "\"}", "App update: The download has no installer for this system.", false },
        { R"({"download":")" + url ("/packages/Broken.zip") + "\"}", "App update: The installer failed:\nCould not replace the app.", true },
        { R"({"download":")" + url ("/packages/Missing.zip") + "\"}", "App update: Download failed (404).", false },
        { R"({"download":"http://example.com/update.sh"})", "App update: The download address is not secure (https is needed).", false },
        { R"({"download":")" + url ("/packages/update.sh") + R"(","sha256":")" + juce::String::repeatedString ("ab", 32) + "\"}",
          "App update: The download is damaged - please try again.", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        // The broken installer does run and leaves the marker. Without this delete the cases after
        // it would seem to have run a script too.
        marker.deleteFile();
        offer (c.app);

        EXPECT_EQ (updateAndWait(), c.status);
        EXPECT_TRUE (view->statusIsError);
        EXPECT_EQ (marker.exists(), c.scriptRuns);

        // Neither a failed installer nor any other failure leaves its package behind.
        EXPECT_TRUE (downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
    }
}

TEST_F (SelfUpdate, AMatchingChecksumRunsAndAnUnsafeNameGetsAFixedOne)
{
    writeFile (store.folder.getChildFile ("update.sh"), "touch \"$HOME/update-ran\"\n");
    // Writes down the path it was started from, which shows under what name the package was saved.
    writeFile (store.folder.getChildFile ("any.sh"), "echo \"$0\" > \"$HOME/run-as\"\n");
    const auto sha = quiapp::sha256Of (store.folder.getChildFile ("update.sh"));

    offer (R"({"download":")" + url ("/packages/update.sh") + R"(","sha256":")" + sha + "\"}");
    EXPECT_EQ (updateAndWait(), updated);
    EXPECT_TRUE (marker.exists());
    EXPECT_FALSE (downloads.getChildFile ("update.sh").exists());

    // The last part of the address decodes to ../../evil.sh, which would lead out of the downloads
    // folder if it were used as a file name. The package still runs, but under the fixed name.
    offer (R"({"download":")" + url ("/any/..%2F..%2Fevil.sh") + "\"}");
    EXPECT_EQ (updateAndWait(), updated);
    EXPECT_EQ (home.home().getChildFile ("run-as").loadFileAsString().trimEnd(),
               downloads.getChildFile ("quillane-app-update.bin").getFullPathName());
    EXPECT_FALSE (home.dataFolder().getChildFile ("evil.sh").exists());
}

TEST_F (SelfUpdate, ClosingTheWindowDuringTheDownloadLeavesNoPartialFile)
{
    // Eight million bytes over the slow route keep the download going long enough to close the
    // view in the middle of it. The content does not matter, as the script is not meant to run.
    juce::MemoryBlock big (8000000);
    store.folder.getChildFile ("big.sh").replaceWithData (big.getData(), big.getSize());
    offer (R"({"download":")" + url ("/slow/big.sh") + "\"}");

    view->updateApp();
    // Waiting for some progress makes sure that data has arrived, so there is something to clean
    // up when the view closes.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->progress > 0.02; }, 20000));

    const auto started = juce::Time::getMillisecondCounter();
    view.reset();

    // Closing has to break off the download and not sit it out. The difference of two unsigned
    // counters stays right even when the counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
    EXPECT_TRUE (downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
}

// The script takes its lock before it touches the "installer" file, so once that file is seen the
// lock is held. The sleep inherits descriptor 9, so the lock also lasts as long as that child
// does.
TEST_F (SelfUpdate, ClosingTheWindowDuringTheInstallerEndsItAndLeavesNothing)
{
    // The installer holds a lock while it lives: its process number may be its own namespace's.
    installtest::writeZip (store.folder.getChildFile ("app.zip"),
                           { { "install.sh", "exec 9>\"$HOME/installer.lock\"; flock 9\ntouch \"$HOME/installer\"\nsleep 30\n" } });
    offer (R"({"download":")" + url ("/packages/app.zip") + "\"}");
    const auto lock = home.home().getChildFile ("installer.lock");

    view->updateApp();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return home.home().getChildFile ("installer").exists(); }, 20000));

    const auto started = juce::Time::getMillisecondCounter();
    // The script would sleep for 30 seconds, so closing within two means it was ended and not
    // waited for.
    view.reset();

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
    // Opened without O_CREAT: if the script had not made the lock file, the open and then the lock
    // would fail. LOCK_NB makes a lock still held by the installer an immediate failure, not a
    // wait.
    const auto fd = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0) << "the installer still runs";
    ::close (fd);
    EXPECT_TRUE (downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
}

TEST_F (SelfUpdate, NothingTheUpdateStartedOutlivesIt)
{
    // A helper that leaves the installer's session and group, and holds a lock while it lives.
    installtest::writeZip (store.folder.getChildFile ("app.zip"),
                           { { "install.sh", "setsid sh -c 'exec 9>\"$HOME/helper.lock\"; flock 9; touch \"$HOME/helper\"; sleep 30' "
                                             "</dev/null >/dev/null 2>&1 &\n"
                                             "while [ ! -e \"$HOME/helper\" ]; do sleep 0.05; done\n" } });
    offer (R"({"download":")" + url ("/packages/app.zip") + "\"}");

    // The installer leaves its loop once the helper has its lock, then ends normally. The update
    // therefore succeeds while the helper still has most of its 30 seconds to sleep.
    EXPECT_EQ (updateAndWait(), updated);

    const auto fd = ::open (home.home().getChildFile ("helper.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0) << "the helper outlived the update";
    ::close (fd);
}

TEST_F (SelfUpdate, AZipBehindAnAddressWithoutZipIsUnpacked)
{
    // Neither the file nor the address ends in .zip, and a redirect lies between them, so the name
    // gives no hint that this has to be unpacked.
    writeZip (store.folder.getChildFile ("latest"), { { "install.sh", "touch \"$HOME/update-ran\"\n" } });
    offer (R"({"download":")" + url ("/redirect/1/latest") + "\"}");

    EXPECT_EQ (updateAndWait(), updated);
    EXPECT_TRUE (marker.exists());
    EXPECT_TRUE (downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
}

TEST_F (SelfUpdate, ACutDownloadIsContinuedByTheNextClick)
{
    // Padded past the cut, so that the second click has a rest to fetch.
    const std::string script = "touch \"$HOME/update-ran\"\nexit 0\n" + std::string (1000000, '#');
    // The script's two lines take 32 bytes, so the file has 1000032. The exit ends the shell
    // before it reaches the padding.
    writeFile (store.folder.getChildFile ("update.sh"), script);
    // The checksum covers the whole file, so a rest joined at the wrong place would be refused and
    // not run.
    const auto sha = installtest::sha256Hex (juce::MemoryBlock (script.data(), script.size()));
    offer (R"({"download":")" + url ("/packages/update.sh") + R"(","sha256":")" + sha + "\"}");

    localstore::PackageServing cut;
    cut.cutAfter = 600000;
    store.server.setPackageServing (cut);

    EXPECT_EQ (updateAndWait(), "App update: The download was interrupted - please try again.");
    EXPECT_FALSE (marker.exists());

    store.server.setPackageServing ({});
    // Counting starts again here, so that the total below holds the second click's bytes alone.
    store.server.resetPackageBytesServed();

    EXPECT_EQ (updateAndWait(), updated);
    EXPECT_TRUE (marker.exists());
    // 1000032 - 600000 = 400032 bytes: the second click fetched the rest and nothing twice.
    EXPECT_EQ (store.server.packageBytesServed(), (long long) script.size() - 600000);
}

TEST_F (SelfUpdate, AStartRemovesKeptDownloadsThatCannotResume)
{
    // The files have to be there before a view starts, so the fixture's view is closed first and a
    // new one is made after they are written.
    view.reset();
    downloads.createDirectory();
    const auto noteless = downloads.getChildFile ("update.sh.part");
    const auto resumable = downloads.getChildFile ("Synth.zip.part");
    noteless.replaceWithText ("cut short");
    resumable.replaceWithText ("cut short");
    downloads.getChildFile ("Synth.zip.part.json").replaceWithText ("{}");
    // Only a part too old to resume goes: a recent one may be a download that a command is writing.
    ASSERT_TRUE (noteless.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (8)));

    view = std::make_unique<quiapp::AppView>();

    // The clean-up need not be done when the constructor returns, so its result is waited for. By
    // then the part with a .json beside it must have been left alone.
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ! noteless.exists(); }, 10000));
    EXPECT_TRUE (resumable.exists());
}

TEST_F (SelfUpdate, AnUpdateThatCannotRunHereIsRefusedBeforeItsInstaller)
{
    const auto& elf = installtest::elfFixtures();
    // Without a C compiler there is no such binary, and the zip would not test the refusal.
    ASSERT_FALSE (elf.needsGlibc.empty()) << "the fixtures need cc";

    // The script would work if it were started, so a missing marker means that the binary packed
    // beside it stopped the update first.
    writeZip (store.folder.getChildFile ("App.zip"), { { "app/install.sh", "touch \"$HOME/update-ran\"\n" },
                                                       { "app/bin/quillane-audio", elf.needsGlibc } });
    offer (R"({"download":")" + url ("/packages/App.zip") + "\"}");

    // The needed version comes from the fixture and the other one is asked of the running system,
    // so the expected text fits whatever machine runs the test.
    EXPECT_EQ (updateAndWait(), "App update: This plug-in needs a newer system (GNU C library 9.99; this computer has "
                                    + quiapp::thisSystem().glibcVersion + ").");
    EXPECT_TRUE (view->statusIsError);
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
}
