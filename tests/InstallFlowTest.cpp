/*
 * Drives plug-in installs end to end through the app's window, against a local store and a
 * temporary home, and then checks the status line, the card and the files on disk. A test first
 * writes its packages into the store's folder, then opens the view with the catalogue entries that
 * point at them, starts an install by index and pumps the message loop until the progress bar
 * hides. The fixture shares the home, the store and the view between these steps, and its helpers
 * look into the staging, download and plug-in folders for anything left behind. Two plain tests
 * cover the progress texts without a window. Installs run in the background while checks run
 * between pumps, so states that pass quickly are recorded during the wait rather than read
 * afterwards.
 */
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "ViewFixture.h"
#include "app/AppView.h"
#include "app/CommandRunner.h"
#include "app/SignalStop.h"
#include "install/BinaryCompatibility.h"
#include "install/DownloadPercent.h"
#include "install/InstallJournal.h"
#include "install/PackageSafety.h"
#include "install/PackageUnpacker.h"
#include "install/PluginLock.h"
#include "install/PreviousBundle.h"
#include "install/ProductMenu.h"
#include "install/Sandbox.h"
#include "install/StagedInstall.h"
#include "install/Uninstall.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

using installtest::PackageStore;
using installtest::writeFile;
using installtest::writeZip;

namespace
{
const juce::String installedSuffix = " is installed. Open your DAW and rescan plug-ins if it does not show up.";

// Builds one catalogue entry as the JSON object the store serves. The address sits under the
// "linux" key of a nested object, and an empty address still creates that key, which is how a
// product without a Linux download is made here.
juce::var product (const juce::String& id, const juce::String& name, const juce::String& version,
                   const juce::String& url, const juce::String& sha256 = {})
{
    juce::DynamicObject::Ptr downloads = new juce::DynamicObject();
    downloads->setProperty ("linux", url);

    juce::DynamicObject::Ptr item = new juce::DynamicObject();
    item->setProperty ("id", id);
    item->setProperty ("name", name);
    item->setProperty ("version", version);
    // The var takes its own counted reference to the object, so the nested object lives on after
    // the local pointer goes out of scope. The return value relies on the same rule.
    item->setProperty ("downloads", juce::var (downloads.get()));

    // An entry without a checksum has no such property at all, rather than an empty one, so both
    // kinds of catalogue entry can be served.
    if (sha256.isNotEmpty())
        item->setProperty ("sha256", sha256);

    return juce::var (item.get());
}

// Read from the source tree at run time, so the packages built here carry the same script as the
// local store's own. A missing file would give an empty string, and with it an installer that does
// nothing.
juce::String pluginScript()
{
    return juce::File (QUILLANE_SOURCE_DIR).getChildFile ("localstore/packages/plugin-install.sh").loadFileAsString();
}

// Members are initialised in the order they are declared, and the store and every folder derive
// from the home, so the home has to stay first. The folders are only paths here: nothing below
// creates them until a test or an install does, which lets tests check that a folder never came
// into being.
class InstallFlow : public testing::Test
{
protected:
    testsupport::TempHome home;
    PackageStore store { home.home().getChildFile ("store") };
    juce::File data = home.dataFolder();
    juce::File downloads = data.getChildFile ("Downloads");
    juce::File installed = data.getChildFile ("Installed");
    juce::File vst3 = home.home().getChildFile (".vst3");
    // Takes the place of the plug-in folder for all users. It lies inside the temporary home, so
    // tests can fill it without rights and without touching the machine's real one.
    juce::File systemFolder = home.home().getChildFile ("system-vst3");
    std::unique_ptr<quiapp::AppView> view;

    // The address has to be set before a view exists, because openView waits for a catalogue that
    // can only come from this store.
    void SetUp() override { home.pointStoreAt (store.server.baseUrl()); }
    // Members are destroyed only after this runs, so the view and its jobs end while the store and
    // the temporary home are still there.
    void TearDown() override { view.reset(); }

    // The store serves these products, and the view shows them once it has fetched the catalogue.
    void openView (const juce::Array<juce::var>& items)
    {
        // The list is wrapped in an object under "products" and handed to the server as text
        // before the view is built, so that the view's first fetch already finds it.
        juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
        catalogue->setProperty ("products", juce::var (items));
        store.server.setCatalogue (juce::JSON::toString (juce::var (catalogue.get())).toStdString());

        // The new view is built before the assignment deletes an old one. Tests that open several
        // in turn therefore reset the old view first, so that two never run at once on the same
        // home.
        view = std::make_unique<quiapp::AppView>();
        view->systemPluginFolder = systemFolder;
        view->installerWaitMs = 10000;

        // Both conditions are needed: the number of products shows that the catalogue arrived, and
        // the empty status line that nothing is still being reported. A failed assertion leaves
        // only this helper, not the test that called it.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products.size() == items.size() && view->statusText.isEmpty(); }, 5000));
    }

    // Installs product i and waits for the result; returns the status line, or for a failure the
    // whole report behind its "Details...", which the one-line status begins.
    juce::String installAndWait (int index, const std::function<void()>& whileRunning = {})
    {
        // The wait below ends when the bar is hidden. The bar is therefore checked straight after
        // the start: if it were not up yet, the wait would end at once and the old status would be
        // taken for the result.
        view->install (index);
        EXPECT_TRUE (view->progressBar.isVisible());
        // The callback runs on the test's own thread at each look, including the one that finds
        // the bar gone. Something that appears and vanishes between two looks is missed, so
        // callers keep what they saw in a flag that is never cleared.
        EXPECT_TRUE (testsupport::pumpUntil ([&] {
            if (whileRunning != nullptr)
                whileRunning();

            return ! view->progressBar.isVisible();
        },
                                             20000));

        if (view->statusDetails.isEmpty())
            return view->statusText;

        // A report can have several lines, but the status line must not. For "Synth: The installer
        // failed:" followed by "disk is read-only", the card's error is everything after the first
        // ": ", that is "The installer failed:" and the line below it, without the product's name.
        EXPECT_FALSE (view->statusText.containsAnyOf ("\r\n")) << view->statusText;
        EXPECT_TRUE (view->statusDetails.startsWith (view->statusText)) << view->statusText;
        EXPECT_EQ (view->products[index].lastError, view->statusDetails.fromFirstOccurrenceOf (": ", false, false));
        return view->statusDetails;
    }

    // A file the installer wrote into its staging home (its HOME), while it is there.
    juce::File staged (const juce::String& path) const
    {
        // Staging homes are looked through one by one because their names are not known to the
        // test. The first one that holds the path wins.
        for (const auto& stagingHome : data.getChildFile ("Staging").findChildFiles (juce::File::findDirectories, false, "*"))
            if (stagingHome.getChildFile (path).exists())
                return stagingHome.getChildFile (path);

        // An empty File reads as an empty string, and that as the number 0, so callers can poll
        // for a number in a file without first asking whether the file exists.
        return {};
    }

    juce::Array<juce::File> leftInStaging() const
    {
        // Looks one level deep: a staging home that stayed counts as left behind even when it is
        // empty. A staging folder that was never created gives an empty list too.
        return data.getChildFile ("Staging").findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    }

    juce::Array<juce::File> leftInDownloads() const
    {
        // Searches subfolders as well, so an unpacked package or an empty folder counts, not just
        // a downloaded file.
        return downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*");
    }

    juce::MemoryBlock bigPluginZip (const juce::String& name, size_t bytes)
    {
        // Random bytes hardly compress, so the zip is about as large as asked for, and tests can
        // rely on a download of that size taking its time. The fixed seed gives the same package
        // on each run.
        juce::MemoryBlock payload (bytes);
        juce::Random (7).fillBitsRandomly (payload.getData(), payload.getSize());
        const auto file = store.folder.getChildFile (name + ".zip");
        // The installer and the bundle sit together in a "pkg" folder and not at the top of the
        // archive, so installs from these packages also need the script to be found one level
        // down.
        writeZip (file, { { "pkg/install.sh", pluginScript().toStdString() },
                          { "pkg/" + name + ".vst3/Contents/x86_64-linux/" + name + ".so", std::string (static_cast<const char*> (payload.getData()), payload.getSize()) } });
        juce::MemoryBlock zip;
        file.loadFileAsData (zip);
        return zip;
    }

    // An installed build of a plug-in bundle.
    static void writeBundle (const juce::File& bundle, const juce::String& build)
    {
        // The packages made by bigPluginZip have no moduleinfo.json. If that file is still in the
        // bundle after an update, the new build was merged into the old one instead of replacing
        // it.
        writeFile (bundle.getChildFile ("Contents/x86_64-linux/Synth.so"), "build " + build);
        writeFile (bundle.getChildFile ("Contents/moduleinfo.json"), "{ \"version\": \"" + build + "\" }");
    }

    static void makeLink (const juce::File& at, const juce::File& target)
    {
        // Creating a link fails when its parent folder is missing. The target is not checked and
        // may be missing, which is how tests get a link that leads nowhere; any other failure
        // throws and ends the test.
        at.getParentDirectory().createDirectory();
        std::filesystem::create_symlink (target.getFullPathName().toStdString(), at.getFullPathName().toStdString());
    }

    // Hidden entries of a folder: a kept copy left behind would be one.
    static juce::StringArray hiddenIn (const juce::File& folder)
    {
        juce::StringArray names;
        // With an error code, a missing folder gives an empty range instead of an exception, so a
        // folder that was never created simply has no hidden entries.
        std::error_code error;

        for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString(), error))
            if (const auto name = entry.path().filename().string(); name[0] == '.')
                names.add (name);

        return names;
    }
};
} // namespace

TEST (DownloadProgressText, OneTextPerWholePercentageOrPerTenthOfAMegabyteWithoutALength)
{
    // The object keeps what it last said and answers with an empty text when nothing would change.
    // 0.421 and 0.428 are both cut to 42, so the second stays silent, while 0.43 gives a new text.
    quiapp::DownloadPercent percent;
    const auto sized = [] (double fraction) { return quiapp::DownloadProgress { fraction, (juce::int64) (fraction * 1000), 1000 }; };

    EXPECT_EQ (percent.next (sized (0.0)), "Downloading 0 %");
    EXPECT_EQ (percent.next (sized (0.421)), "Downloading 42 %");
    EXPECT_EQ (percent.next (sized (0.428)), "");
    EXPECT_EQ (percent.next (sized (0.43)), "Downloading 43 %");
    EXPECT_EQ (percent.next (sized (1.0)), "Downloading 100 %");

    // A length of -1 means that the server gave none, so tenths of a megabyte take the place of
    // percentages: 1200000 and 1299999 both read 1.2 MB, and the next text comes at 1300000. A new
    // object is used so that the percentages above are not its last text.
    quiapp::DownloadPercent unsized;
    EXPECT_EQ (unsized.next ({ 0.0, 1200000, -1 }), "Downloading 1.2 MB");
    EXPECT_EQ (unsized.next ({ 0.0, 1299999, -1 }), "");
    EXPECT_EQ (unsized.next ({ 0.0, 1300000, -1 }), "Downloading 1.3 MB");
}

TEST (DownloadProgressText, MegabytesWithOneDecimalAndSmallSizesInKilobytesOrBytes)
{
    struct Case
    {
        juce::int64 received, total;
        const char* text;
    };

    // The two numbers follow different rules: of 2960000 bytes received the text says 2.9, while
    // the same number as the total becomes 3.0. A total of 99999 is still given in kilobytes, as
    // 100.0 kB, and 100000 is the first in megabytes. Without a total, which 0 and -1 both mean,
    // the received bytes pick the unit.
    const Case cases[] = {
        { 1200000, 3000000, "1.2 of 3.0 MB" },
        { 0, 3000000, "0.0 of 3.0 MB" },
        { 1299999, 3000000, "1.2 of 3.0 MB" }, // received is cut, never rounded up
        { 2999999, 3000000, "2.9 of 3.0 MB" },
        { 2960000, 2960000, "2.9 of 3.0 MB" }, // the total is rounded
        { 3000000, 3000000, "3.0 of 3.0 MB" },
        { 123456789, 1234567890, "123.4 of 1234.6 MB" },
        { 1048576, 0, "1.0 MB" }, // MB are 1,000,000 bytes; no length: the bytes alone
        { 1250000, -1, "1.2 MB" },
        // Below a tenth of a megabyte, kilobytes; below one of those, bytes. The total picks the unit.
        { 9699, 31000, "9.6 of 31.0 kB" },
        { 0, 99999, "0.0 of 100.0 kB" },
        { 99999, 100000, "0.0 of 0.1 MB" },
        { 999, 1000, "0.9 of 1.0 kB" },
        { 512, 999, "512 of 999 bytes" },
        { 99999, -1, "99.9 kB" },
        { 100000, -1, "0.1 MB" },
        { 999, 0, "999 bytes" },
        { 0, -1, "0 bytes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.received) + " of " + juce::String (c.total));
        EXPECT_EQ (quiapp::downloadedText (c.received, c.total), c.text);
    }
}

TEST_F (InstallFlow, InstallsShowingProgressOnTheCardAndRecordsTheVersionLast)
{
    // Large enough, over the slow address, for the polling below to catch several percentages on
    // the way.
    bigPluginZip ("Synth", 2000000);
    openView ({ product ("synth", "Synth", "1.2.0", store.url ("/slow/Synth.zip")) });

    // Nothing has been pumped since the call, so these checks see what install() itself sets: the
    // card waits, the bar is up and the progress is zero before any result of the job can reach
    // the window.
    view->install (0);
    EXPECT_EQ (view->products[0].busyText, "Waiting...");
    EXPECT_TRUE (view->progressBar.isVisible());
    EXPECT_EQ (view->progress, 0.0);

    // Holds each text once, in the order it was seen: a text is added only when it differs from
    // the last one. The list starts with the state that was just checked.
    juce::StringArray seen { "Waiting..." };
    bool versionBeforeEnd = false;

    testsupport::pumpUntil ([&] {
        if (const auto text = view->products[0].busyText; text.isNotEmpty() && text != seen[seen.size() - 1])
            seen.add (text);

        // The flag stays set once a version record is seen while the card still says it is
        // downloading. A look at the end could not tell, since by then the record has to be there.
        versionBeforeEnd = versionBeforeEnd || (view->progressBar.isVisible() && installed.getChildFile ("synth.txt").exists() && view->products[0].busyText.startsWith ("Downloading"));
        return ! view->progressBar.isVisible();
    },
                            20000);

    EXPECT_EQ (view->statusText, "Synth 1.2.0" + installedSuffix);
    EXPECT_FALSE (view->statusIsError);
    EXPECT_EQ (view->products[0].busyText, "");
    EXPECT_FALSE (versionBeforeEnd);

    // Waiting... until the job starts, Downloading... (unless the first block came at once), then
    // rising whole percentages, then Installing...
    ASSERT_GE (seen.size(), 4) << seen.joinIntoString (" | ");
    EXPECT_EQ (seen[seen.size() - 1], "Installing...");
    // The list may read "Waiting...", "Downloading...", "Downloading 3 %" and so on, and then the
    // percentages start at index 2; without the plain "Downloading..." they start at 1. The last
    // entry, "Installing...", is left out of the loop.
    const auto first = seen[1] == "Downloading..." ? 2 : 1;

    for (int i = first; i < seen.size() - 1; ++i)
    {
        EXPECT_TRUE (seen[i].startsWith ("Downloading ") && seen[i].endsWith (" %")) << seen[i];

        if (i > first)
        {
            // Taking the text after the first space turns "Downloading 42 %" into "42 %", which
            // reads as 42. Each number must be above the one before it, so a repeated or falling
            // percentage fails.
            EXPECT_GT (seen[i].fromFirstOccurrenceOf (" ", false, false).getIntValue(),
                       seen[i - 1].fromFirstOccurrenceOf (" ", false, false).getIntValue());
        }
    }

    EXPECT_TRUE (vst3.getChildFile ("Synth.vst3/Contents/x86_64-linux/Synth.so").existsAsFile());
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.2.0");
    EXPECT_TRUE (leftInDownloads().isEmpty());
}

TEST_F (InstallFlow, TheDemoPackagesInstallTheirBundles)
{
    // These packages come from the build folder, so they must have been built before this test
    // runs.
    const juce::File demo (QUILLANE_BINARY_DIR "/localstore/demo/packages");
    const char* packages[][3] = {
        { "AuroraSynth-1.2.0.zip", "aurora-synth", "Aurora Synth" },
        { "TidalDelay-2.0.1.zip", "tidal-delay", "Tidal Delay" },
        { "GlassVerb-3.1.0.zip", "glass-verb", "Glass Verb" },
        { "QuillComp-1.4.2.zip", "quill-comp", "Quill Comp" },
        { "EmberDrive-1.0.3.sh", "ember-drive", "Ember Drive" },
    };

    juce::Array<juce::var> items;

    for (const auto& p : packages)
    {
        // Copied because the store serves its own folder under /packages/. A missing package ends
        // the test here with its name, instead of showing up later as a failed download.
        ASSERT_TRUE (demo.getChildFile (p[0]).copyFileTo (store.folder.getChildFile (p[0]))) << p[0];
        items.add (product (p[1], p[2], "1.0", store.url (juce::String ("/packages/") + p[0])));
    }

    openView (items);

    for (int i = 0; i < items.size(); ++i)
    {
        const juce::String name = packages[i][2];
        EXPECT_EQ (installAndWait (i), name + " 1.0" + installedSuffix);
        EXPECT_TRUE (vst3.getChildFile (name + ".vst3/Contents/x86_64-linux/" + name + ".so").existsAsFile()) << name;

        // A real shared object for this machine, which the check of the package's binaries read.
        juce::MemoryBlock binary;
        vst3.getChildFile (name + ".vst3/Contents/x86_64-linux/" + name + ".so").loadFileAsData (binary);
        // An ELF file begins with the byte 0x7F, written in octal as \177, followed by "ELF". A
        // file shorter than four bytes gives an empty text, so the comparison fails instead of
        // reading past the end.
        const auto magic = binary.getSize() < 4 ? std::string() : std::string (static_cast<const char*> (binary.getData()), 4);
        // Index 4 is Ember Drive, which comes as a bare script and not as a zip, so its file is
        // not held to the ELF format.
        EXPECT_TRUE (i == 4 || magic == "\177ELF") << name;
        EXPECT_EQ (installed.getChildFile (juce::String (packages[i][1]) + ".txt").loadFileAsString(), "1.0");
    }

    EXPECT_TRUE (leftInDownloads().isEmpty());
}

TEST_F (InstallFlow, FailuresRecordNothingAndCleanUp)
{
    // Seen in the staging home while the installer runs; ~/.cache is dropped with it.
    const juce::String recordRun = "mkdir -p \"$HOME/.cache\" && touch \"$HOME/.cache/script-ran\"\n";

    // Each package ends in its own way: success with no bundle, an error with output, no script
    // under the expected name, and death by signal. In all four, the script's first act is to
    // leave the marker that shows it was started.
    writeZip (store.folder.getChildFile ("Nothing.zip"), { { "install.sh", recordRun.toStdString() + "exit 0\n" } });
    writeZip (store.folder.getChildFile ("Broken.zip"), { { "install.sh", recordRun.toStdString() + "echo 'disk is read-only'\nexit 1\n" } });
    writeZip (store.folder.getChildFile ("NoScript.zip"), { { "setup.sh", recordRun.toStdString() } });
    writeZip (store.folder.getChildFile ("Killed.zip"), { { "install.sh", recordRun.toStdString() + "kill -9 $$\n" } });
    bigPluginZip ("Synth", 1000);

    struct Case
    {
        juce::var item;
        juce::String status;
        bool scriptRuns;
    };

    // scriptRuns separates failures before the installer starts, such as a missing package, a
    // refused address or a checksum that is not accepted, from those that only the installer's run
    // brings out.
    const Case cases[] = {
        { product ("synth", "Synth", "2.0", store.url ("/packages/Nothing.zip")), "Synth: The installer finished, but no Synth.vst3 arrived in ~/.vst3.", true },
        { product ("synth", "Synth", "2.0", store.url ("/packages/Broken.zip")), "Synth: The installer failed:\ndisk is read-only", true },
        { product ("synth", "Synth", "2.0", store.url ("/packages/NoScript.zip")), "Synth: The download has no installer for this system.", false },
        { product ("synth", "Synth", "2.0", store.url ("/packages/Killed.zip")), "Synth: The installer was stopped before it finished.", true },
        { product ("synth", "Synth", "2.0", store.url ("/packages/Gone.zip")), "Synth: Download failed (404).", false },
        { product ("synth", "Synth", "2.0", "http://example.com/Synth.zip"), "Synth: The download address is not secure (https is needed).", false },
        { product ("synth", "Synth", "2.0", store.url ("/packages/Synth.zip"), juce::String::repeatedString ("0", 64)),
          "Synth: The download is damaged - please try again.", false },
    };

    juce::Array<juce::var> items;

    for (const auto& c : cases)
        items.add (c.item);

    // An older version is on record beforehand. After each failed try at 2.0 it must still read
    // 1.0, so both an overwritten and a deleted record would be noticed.
    writeFile (installed.getChildFile ("synth.txt"), "1.0");
    openView (items);

    for (int i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (cases[i].status);
        bool ran = false;

        // The marker has to be looked for during the run, because the staging home that holds it
        // is gone by the time the result is in.
        const auto status = installAndWait (i, [&] { ran = ran || staged (".cache/script-ran") != juce::File(); });

        // In the sandbox, a script killed by a signal is seen through bwrap's exit status.
        if (cases[i].status.contains ("stopped before"))
            EXPECT_TRUE (status == cases[i].status || status.startsWith ("Synth: The installer failed")) << status;
        else
            EXPECT_EQ (status, cases[i].status);

        EXPECT_TRUE (view->statusIsError);
        // A script that kills itself at once may be gone, with its staging home, between two looks;
        // its own signal in the status shows that it ran.
        const bool killedItself = cases[i].status.contains ("stopped before");
        // This works both ways: rows that expect a run must have shown the marker or the kill, and
        // for the others the marker must never have been seen.
        EXPECT_EQ (ran || killedItself, cases[i].scriptRuns);
        EXPECT_TRUE (leftInStaging().isEmpty());
        EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.0");
        EXPECT_TRUE (leftInDownloads().isEmpty()) << leftInDownloads()[0].getFullPathName();
        // Not even the folder may exist. A failed first install must not leave an empty ~/.vst3
        // behind.
        EXPECT_FALSE (vst3.exists());
    }
}

TEST_F (InstallFlow, AMatchingChecksumCountsAndABundleInTheSystemFolderDoesNot)
{
    const auto zip = bigPluginZip ("Synth", 1000);
    // Computed from the finished package and put into the catalogue in capitals, so the install
    // below succeeds only if the comparison ignores the case of the hex digits.
    const auto sha = quiapp::sha256Of (store.folder.getChildFile ("Synth.zip"));
    writeZip (store.folder.getChildFile ("Elsewhere.zip"), { { "install.sh", "exit 0\n" } });
    systemFolder.getChildFile ("Elsewhere.vst3").createDirectory();

    openView ({ product ("synth", "Synth", "1.2.0", store.url ("/packages/Synth.zip"), sha.toUpperCase()),
                product ("elsewhere", "Elsewhere", "3.0", store.url ("/packages/Elsewhere.zip")) });

    EXPECT_EQ (installAndWait (0), "Synth 1.2.0" + installedSuffix);
    // Only what the installer staged counts: a bundle for all users is not its work.
    EXPECT_EQ (installAndWait (1), "Elsewhere: The installer finished, but no Elsewhere.vst3 arrived in ~/.vst3.");
    EXPECT_FALSE (installed.getChildFile ("elsewhere.txt").exists());
}

TEST_F (InstallFlow, PackageNamesFromTheAddressStayInsideDownloads)
{
    // The script records the name it was run by, inside the bundle it installs.
    const juce::String record = "mkdir -p \"$HOME/.vst3/Synth.vst3\"\nbasename \"$0\" > \"$HOME/.vst3/Synth.vst3/run-as\"\n";
    writeFile (store.folder.getChildFile ("any.sh"), record);
    writeZip (store.folder.getChildFile ("Synth One.zip"), { { "install.sh", record.toStdString() } });

    // The first part is what the address ends in, the second the name the script should be run by.
    // "%20" decodes to a space and is kept. An ending that is empty, is "..", holds a slash, a
    // backslash or a zero byte, or starts with "~" gives way to the product's id with ".bin".
    const std::pair<const char*, juce::String> cases[] = {
        { "/packages/Synth%20One.zip", "Synth One-unpacked/install.sh" },
        { "/any/", "synth.bin" },
        { "/any/%2E%2E", "synth.bin" },
        { "/any/..%2F..%2F..%2Fevil.sh", "synth.bin" },
        { "/any/..%5Cevil.sh", "synth.bin" },
        { "/any/evil%00.sh", "synth.bin" },
        { "/any/~root", "synth.bin" },
    };

    juce::Array<juce::var> items;

    for (const auto& c : cases)
        items.add (product ("synth", "Synth", "1.0", store.url (c.first)));

    openView (items);

    for (int i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (cases[i].first);
        EXPECT_EQ (installAndWait (i), "Synth 1.0" + installedSuffix);
        // basename prints the last part only and adds a newline, hence the trimming. "Synth
        // One-unpacked/install.sh" is compared as "install.sh", while "synth.bin" has no slash and
        // is compared whole.
        EXPECT_EQ (vst3.getChildFile ("Synth.vst3/run-as").loadFileAsString().trimEnd(), cases[i].second.fromLastOccurrenceOf ("/", false, false));
    }

    EXPECT_TRUE (leftInDownloads().isEmpty());
    // These are places a climbing name would reach: one ".." from the download folder is the data
    // folder. The temporary home itself is looked at as well.
    EXPECT_FALSE (data.getChildFile ("evil.sh").exists());
    EXPECT_FALSE (home.home().getChildFile ("evil.sh").exists());
}

TEST_F (InstallFlow, AProductWithoutALinuxDownloadStartsNothing)
{
    openView ({ product ("synth", "Synth", "1.0", {}) });
    // Counted after the catalogue has been fetched, so that only requests caused by the clicks
    // below would change the number.
    const auto requests = store.server.requests().size();

    view->install (0);
    // There is one product, so 1 and -1 are both out of range. They must be ignored, and the
    // status line still has to be the message for index 0.
    view->install (1);
    view->install (-1);

    EXPECT_EQ (view->statusText, "There is no linux download of Synth yet.");
    EXPECT_TRUE (view->statusIsError);
    EXPECT_FALSE (view->progressBar.isVisible());
    EXPECT_EQ (view->products[0].busyText, "");
    // Gives a request that was started by mistake time to reach the server before the count is
    // compared.
    testsupport::pump (200);
    EXPECT_EQ (store.server.requests().size(), requests);
}

TEST_F (InstallFlow, AProductThatLeftTheCatalogueStillReportsByName)
{
    bigPluginZip ("Synth", 600000);
    openView ({ product ("synth", "Synth", "1.2.0", store.url ("/slow/Synth.zip")) });

    view->install (0);
    // The job was started from index 0, which no longer exists when it ends. Its result must
    // neither use that index nor depend on the product still being listed, and the row must not
    // come back.
    view->products.clear();
    view->refreshLocal();

    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ! view->progressBar.isVisible(); }, 20000));
    EXPECT_EQ (view->statusText, "Synth 1.2.0" + installedSuffix);
    EXPECT_TRUE (view->products.isEmpty());
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.2.0");
}

// True once the process has ended, even if its parent has not collected it yet. In /proc the state
// letter follows the program's name in brackets, and that name may hold spaces and brackets
// itself, so the text is cut after the last ")". In "812 (sleep) S 1" the state is S, which is
// still alive; Z is a process that is dead but not collected. A missing file means gone, and a pid
// of 0 or less never counts.
bool processGone (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return pid > 0 && (stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z"));
}

TEST_F (InstallFlow, ClosingTheWindowEndsWhateverRunsWithinTwoSecondsAndLeavesNothing)
{
    installtest::SilentServer silent;
    bigPluginZip ("Synth", 12000000);

    // The installer and a helper it starts both ignore the polite request to end.
    writeFile (store.folder.getChildFile ("sleepy.sh"), "trap '' TERM\n"
                                                        "sh -c 'trap \"\" TERM; sleep 30' >/dev/null 2>&1 &\n"
                                                        "mkdir -p \"$HOME/.cache\" && echo $! > \"$HOME/.cache/helper\"\n"
                                                        "sleep 30\n");
    int helper = 0;
    // The number in the file is the helper's pid as the script sees it. It is translated by
    // hostPidOf because processGone looks it up in this process's own /proc. Until the file is
    // there and the translation succeeds, helper stays 0 and the next look tries again; afterwards
    // it is not looked up again.
    const auto helperStarted = [&] {
        if (const auto told = staged (".cache/helper").loadFileAsString().getIntValue(); told > 0 && helper == 0)
            helper = testsupport::hostPidOf (told, (int) ::getpid());

        return helper > 0;
    };

    struct Case
    {
        const char* name;
        juce::String url;
        std::function<bool()> running;
    };

    // Each row waits for proof that its stage was reached before the window closes. A silent
    // server gives no such sign, so that row just waits for a moment. Progress above 0.0 shows
    // that the stalled download got some bytes, and 0.02 of a 12000000-byte package is about
    // 240000 bytes.
    const Case cases[] = {
        { "download waiting for its first header", silent.url ("/Synth.zip"), [] { testsupport::pump (300); return true; } },
        { "download stalled", store.url ("/stall/Synth.zip"), [this] { return testsupport::pumpUntil ([&] { return view->progress > 0.0; }, 10000); } },
        { "download under way", store.url ("/slow/Synth.zip"), [this] { return testsupport::pumpUntil ([&] { return view->progress > 0.02; }, 10000); } },
        { "installer running", store.url ("/packages/sleepy.sh"), [&] { return testsupport::pumpUntil (helperStarted, 10000); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared for each row, so the process check further down applies only where an installer
        // really ran and never to a pid from an earlier row.
        helper = 0;
        openView ({ product ("synth", "Synth", "1.2.0", c.url) });

        view->install (0);
        ASSERT_TRUE (c.running());

        // The millisecond counter is unsigned, so the difference stays right even if the counter
        // wraps around between the two readings.
        const auto started = juce::Time::getMillisecondCounter();
        // Closing has to end the running work before it returns: the checks that follow come with
        // no pumping in between, so anything cleaned up later would be reported as left behind.
        view.reset();

        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
        EXPECT_TRUE (leftInDownloads().isEmpty());
        // The folder for version records must not exist at all, since no row lets an install
        // finish.
        EXPECT_FALSE (installed.exists());

        EXPECT_TRUE (leftInStaging().isEmpty());

        if (helper > 0)
        {
            EXPECT_TRUE (processGone (helper)) << "the installer's helper process was still alive right after the close";
        }

        // Lets messages that are still queued after the close run now, so that trouble from one of
        // them shows under this row's name and not in the next.
        testsupport::pump (100);
    }
}

TEST_F (InstallFlow, CancelOnTheCardEndsAQueuedOrDownloadingInstallKeepsNothingAndTheNextOneRuns)
{
    installtest::SilentServer silent;
    bigPluginZip ("Synth", 12000000);
    bigPluginZip ("Pad", 1000);
    bigPluginZip ("Echo", 1000);

    // Returns the wait as a function, with the fraction copied into it, because the rows are built
    // before any view exists. The view is looked up only when the wait is called.
    const auto downloading = [this] (double fraction) {
        return [this, fraction] { return testsupport::pumpUntil ([&] { return view->progress > fraction; }, 10000); };
    };

    struct Case
    {
        const char* name;
        juce::String firstUrl;
        int cancelled; // 0: the running install, 1: the one queued behind it
        std::function<bool()> ready;
    };

    const Case cases[] = {
        { "queued install", store.url ("/slow/Synth.zip"), 1, downloading (0.02) },
        { "download under way", store.url ("/slow/Synth.zip"), 0, downloading (0.02) },
        // The stalled answer has a length and a validator: a cut transfer would keep its part to resume.
        { "download stalled", store.url ("/stall/Synth.zip"), 0, downloading (0.0) },
        { "download waiting for its first header", silent.url ("/Synth.zip"), 0, [] { testsupport::pump (300); return true; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Earlier rows installed the products they did not cancel. Without this, their bundles and
        // records would pass for results of this row.
        vst3.deleteRecursively();
        installed.deleteRecursively();
        // The server counts over the whole test, so each row compares against the number at its
        // own start.
        const auto padRequests = store.countRequests ("/packages/Pad.zip");

        openView ({ product ("synth", "Synth", "1.0", c.firstUrl), product ("pad", "Pad", "1.0", store.url ("/packages/Pad.zip")),
                    product ("echo", "Echo", "1.0", store.url ("/packages/Echo.zip")) });

        // All three start before any messages are pumped. Synth is the one that runs, and Pad and
        // Echo wait behind it, so the row's index 1 is an install that is still queued.
        for (int i = 0; i < 3; ++i)
            view->install (i);

        ASSERT_TRUE (c.ready());

        auto& button = view->cards[c.cancelled]->installButton;
        EXPECT_EQ (button.getButtonText(), "Cancel");
        ASSERT_TRUE (button.isEnabled());

        // Copied before the click, so that the comparisons below do not depend on what the cancel
        // does to the row.
        const auto name = view->products[c.cancelled].item["name"].toString();
        const auto started = juce::Time::getMillisecondCounter();
        button.triggerClick();

        // The cancel is told until the next job starts, which the status line then names; a cancel
        // is no failure, so the card has no red line.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == name + ": Cancelled."
                                                          || view->products[c.cancelled].installStage == quiapp::ProductState::InstallStage::none; },
                                             5000))
            << view->statusText;
        EXPECT_TRUE (view->products[c.cancelled].lastError.isEmpty());

        // Ended at once, not when the server gave up, and nothing of it stays.
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
        EXPECT_FALSE (view->statusIsError);
        EXPECT_TRUE (view->cards[c.cancelled]->state.busyText.isEmpty());
        EXPECT_EQ (view->cards[c.cancelled]->installButton.getButtonText(), "Install");
        EXPECT_TRUE (view->cards[c.cancelled]->moreButton.isEnabled());
        // The bar stays exactly as long as an install is under way.
        const auto busy = std::any_of (view->products.begin(), view->products.end(), [] (const auto& p) { return p.busyText.isNotEmpty(); });
        // With the queued install cancelled, the first one must still be running, so something has
        // to be busy. With the running one cancelled, the next may or may not have started at this
        // moment, and both are accepted; the bar only has to agree with whichever it is.
        EXPECT_TRUE (busy || c.cancelled == 0);
        EXPECT_EQ (view->progressBar.isVisible(), busy) << "a dropped install hid the bar of the one still running";

        for (const auto& file : leftInDownloads())
            EXPECT_FALSE (file.getFileName().startsWith (name)) << file.getFullPathName();

        // The others run as before, in their order.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->pool.getNumJobs() == 0 && ! view->progressBar.isVisible(); }, 30000));
        // The pool can be empty a moment before the window has handled the last result, so the
        // remaining messages are let through before the status is read.
        testsupport::pump (50);
        EXPECT_EQ (view->statusText, "Echo 1.0" + installedSuffix);
        EXPECT_TRUE (leftInDownloads().isEmpty());

        // The index of each id is held against the cancelled one. With 1 cancelled, synth (0) and
        // echo (2) must have a record and pad (1) must not.
        for (const auto* id : { "synth", "pad", "echo" })
            EXPECT_EQ (installed.getChildFile (juce::String (id) + ".txt").exists(), view->indexOf (id) != c.cancelled) << id;

        // A queued install is dropped before it asks the store for anything.
        EXPECT_EQ (store.countRequests ("/packages/Pad.zip") - padRequests, c.cancelled == 1 ? 0 : 1);
        // Closed here so that the next row's view is not built while this one is still alive.
        view.reset();
    }
}

TEST_F (InstallFlow, ADoubleClickOnInstallKeepsTheInstallGoingALaterClickCancelsIt)
{
    // The download never gets an answer, so the install stays in its first stage and the button's
    // text changes only through the clicks.
    installtest::SilentServer silent;
    openView ({ product ("synth", "Synth", "1.0", silent.url ("/Synth.zip")) });

    // Mouse events as the window system hands them over, so the button sees real presses.
    view->setBounds (0, 0, 1000, 680);
    // Only a component on the desktop has a peer, and the peer is what takes raw mouse events.
    // Calling the button's click directly would skip the time and position from which
    // double-clicks are told.
    view->addToDesktop (0);
    view->setVisible (true);
    auto& button = view->cards[0]->installButton;
    auto* peer = view->getPeer();
    ASSERT_NE (peer, nullptr);
    // The peer expects a position inside the view, not inside the button, so the button's centre
    // is converted first.
    const auto at = view->getLocalPoint (&button, button.getLocalBounds().getCentre()).toFloat();

    // One click is three events at the same spot: the pointer arrives with no button down, the
    // left button goes down, then up. Each carries the present time, so two clicks in a row fall
    // within the double-click time.
    const auto click = [&] {
        const auto send = [&] (juce::ModifierKeys buttons) {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        };
        send ({});
        send (juce::ModifierKeys::leftButtonModifier);
        send ({});
    };

    // The first click starts the install and turns the button into "Cancel"; the second then lands
    // on that new button. It must count as the rest of a double-click and not as a wish to cancel.
    click();
    click();
    testsupport::pump (300);

    EXPECT_EQ (button.getButtonText(), "Cancel");
    EXPECT_EQ (view->products[0].busyText, "Downloading...") << "the second click of a double-click cancelled the install";
    EXPECT_EQ (view->statusText, "Downloading Synth...");

    // Once the double-click time has passed, a click is a cancel.
    testsupport::pump (juce::MouseEvent::getDoubleClickTimeout() + 100);
    click();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == "Synth: Cancelled."; }, 5000));
    EXPECT_EQ (button.getButtonText(), "Install");
}

TEST_F (InstallFlow, OnceTheInstallerRunsTheCardOnlySaysSoAndACancelIsNotTaken)
{
    // The one-second sleep before the usual script keeps the installing stage up long enough to
    // look at the button and to try a cancel.
    writeZip (store.folder.getChildFile ("Synth.zip"), { { "pkg/install.sh", "sleep 1\n" + pluginScript().toStdString() },
                                                         { "pkg/Synth.vst3/Contents/x86_64-linux/Synth.so", "build 2" } });
    openView ({ product ("synth", "Synth", "1.0", store.url ("/packages/Synth.zip")) });

    view->install (0);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products[0].busyText == "Installing..."; }, 10000));

    auto& button = view->cards[0]->installButton;
    EXPECT_EQ (button.getButtonText(), "Installing...");
    EXPECT_FALSE (button.isEnabled());

    // Called directly because the button is disabled: the refusal must come from the view itself,
    // not just from a button that cannot be pressed.
    view->cancelInstall (0);
    EXPECT_EQ (view->products[0].busyText, "Installing...");

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! view->progressBar.isVisible(); }, 10000));
    EXPECT_EQ (view->statusText, "Synth 1.0" + installedSuffix);
    EXPECT_TRUE (vst3.getChildFile ("Synth.vst3").isDirectory());
}

TEST_F (InstallFlow, ClosingTheWindowWhileTheStoreNeverAnswersEndsWithinTwoSeconds)
{
    installtest::SilentServer silent;
    // Replaces the address set in SetUp, and has to come before the view is built. openView is not
    // used because it waits for a catalogue, and this server never sends one.
    home.pointStoreAt (silent.url (""));
    view = std::make_unique<quiapp::AppView>();
    testsupport::pump (300);

    const auto started = juce::Time::getMillisecondCounter();
    view.reset();

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
}

TEST_F (InstallFlow, AFailedUpdateLeavesThePreviousBundleUntouched)
{
    // Each installer first says so if it can see the user's bundle: it must find an empty home.
    const juce::String look = "[ -e \"$HOME/.vst3/Synth.vst3\" ] && echo 'saw the installed bundle'\nmkdir -p \"$HOME/.vst3\"\n";
    // Leaves a bundle with a single file in it, like an update that broke off while copying. If it
    // reached the real folder, the comparison of the trees would show half.so and the missing
    // build files.
    const juce::String half = "rm -rf \"$HOME/.vst3/Synth.vst3\"\n"
                              "mkdir -p \"$HOME/.vst3/Synth.vst3/Contents\"\n"
                              "echo half > \"$HOME/.vst3/Synth.vst3/Contents/half.so\"\n";

    // The expected texts also cover the look at the start of each script. In half.sh the report
    // must be exactly "copy failed", so a visible bundle would add its own line and fail the row.
    const std::tuple<const char*, juce::String, juce::String> cases[] = {
        { "half.sh", half + "echo 'copy failed'\nexit 1\n", "Synth: The installer failed:\ncopy failed" },
        { "nothing.sh", "rm -rf \"$HOME/.vst3/Synth.vst3\"\nexit 0\n", "Synth: The installer finished, but no Synth.vst3 arrived in ~/.vst3." },
        // A copy for all users does not stand in for the user's own bundle, and is no place to write.
        { "system.sh", "rm -rf \"$HOME/.vst3/Synth.vst3\"\nmkdir -p \"$HOME/system-vst3/Synth.vst3\"\nexit 0\n",
          "Synth: The installer wrote outside the plug-in folders (~/system-vst3/Synth.vst3/); nothing was installed." },
        { "dangling.sh", "ln -s /nonexistent \"$HOME/.vst3/Synth.vst3\"\necho 'no space'\nexit 1\n", "Synth: The installer failed:\nno space" },
        // Done, but named differently: nothing of it is committed.
        { "renamed.sh", "mkdir -p \"$HOME/.vst3/Synth One.vst3\"\nexit 0\n",
          "Synth: The installer finished, but no Synth.vst3 arrived in ~/.vst3 (it left: Synth One.vst3)" },
    };

    juce::Array<juce::var> items;

    for (const auto& [package, script, status] : cases)
    {
        writeFile (store.folder.getChildFile (package), look + script);
        items.add (product ("synth", "Synth", "2.0", store.url (juce::String ("/packages/") + package)));
    }

    const auto bundle = vst3.getChildFile ("Synth.vst3");
    const auto elsewhere = home.home().getChildFile ("elsewhere/Synth.vst3");
    // This tree lies outside ~/.vst3 and is only ever reached through a link. Its state is
    // recorded once, because no row may change it.
    writeBundle (elsewhere, "1.0 linked");
    const auto linkedTree = testsupport::treeOf (elsewhere);

    writeFile (installed.getChildFile ("synth.txt"), "1.0");
    openView (items);

    // A bundle, a link to one, and a link to one on a drive that is not mounted now.
    const juce::File targets[] = { {}, elsewhere, home.home().getChildFile ("unmounted/Synth.vst3") };

    // Every script runs against every kind of installed bundle, three times five installs. An
    // empty target stands for a real bundle instead of a link.
    for (const auto& target : targets)
    {
        for (int i = 0; i < items.size(); ++i)
        {
            const auto& [package, script, status] = cases[i];
            SCOPED_TRACE ((target == juce::File() ? "a bundle" : "a link to " + target.getFullPathName()) + ", " + package);

            // Links must not be followed here: the folder is cleared between rows, and following
            // the link would delete the bundle elsewhere that the checks rely on.
            vst3.deleteRecursively (false);

            if (target != juce::File())
                makeLink (bundle, target);
            else
                writeBundle (bundle, "1.0");

            const auto before = testsupport::treeOf (vst3);
            bool touched = false;

            // The tree is compared at each look as well as at the end, so a bundle that was moved
            // away and put back in time for the final check is still noticed.
            EXPECT_EQ (installAndWait (i, [&] { touched = touched || testsupport::treeOf (vst3) != before; }), status);
            EXPECT_FALSE (touched) << "the installed bundle changed while the installer ran";
            EXPECT_TRUE (view->statusIsError);
            EXPECT_EQ (testsupport::treeOf (vst3), before);
            EXPECT_EQ (testsupport::treeOf (elsewhere), linkedTree);
            EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.0");
            EXPECT_TRUE (leftInDownloads().isEmpty());
            EXPECT_TRUE (leftInStaging().isEmpty());
            EXPECT_FALSE (home.home().getChildFile ("system-vst3").exists());
        }
    }
}

TEST_F (InstallFlow, ASuccessfulUpdateLeavesNoKeptCopyAndDeletesNothingALinkLeadsTo)
{
    bigPluginZip ("Synth", 1000);

    // Reached from the old bundle through a link inside it, and a whole bundle reached through a link.
    const auto presets = home.home().getChildFile ("presets");
    writeFile (presets.getChildFile ("Warm.preset"), "warm");
    const auto elsewhere = home.home().getChildFile ("elsewhere/Synth.vst3");
    writeBundle (elsewhere, "1.0 linked");
    // Recorded before the first install. Replacing the old bundle means deleting it, and a
    // deletion that followed either link would show up as a difference from these trees.
    const auto presetsTree = testsupport::treeOf (presets), linkedTree = testsupport::treeOf (elsewhere);

    const auto bundle = vst3.getChildFile ("Synth.vst3");
    openView ({ product ("synth", "Synth", "2.0", store.url ("/packages/Synth.zip")) });

    for (const bool linked : { false, true })
    {
        SCOPED_TRACE (linked ? "a linked bundle" : "a bundle with a linked folder inside");
        vst3.deleteRecursively (false);
        writeFile (installed.getChildFile ("synth.txt"), "1.0");

        if (linked)
        {
            makeLink (bundle, elsewhere);
        }
        else
        {
            writeBundle (bundle, "1.0");
            makeLink (bundle.getChildFile ("Contents/Presets"), presets);
        }

        EXPECT_EQ (installAndWait (0), "Synth 2.0" + installedSuffix);
        EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Synth.so").existsAsFile());
        // In the linked row the file is gone here but still present in the tree elsewhere. So the
        // link itself was replaced by a real bundle, and nothing was written through it.
        EXPECT_FALSE (bundle.getChildFile ("Contents/moduleinfo.json").exists()) << "a file of the old build stayed";
        EXPECT_EQ (hiddenIn (vst3), juce::StringArray());
        EXPECT_EQ (testsupport::treeOf (presets), presetsTree);
        EXPECT_EQ (testsupport::treeOf (elsewhere), linkedTree);
        EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "2.0");
    }
}

TEST_F (InstallFlow, NothingIsKeptForAFirstInstallASystemBundleAFailedDownloadOrAnUnsafeName)
{
    // The installer lists both folders a kept copy could land in, then fails.
    writeFile (store.folder.getChildFile ("fail.sh"), "ls -A \"$HOME\" \"$HOME/.vst3\" > \"$HOME/seen\" 2>&1\n"
                                                      "echo 'copy failed'\nexit 1\n");
    const auto failing = store.url ("/packages/fail.sh");

    // A name that climbs out of ~/.vst3 when both its own folder and the kept copy's exist.
    vst3.getChildFile ("a").createDirectory();
    vst3.getChildFile (".a").createDirectory();
    writeBundle (home.home().getChildFile ("Victim.vst3"), "1.0");

    writeBundle (systemFolder.getChildFile ("System.vst3"), "1.0");
    writeBundle (vst3.getChildFile ("Synth.vst3"), "1.0");

    struct Case
    {
        juce::var item;
        juce::File bundle;
        juce::String status;
    };

    // Each row names the bundle that must stay as it is. For First there is none, so the two
    // snapshots also agree that no bundle was created.
    const Case cases[] = {
        { product ("first", "First", "2.0", failing), vst3.getChildFile ("First.vst3"), "First: The installer failed:\ncopy failed" },
        { product ("system", "System", "2.0", failing), systemFolder.getChildFile ("System.vst3"), "System: The installer failed:\ncopy failed" },
        { product ("synth", "Synth", "2.0", store.url ("/packages/Gone.zip")), vst3.getChildFile ("Synth.vst3"), "Synth: Download failed (404)." },
        { product ("victim", "a/../../Victim", "2.0", failing), home.home().getChildFile ("Victim.vst3"), "a/../../Victim: The installer failed:\ncopy failed" },
    };

    juce::Array<juce::var> items;

    for (const auto& c : cases)
    {
        items.add (c.item);

        // First is the one product without a record, so the last check can show that a failed
        // first install does not create one.
        if (c.item["id"] != juce::var ("first"))
            writeFile (installed.getChildFile (c.item["id"].toString() + ".txt"), "1.0");
    }

    openView (items);

    for (int i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (cases[i].status);
        const auto before = testsupport::treeOf (cases[i].bundle);
        home.home().getChildFile ("seen").deleteFile();

        EXPECT_EQ (installAndWait (i), cases[i].status);
        EXPECT_EQ (testsupport::treeOf (cases[i].bundle), before);
        EXPECT_FALSE (home.home().getChildFile ("seen").loadFileAsString().contains (".previous"));
        // The only hidden entry allowed is the ".a" folder made above for the climbing name;
        // anything else in the list would be a kept copy.
        EXPECT_EQ (hiddenIn (vst3), juce::StringArray (".a"));
        EXPECT_EQ (hiddenIn (systemFolder), juce::StringArray());
        // The place such a name would lead to: ".a/../../Victim.vst3.previous" under ~/.vst3 goes
        // up two levels from .a and ends in the home itself.
        EXPECT_FALSE (home.home().getChildFile ("Victim.vst3.previous").exists());
    }

    EXPECT_FALSE (installed.getChildFile ("first.txt").exists());
}

TEST_F (InstallFlow, ClosingTheWindowDuringAnUpdateLeavesThePreviousBundleAndNoStaging)
{
    // The script writes the half-made bundle first and its start marker afterwards, so once the
    // marker is seen, half.so is there to be checked.
    writeFile (store.folder.getChildFile ("sleepy.sh"), "mkdir -p \"$HOME/.vst3/Synth.vst3/Contents\"\n"
                                                        "echo half > \"$HOME/.vst3/Synth.vst3/Contents/half.so\"\n"
                                                        "mkdir -p \"$HOME/.cache\" && echo $$ > \"$HOME/.cache/installer-started\"\n"
                                                        "sleep 30\n");
    const auto bundle = vst3.getChildFile ("Synth.vst3");
    writeBundle (bundle, "1.0");
    const auto before = testsupport::treeOf (vst3);
    writeFile (installed.getChildFile ("synth.txt"), "1.0");

    openView ({ product ("synth", "Synth", "2.0", store.url ("/packages/sleepy.sh")) });
    view->install (0);
    // Waits for a number above zero and not just for the file, which exists for a moment before
    // anything has been written to it.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return staged (".cache/installer-started").loadFileAsString().getIntValue() > 0; }, 10000));

    // Mid-update: the half-made bundle is in the staging home; the installed one is as it was.
    EXPECT_TRUE (staged (".vst3/Synth.vst3/Contents/half.so").existsAsFile());
    EXPECT_EQ (testsupport::treeOf (vst3), before);

    view.reset();

    EXPECT_EQ (testsupport::treeOf (vst3), before);
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.0");
    EXPECT_TRUE (leftInDownloads().isEmpty());
    EXPECT_TRUE (leftInStaging().isEmpty());
    // Closing the window must not leave a journal record either, since a record is what a later
    // start would act on.
    EXPECT_TRUE (quiapp::readRecords().isEmpty());
    testsupport::pump (100);
}

TEST_F (InstallFlow, HiddenCopiesThatNoRecordNamesAreNeverTouchedAtStartOrBeforeAnInstall)
{
    // What looks like a run killed mid-update, but the journal has no record of it: another
    // tool's backup beside the user's bundle, a linked one, and names that are not plain ("..",
    // ".", "", "~Synth"). Paths by text: getChildFile reads a leading "~" as a home.
    writeBundle (vst3.getChildFile (".Synth.vst3.previous"), "1.0");
    writeFile (vst3.getChildFile ("Synth.vst3/Contents/half.so"), "half");

    const auto elsewhere = home.home().getChildFile ("elsewhere/Linked.vst3");
    const auto outside = home.home().getChildFile ("outside");
    writeBundle (elsewhere, "1.0 linked");
    writeFile (outside.getChildFile ("keep.txt"), "keep");
    makeLink (vst3.getChildFile (".Linked.vst3.previous"), elsewhere);
    makeLink (vst3.getChildFile ("Linked.vst3"), outside);

    // The names come in pairs, a kept copy being a dot, the name and ".vst3.previous". For ".."
    // that gives "....vst3.previous" beside "...vst3"; for "." it is "...vst3.previous" beside
    // "..vst3"; for an empty name "..vst3.previous" beside ".vst3"; and "~Synth" makes the last
    // pair.
    const juce::StringArray odd { "....vst3.previous", "...vst3", "...vst3.previous", "..vst3",
                                  "..vst3.previous", ".vst3", ".~Synth.vst3.previous", "~Synth.vst3" };

    for (const auto& name : odd)
        writeBundle (juce::File (vst3.getFullPathName() + "/" + name), name);

    const auto before = testsupport::treeOf (vst3), elsewhereTree = testsupport::treeOf (elsewhere),
               outsideTree = testsupport::treeOf (outside);

    writeFile (installed.getChildFile ("synth.txt"), "1.0");
    openView ({ product ("synth", "Synth", "2.0", store.url ("/packages/Gone.zip")) });
    // Work done at start-up has to be over before the trees are compared, or the check could pass
    // simply because it came too early.
    testsupport::settle (*view);
    EXPECT_EQ (testsupport::treeOf (vst3), before);

    // The package does not exist, so this install fails before it has anything to put in place.
    // Any change to the folders would come from the preparation for it.
    EXPECT_EQ (installAndWait (0), "Synth: Download failed (404).");
    EXPECT_EQ (testsupport::treeOf (vst3), before);
    EXPECT_EQ (testsupport::treeOf (elsewhere), elsewhereTree);
    EXPECT_EQ (testsupport::treeOf (outside), outsideTree);
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.0");
}

TEST_F (InstallFlow, ACommitThatFailsPartWayPutsEveryEntryBackAndTheNextOneGoesThrough)
{
    // Version 2 of a VST3 and a CLAP build; the CLAP folder cannot take a new entry for now.
    const auto payload = pluginScript() + "mkdir -p \"$HOME/.clap\" && cp \"$here/Synth.clap\" \"$HOME/.clap/\"\n";
    // One package with two formats, so the commit has two entries to move and can fail on one of
    // them after handling the other.
    writeZip (store.folder.getChildFile ("Synth.zip"), { { "pkg/install.sh", payload.toStdString() },
                                                         { "pkg/Synth.vst3/Contents/x86_64-linux/Synth.so", "build 2" },
                                                         { "pkg/Synth.clap", "clap 2" } });
    writeBundle (vst3.getChildFile ("Synth.vst3"), "1.0");
    const auto clap = home.home().getChildFile (".clap");
    writeFile (clap.getChildFile ("Synth.clap"), "clap 1");
    writeFile (installed.getChildFile ("synth.txt"), "1.0");
    const auto before = testsupport::treeOf (vst3), clapBefore = testsupport::treeOf (clap);
    openView ({ product ("synth", "Synth", "2.0", store.url ("/packages/Synth.zip")) });

    {
        // Lasts for this block only. When it ends, the hold on the CLAP file is gone, and the same
        // install is tried again in the same window.
        const installtest::Undeletable stuck (clap.getChildFile ("Synth.clap"));
        ASSERT_TRUE (stuck.isSet());

        const auto status = installAndWait (0);
        EXPECT_TRUE (status.startsWith ("Synth: Could not ")) << status;
        // Two endings are accepted, because the message depends on the step at which the commit
        // failed. The checks that follow hold for both.
        EXPECT_TRUE (status.endsWith ("nothing was installed.") || status.endsWith ("in place in " + clap.getFullPathName() + ".")) << status;
        // The VST3 entry has no obstacle of its own, so it may already have been swapped when the
        // CLAP entry failed. It has to be back at build 1.0, since a mix of versions would not
        // match the tree taken before.
        EXPECT_EQ (testsupport::treeOf (vst3), before);
        EXPECT_EQ (testsupport::treeOf (clap), clapBefore);
        EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.0");
        EXPECT_TRUE (quiapp::readRecords().isEmpty());
        EXPECT_TRUE (leftInStaging().isEmpty());
    }

    EXPECT_EQ (installAndWait (0), "Synth 2.0" + installedSuffix);
    EXPECT_EQ (vst3.getChildFile ("Synth.vst3/Contents/x86_64-linux/Synth.so").loadFileAsString(), "build 2");
    EXPECT_EQ (clap.getChildFile ("Synth.clap").loadFileAsString(), "clap 2");
    EXPECT_EQ (hiddenIn (vst3), juce::StringArray());
    EXPECT_EQ (hiddenIn (clap), juce::StringArray());
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "2.0");
}

TEST_F (InstallFlow, AFailureHasOneStatusLineARedLineOnItsCardAndItsWholeReportInDetails)
{
    // One line goes to the normal output and one to the error output; the report must hold both,
    // in the order they were written.
    writeFile (store.folder.getChildFile ("Fail.sh"), "echo 'copying Synth.vst3'\necho 'cp: no space left on device' >&2\nexit 1\n");
    // The second card's download is slow, so its cancel below always comes before it could end.
    bigPluginZip ("Slow", 3000000);
    openView ({ product ("synth", "Synth", "2.0", store.url ("/packages/Fail.sh")), product ("slow", "Slow", "1.0", store.url ("/slow/Slow.zip")) });
    const juce::String report = "Synth: The installer failed:\ncopying Synth.vst3\ncp: no space left on device";
    // Draws the card and counts reddish pixels in a strip 18 pixels high that starts 66 pixels
    // down, with 20 pixels left out on each side. On a card 300 pixels wide that covers 20 to 280,
    // so red elsewhere on the card does not count.
    const auto redIn = [this] (int card) {
        const auto image = testsupport::render (*view->cards[card]);
        return testsupport::countPixelsNear (image, { 20, 66, image.getWidth() - 40, 18 }, quiapp::col::red, 40);
    };

    EXPECT_EQ (redIn (0), 0);
    EXPECT_EQ (installAndWait (0), report);
    // The status is the report's first line without its closing colon, which still leaves it a
    // beginning of the report.
    EXPECT_EQ (view->statusText, "Synth: The installer failed");
    EXPECT_TRUE (view->statusIsError);
    EXPECT_TRUE (view->detailsButton.isVisible());
    EXPECT_GT (redIn (0), 20) << "no red line under the version";
    EXPECT_EQ (redIn (1), 0);

    // The status line's "Details..." opens the whole report, read-only, to select and copy.
    view->detailsButton.triggerClick();
    // A triggered click is delivered as a message and not at once, so the loop has to run before
    // its effect can be seen.
    testsupport::pump (20);
    auto& sheet = view->sheet;
    ASSERT_TRUE (sheet.isVisible());
    ASSERT_NE (sheet.details, nullptr);
    EXPECT_EQ (sheet.details->getText(), report);
    EXPECT_TRUE (sheet.details->isReadOnly());
    EXPECT_TRUE (sheet.details->isMultiLine());
    EXPECT_EQ (sheet.buttons[0]->getButtonText(), "Copy");
    // The clipboard gets another text first. Otherwise the report could already be there from
    // elsewhere, and the comparison would say nothing about the button.
    juce::SystemClipboard::copyTextToClipboard ("something else");
    sheet.buttons[0]->triggerClick();
    testsupport::pump (20);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), report);
    EXPECT_TRUE (sheet.isVisible());
    sheet.dismiss();
    EXPECT_FALSE (sheet.isVisible());

    // The card's menu leads to the same report while the red line shows.
    quiapp::productMenuChosen (view.get(), "synth", 6);
    ASSERT_TRUE (sheet.isVisible() && sheet.details != nullptr);
    EXPECT_EQ (sheet.details->getText(), report);
    sheet.dismiss();

    // The next try takes the red line away at once; so does a new catalogue.
    view->install (0);
    // Read before any pumping: the old error has to go as part of starting the install, not when
    // the new try reports something.
    EXPECT_TRUE (view->products[0].lastError.isEmpty());
    EXPECT_EQ (redIn (0), 0);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! view->progressBar.isVisible(); }, 20000));
    EXPECT_GT (redIn (0), 20);
    view->reloadCatalogue();
    testsupport::settle (*view);
    EXPECT_TRUE (view->products[0].lastError.isEmpty());
    EXPECT_EQ (redIn (0), 0);

    // A cancel is no failure: no red line.
    view->install (1);
    // Follows the start with nothing pumped in between, so the cancel may arrive before the job
    // has begun.
    view->cancelInstall (1);
    testsupport::settle (*view);
    EXPECT_TRUE (view->products[1].lastError.isEmpty());
}

TEST_F (InstallFlow, WhileAnyInstallRunsTheStatusLineNamesItAndTheBarStays)
{
    bigPluginZip ("Synth", 3000000);
    openView ({ product ("gone", "Gone", "1.0", store.url ("/packages/Gone.zip")), product ("synth", "Synth", "1.2.0", store.url ("/slow/Synth.zip")) });

    // Two installs are queued, and the first fails quickly because its package does not exist. The
    // bar and the status line then have to pass to the second without a gap.
    view->install (0);
    view->install (1);
    EXPECT_EQ (view->products[1].busyText, "Waiting...");

    // The first fails; its red error gives way as the second starts, and the bar stays for it.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products[0].lastError.isNotEmpty(); }, 10000));
    EXPECT_TRUE (view->progressBar.isVisible()) << "the end of one install hid the bar of the next";
    // How far it is, in bytes of the whole package.
    const auto total = quiapp::downloadedText (0, store.folder.getChildFile ("Synth.zip").getSize()).fromFirstOccurrenceOf (" of ", true, false);
    // For a package of 3000000 bytes the text for zero bytes is "0.0 of 3.0 MB", and cutting from
    // " of " leaves the ending " of 3.0 MB". The wait also rules out "0.0 of", so it ends only
    // once the number of bytes has really moved.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->statusText.startsWith ("Downloading Synth - ") && view->statusText.endsWith (total)
                                                      && ! view->statusText.startsWith ("Downloading Synth - 0.0 of"); },
                                         10000))
        << view->statusText;
    // Only the number between the dash and " of " is looked at; it must be digits and a point, so
    // the unit is given once, after the total.
    EXPECT_TRUE (view->statusText.fromFirstOccurrenceOf (" - ", false, false).upToFirstOccurrenceOf (" of ", false, false).containsOnly ("0123456789."))
        << view->statusText;
    EXPECT_FALSE (view->statusIsError);
    EXPECT_FALSE (view->detailsButton.isVisible());
    EXPECT_TRUE (view->progressBar.isVisible());
    EXPECT_TRUE (view->products[1].busyText.startsWith ("Downloading "));

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! view->progressBar.isVisible(); }, 30000));
    EXPECT_EQ (view->statusText, "Synth 1.2.0" + installedSuffix);
}

TEST_F (InstallFlow, APlugInThatCannotRunHereIsRefusedBeforeAnythingMoves)
{
    const auto& elf = installtest::elfFixtures();
    // The fixtures are empty when they could not be built. The test stops here then, as an empty
    // file in a package would lead to other messages than the ones expected below.
    ASSERT_FALSE (elf.runsHere.empty() || elf.otherProcessor.empty() || elf.needsGlibc.empty() || elf.needsCxx.empty())
        << "the fixtures need cc and c++";

    // Committed with the bundle when the installer ran and succeeded, in the maker's data folder.
    const auto marker = home.home().getChildFile (".local/share/Quillane Audio/script-ran");
    const auto script = "mkdir -p \"$HOME/.local/share/Quillane Audio\" && touch \"$HOME/.local/share/Quillane Audio/script-ran\"\n"
                        + pluginScript().toStdString();
    const juce::String here = "Synth.vst3/Contents/x86_64-linux/Synth.so", other = "Synth.vst3/Contents/aarch64-linux/Synth.so";
    const auto& system = quiapp::thisSystem();
    juce::String cxx = "GLIBCXX_3.4";

    // Finds the newest GLIBCXX_3.4.x this system offers, to put into the expected message. The
    // last part is compared as a number: GLIBCXX_3.4.30 beats GLIBCXX_3.4.9 because 30 is more
    // than 9, while a comparison as text would pick the 9.
    for (const auto& v : system.cxxVersions)
        if (v.startsWith ("GLIBCXX_3.4.") && v.getTrailingIntValue() > cxx.getTrailingIntValue())
            cxx = v;

    struct Case
    {
        const char* package;
        std::vector<installtest::ZipItem> files;
        juce::String status;
    };

    // The first two are for this processor but ask for library versions far above what the system
    // has, and the message names both sides. The third has no build for this processor at all.
    const Case cases[] = {
        { "NeedsC.zip", { { here, elf.needsGlibc } }, "Synth: This plug-in needs a newer system (GNU C library 9.99; this computer has " + system.glibcVersion + ")." },
        { "NeedsCxx.zip", { { here, elf.needsCxx } }, "Synth: This plug-in needs a newer system (C++ library GLIBCXX_9.9.99; this computer has " + cxx + ")." },
        { "Other.zip", { { other, elf.otherProcessor } }, "Synth: This plug-in has no build for this computer (" + system.machineName + ")." },
    };

    juce::Array<juce::var> items;

    for (const auto& c : cases)
    {
        auto files = c.files;
        files.push_back ({ "install.sh", script });
        writeZip (store.folder.getChildFile (c.package), files);
        // Each its own product, so that each card shows its own outcome.
        writeFile (installed.getChildFile ("synth" + juce::String (items.size()) + ".txt"), "1.0");
        // The size is read before the entry is added, so the ids are synth0, synth1 and synth2 and
        // match the row index used in the loop below.
        items.add (product ("synth" + juce::String (items.size()), "Synth", "2.0", store.url (juce::String ("/packages/") + c.package)));
    }

    writeZip (store.folder.getChildFile ("Both.zip"), { { "install.sh", script }, { here, elf.runsHere }, { other, elf.otherProcessor } });
    items.add (product ("synth", "Synth", "2.0", store.url ("/packages/Both.zip")));
    writeFile (installed.getChildFile ("synth.txt"), "1.0");

    const auto bundle = vst3.getChildFile ("Synth.vst3");
    writeBundle (bundle, "1.0");
    const auto before = testsupport::treeOf (bundle);
    openView (items);

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].package);

        EXPECT_EQ (installAndWait (i), cases[i].status);
        EXPECT_TRUE (view->statusIsError);
        // The script would have made this file, and a successful install would have brought it
        // over, so its absence shows that nothing of the package was put in place.
        EXPECT_FALSE (marker.exists());
        EXPECT_EQ (testsupport::treeOf (bundle), before);
        EXPECT_EQ (hiddenIn (vst3), juce::StringArray());
        EXPECT_EQ (installed.getChildFile ("synth" + juce::String (i) + ".txt").loadFileAsString(), "1.0");
        // The card still offers the update, as the record says 1.0 and the catalogue 2.0.
        EXPECT_EQ (view->cards[i]->installButton.getButtonText(), "Update to 2.0");
        EXPECT_TRUE (leftInDownloads().isEmpty()) << leftInDownloads()[0].getFullPathName();
    }

    // Builds for this processor and another: the usual install.
    EXPECT_EQ (installAndWait (items.size() - 1), "Synth 2.0" + installedSuffix);
    EXPECT_TRUE (marker.exists());
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "2.0");
    // The installed file must have the size of the build that runs here, which shows that its
    // contents came from the package and are not the old bundle's.
    EXPECT_EQ (vst3.getChildFile (here).getSize(), (juce::int64) elf.runsHere.size());
}

TEST_F (InstallFlow, WhatAnInstallerLeavesIsCommittedAndRecordedOnlyWhenItStaysInThePlugInFolders)
{
    // Version 1 everywhere, so that a refused install shows whether anything of it moved.
    writeBundle (vst3.getChildFile ("Synth.vst3"), "1.0");
    writeFile (home.home().getChildFile (".clap/Synth.clap"), "clap 1.0");
    writeFile (installed.getChildFile ("synth.txt"), "1.0");
    const auto userFiles = { ".bashrc", ".config/autostart/x.desktop", ".local/bin/x" };

    for (const auto& f : userFiles)
        writeFile (home.home().getChildFile (f), "the user's");

    // The scripts are pieces that the rows join: the VST3 alone, then with the other formats, then
    // with writes into the user's own files. The last one also installs everything correctly, so
    // it is refused for the extra files alone.
    const juce::String vst3Only = "mkdir -p \"$HOME/.vst3/Synth.vst3/Contents/x86_64-linux\"\n"
                                  "echo 'vst3 2.0' > \"$HOME/.vst3/Synth.vst3/Contents/x86_64-linux/Synth.so\"\n";
    const juce::String others = "mkdir -p \"$HOME/.clap\" \"$HOME/.lv2/Synth.lv2\"\n"
                                "echo 'clap 2.0' > \"$HOME/.clap/Synth.clap\"\n"
                                "echo 'lv2 2.0' > \"$HOME/.lv2/Synth.lv2/manifest.ttl\"\n";
    const juce::String intoTheHome = "mkdir -p \"$HOME/.config/autostart\" \"$HOME/.local/bin\"\n"
                                     "echo evil >> \"$HOME/.bashrc\"\n"
                                     "echo evil > \"$HOME/.config/autostart/x.desktop\"\n"
                                     "echo evil > \"$HOME/.local/bin/x\"\n";

    struct Case
    {
        const char* package;
        juce::String script, status;
        juce::StringArray files; // relative to the home, as the file list names them
    };

    // An empty file list marks a row that must be refused. The others give their entries in the
    // order the recorded list should have them.
    const Case cases[] = {
        { "vst3.sh", vst3Only, "Synth 2.0" + installedSuffix, { ".vst3/Synth.vst3" } },
        { "formats.sh", vst3Only + others, "Synth 2.0" + installedSuffix, { ".vst3/Synth.vst3", ".clap/Synth.clap", ".lv2/Synth.lv2" } },
        { "home.sh", vst3Only + others + intoTheHome, "Synth: The installer wrote outside the plug-in folders (~/.bashrc, ~/.config/autostart/x.desktop, ~/.local/bin/x); nothing was installed.", {} },
    };

    juce::Array<juce::var> items;

    for (const auto& c : cases)
    {
        writeFile (store.folder.getChildFile (c.package), c.script);
        items.add (product ("synth", "Synth", "2.0", store.url (juce::String ("/packages/") + c.package)));
    }

    openView (items);

    // Runs from the last row to the first. The refused one comes first, while no install has
    // succeeded yet, so its check that ~/.lv2 does not exist cannot be upset by an earlier row.
    for (int i = (int) std::size (cases); --i >= 0;)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.package);
        const auto before = testsupport::treeOf (vst3), clapBefore = testsupport::treeOf (home.home().getChildFile (".clap"));

        EXPECT_EQ (installAndWait (i), c.status);
        EXPECT_TRUE (leftInStaging().isEmpty());

        for (const auto& f : userFiles)
            EXPECT_EQ (home.home().getChildFile (f).loadFileAsString(), "the user's") << f;

        if (c.files.isEmpty())
        {
            // One stray file is enough to hold back the whole package: the plug-in folders must
            // match their earlier state, although the script wrote complete bundles for them too.
            EXPECT_EQ (testsupport::treeOf (vst3), before);
            EXPECT_EQ (testsupport::treeOf (home.home().getChildFile (".clap")), clapBefore);
            EXPECT_FALSE (home.home().getChildFile (".lv2").exists());
            EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.0");
            continue;
        }

        juce::Array<quiapp::StagedEntry> listed;
        // The list written at the commit is what uninstall works from, so it is compared name by
        // name, with the plug-in folder in front.
        ASSERT_TRUE (quiapp::readInstalledFiles ("synth", listed));
        juce::StringArray names;

        for (const auto& e : listed)
            names.add (e.area + "/" + e.name);

        EXPECT_EQ (names, c.files);
        EXPECT_EQ (vst3.getChildFile ("Synth.vst3/Contents/x86_64-linux/Synth.so").loadFileAsString().trim(), "vst3 2.0");
        EXPECT_EQ (hiddenIn (vst3), juce::StringArray());
        EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "2.0");

        // Uninstall removes exactly what the list names.
        EXPECT_EQ (quiapp::uninstallPlugin ("Synth", "synth", home.home(), systemFolder), "");

        for (const auto& f : c.files)
            EXPECT_FALSE (home.home().getChildFile (f).exists()) << f;

        EXPECT_FALSE (installed.getChildFile ("synth.files").exists());

        // Version 1 again for the next row.
        writeBundle (vst3.getChildFile ("Synth.vst3"), "1.0");
        writeFile (home.home().getChildFile (".clap/Synth.clap"), "clap 1.0");
        writeFile (installed.getChildFile ("synth.txt"), "1.0");
    }
}

TEST_F (InstallFlow, AnExceptionInAJobEndsItWithItsMessageInTheWindowAndTheCommandLine)
{
    bigPluginZip ("Synth", 1000);
    writeBundle (vst3.getChildFile ("Synth.vst3"), "1.0");
    writeFile (installed.getChildFile ("synth.txt"), "1.0");
    const auto before = testsupport::treeOf (vst3);
    // This text is expected both in the window, after the product's name, and on the command line,
    // after its id.
    const juce::String planted = "Something went wrong: planted fault";

    // Thrown while the package is unpacked, as a failed allocation would be.
    quiapp::setBeforeWritingForTests ([] { throw std::runtime_error ("planted fault"); });

    openView ({ product ("synth", "Synth", "2.0", store.url ("/packages/Synth.zip")) });
    EXPECT_EQ (installAndWait (0), "Synth: " + planted);
    EXPECT_TRUE (view->statusIsError);
    EXPECT_EQ (view->products[0].installStage, quiapp::ProductState::InstallStage::none);
    EXPECT_EQ (view->cards[0]->installButton.getButtonText(), "Update to 2.0");
    // A job that ends by an exception must still be counted out. If it were not, the view would go
    // on believing that an install is running.
    EXPECT_EQ (view->installsUnderWay, 0);

    // Any other job, plain or cancellable, that a fault leaves says so, and the queue goes on.
    view->runJob ([] { throw std::runtime_error ("planted in a job"); });
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == "Something went wrong: planted in a job"; }, 10000));
    // Uses the form that takes a name as well as a job. Running out of memory has a message of its
    // own instead of the exception's text.
    view->runJob ("named", [] { throw std::bad_alloc(); });
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return view->statusText == "Something went wrong: not enough memory."; }, 10000));
    EXPECT_TRUE (view->statusIsError);
    // The window is closed before the command runs, so the two do not work on the same home at the
    // same time.
    view.reset();

    // The command line's worker tells its end whatever leaves the job: the command reports and goes on.
    std::ostringstream out, err;
    quiapp::CommandContext context { out, err };
    context.systemPluginFolder = systemFolder;
    quiapp::CommandRequest request;
    request.verb = quiapp::CommandRequest::Verb::install;
    // The first id fails through the planted fault and the second is unknown. Both must be
    // reported, which shows that the command did not stop at the first.
    request.ids = { "synth", "missing" };

    EXPECT_EQ (quiapp::runCommand (request, context), quiapp::exitcode::failed);
    EXPECT_TRUE (juce::String (err.str()).contains ("synth: " + planted + "\n")) << err.str();
    EXPECT_TRUE (juce::String (err.str()).contains ("missing: no plug-in with this id")) << err.str();

    // The hook applies to the whole process, so it has to be taken out here, or it would throw in
    // later tests that unpack a package.
    quiapp::setBeforeWritingForTests (nullptr);

    // Nothing of either try is left, and the installed version stands.
    EXPECT_EQ (testsupport::treeOf (vst3), before);
    EXPECT_EQ (installed.getChildFile ("synth.txt").loadFileAsString(), "1.0");
    EXPECT_TRUE (leftInDownloads().isEmpty()) << leftInDownloads().getFirst().getFullPathName();
    EXPECT_TRUE (leftInStaging().isEmpty()) << leftInStaging().getFirst().getFullPathName();

    quiapp::SignalStop worker;
    // A thrown number carries no message, so a general text takes its place. An empty text is the
    // sign that the job ended normally.
    EXPECT_EQ (worker.run ([] { throw 42; }), "Something went wrong: an unknown error.");
    EXPECT_EQ (worker.run ([] {}), "");
}

TEST_F (InstallFlow, TheStartUpJobWaitsForThePlugInLockAndAClosingWindowEndsItsWait)
{
    // What a command mid-commit has: its old bundle renamed aside under a record, the new one not
    // yet in its place; and a kept download too old to resume.
    writeBundle (vst3.getChildFile ("Synth.vst3"), "1.0");
    // The new version lies complete in its staging home, as it would after an installer has
    // finished and before anything is moved.
    const auto staging = quiapp::createStagingHome();
    writeBundle (staging.getChildFile (".vst3/Synth.vst3"), "2.0");
    quiapp::InstallRecord record;
    record.id = "synth";
    record.name = "Synth";
    record.version = "2.0";
    record.staging = staging.getFileName();
    quiapp::CommitOptions options;
    // Picks the swap that first moves the old bundle away and then brings the new one in, because
    // it has a moment when neither is in place.
    options.method = quiapp::SwapMethod::twoRenames;
    // The step callback answers false at the point where the old bundle has been put aside, and
    // the commit stops there without tidying up, as if its process had ended. The two assertions
    // below confirm that it was abandoned and that the bundle is missing.
    options.step = [] (const juce::String& step) { return step != "aside Synth.vst3"; };
    ASSERT_TRUE (quiapp::commitStage (record, juce::Array<quiapp::StagedEntry> { quiapp::StagedEntry { ".vst3", "Synth.vst3" } }, staging, home.home(), options).abandoned);
    ASSERT_FALSE (vst3.getChildFile ("Synth.vst3").exists());

    const auto stale = downloads.getChildFile ("Old.zip.part");
    writeFile (stale, "old bytes");
    // The file's age is what makes it too old, so its date is set back eight days instead of
    // waiting.
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (8));

    // The command's lock.
    auto held = std::make_unique<quiapp::PluginLock>();
    ASSERT_TRUE (held->isHeld());

    // The closing window has to be tried first. Once the lock is released, the start-up job
    // repairs the folder, and there would be nothing left to wait for.
    for (const auto release : { false, true })
    {
        SCOPED_TRACE (release ? "the lock is released" : "the window closes first");
        view = std::make_unique<quiapp::AppView>();
        // Half a second is given for the start-up job to act wrongly. Without it the two checks
        // below would pass just because the job had not begun.
        testsupport::pump (500);

        // Nothing moves under the command while it holds the lock.
        EXPECT_FALSE (vst3.getChildFile ("Synth.vst3").exists());
        EXPECT_TRUE (stale.existsAsFile());

        if (! release)
        {
            const auto started = juce::Time::getMillisecondCounter();
            view.reset();
            EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
            continue;
        }

        // The view that is already open has to go on by itself: the test does nothing else after
        // giving up the lock.
        held.reset();
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return vst3.getChildFile ("Synth.vst3").exists() && ! stale.exists(); }, 10000));
        // The old build comes back, not the 2.0 in the staging home: an update that had not put
        // its new bundle in place is undone, not completed. Its staging home goes with it.
        EXPECT_EQ (vst3.getChildFile ("Synth.vst3/Contents/x86_64-linux/Synth.so").loadFileAsString(), "build 1.0");
        EXPECT_TRUE (leftInStaging().isEmpty());
    }
}

TEST_F (InstallFlow, WhereTheSandboxCannotRunTheWindowAsksFirstWithCancelAsTheDefault)
{
    bigPluginZip ("Synth", 1000);
    openView ({ product ("synth", "Synth", "1.2.0", store.url ("/packages/Synth.zip")) });
    const auto restricted = quiapp::sandboxStatusFrom (1, "bwrap: setting up uid map: Permission denied");
    // The view is given a fixed answer, so the question appears whether or not the sandbox works
    // on the machine that runs the test.
    view->sandboxCheck = [restricted] { return restricted; };

    // Goes through the windows on the desktop, since the alert is a window of its own and not a
    // child of the view. A null result means that none is open, which is also used to wait for it
    // to close.
    const auto openAlert = []() -> juce::AlertWindow* {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                return alert;

        return nullptr;
    };

    struct Case
    {
        const char* what;
        std::function<void (juce::AlertWindow&)> answer;
        bool installs;
    };

    const auto press = [] (int keyCode) {
        // keyPressed is called through the Component base, where it is public, so the key goes
        // straight to the alert without needing the keyboard focus.
        return [keyCode] (juce::AlertWindow& alert) { static_cast<juce::Component&> (alert).keyPressed (juce::KeyPress (keyCode)); };
    };

    const Case cases[] {
        { "Return", press (juce::KeyPress::returnKey), false },
        { "Escape", press (juce::KeyPress::escapeKey), false },
        { "the other button", [] (juce::AlertWindow& alert) {
             for (auto* child : alert.getChildren())
                 if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() != "Cancel")
                     button->triggerClick(); }, true },
    };

    // Nothing is cleaned up between the rows, so the one that installs has to be last. Before it,
    // both refusals are checked against a home that has no record and no bundle.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        view->install (0);

        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Install Synth without the sandbox?");
        EXPECT_TRUE (alert->getDescription().contains ("AppArmor")) << alert->getDescription(); // the title, then the message

        // Cancel first, where the focus starts, and the only button a key presses.
        juce::StringArray buttons;

        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                buttons.add (button->getButtonText());

        EXPECT_EQ (buttons, (juce::StringArray { "Cancel", "Install without sandbox" }));
        // install() returns while the question is still open, and an unanswered question must not
        // put the card into a waiting state.
        EXPECT_EQ (view->products[0].busyText, "") << "started before the answer";

        c.answer (*alert);
        // The alert has to be gone before the next row starts, or openAlert could find the old one
        // and take it for the new.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return openAlert() == nullptr; }, 3000));

        if (c.installs)
        {
            EXPECT_TRUE (testsupport::pumpUntil ([&] { return installed.getChildFile ("synth.txt").exists() && ! view->progressBar.isVisible(); }, 20000));
        }

        // One check serves both outcomes: the record and the bundle must exist after consent and
        // be absent after a refusal.
        EXPECT_EQ (installed.getChildFile ("synth.txt").exists(), c.installs);
        EXPECT_EQ (vst3.getChildFile ("Synth.vst3").exists(), c.installs);
    }
}
