/*
 * Starts the built program as a child process in a temporary home and checks its exit code, its
 * two output streams and the files it leaves. The fixture runs a local store: `offer` writes a
 * package and republishes the catalogue, `haveInstalled` fakes an earlier install, and `start` or
 * `run` launches the program. Tests about timing use installers that report through files in their
 * staging home, so a test can send a signal or start a second command at a known moment. Most of
 * them then compare bundles, version records, downloads and staging folders with what was there
 * before.
 */
#include "InstallTestSupport.h"
#include "ProgramSupport.h"
#include "TestSupport.h"
#include "app/AppView.h"
#include "app/ChildCommand.h"
#include "install/PluginLock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

// The real program's command line against a local store, in a temporary home, without a display.
namespace
{
using installtest::writeFile;
using Json = nlohmann::json;

// Reads the store's own install script from the source tree, so the tests run the same steps as
// the local store's packages. Tests put text before it to hold it up, or after it to make it hang
// or fail once the bundle has been copied.
std::string pluginScript()
{
    return juce::File (QUILLANE_SOURCE_DIR).getChildFile ("localstore/packages/plugin-install.sh").loadFileAsString().toStdString();
}

// Copies the bundle, then fails: a half-done update that must be undone.
const std::string failingScript = pluginScript() + "\necho 'no licence' >&2\nexit 1\n";

class CommandRun : public testing::Test
{
protected:
    // Must stay the first member: the store and the folders below are initialised from it in the
    // order of declaration, and they are destroyed before it.
    testsupport::TempHome home;
    installtest::PackageStore store { home.home().getChildFile ("store") };
    juce::File data = home.dataFolder();
    juce::File vst3 = home.home().getChildFile (".vst3");
    juce::File installed = data.getChildFile ("Installed");
    juce::File downloads = data.getChildFile ("Downloads");
    juce::File runtime = home.home().getChildFile ("runtime");
    // Not created here. It is handed to the window's view in place of the real system folder, so
    // plug-ins on the machine running the test do not count.
    juce::File systemFolder = home.home().getChildFile ("system-vst3");
    // Grows with each `offer` in a test, and the whole list is published again each time.
    juce::Array<juce::var> items;

    void SetUp() override
    {
        // The address has to be in place before any program starts, since each test launches its
        // programs against this home.
        home.pointStoreAt (store.server.baseUrl());
        runtime.createDirectory();
    }

    /** Offers a product whose package holds the script as install.sh and the bundle <name>.vst3 with
        "build.txt" holding the version (and padding bytes, for a download that takes a while). */
    void offer (const juce::String& id, const juce::String& name, const juce::String& version,
                const std::string& script = pluginScript(), const juce::String& route = "/packages/", size_t padding = 0)
    {
        // "Aurora Synth" with version "1.2.0" becomes "AuroraSynth-1.2.0.zip". A later test counts
        // the requests for exactly this path, so the pattern can't change on its own.
        const auto file = name.removeCharacters (" ") + "-" + version + ".zip";
        std::vector<installtest::ZipItem> entries { { "pkg/install.sh", script },
                                                    { "pkg/" + name + ".vst3/Contents/build.txt", version.toStdString() } };

        if (padding > 0)
        {
            juce::MemoryBlock bytes (padding);
            // Random bytes hardly compress, so the package stays about as large as the padding and
            // the download lasts. The fixed seed gives the same bytes in each run.
            juce::Random (3).fillBitsRandomly (bytes.getData(), bytes.getSize());
            entries.push_back ({ "pkg/" + name + ".vst3/Contents/padding.bin",
                                 std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()) });
        }

        installtest::writeZip (store.folder.getChildFile (file), entries);

        juce::DynamicObject::Ptr downloadsObject = new juce::DynamicObject();
        // The link goes through `route`, which lets a test choose how the server delivers the same
        // file: "/packages/" plainly, and "/slow/" or "/stall/" for a download that must still be
        // running when something happens to it.
        downloadsObject->setProperty ("linux", store.url (route + file));
        juce::DynamicObject::Ptr item = new juce::DynamicObject();
        item->setProperty ("id", id);
        item->setProperty ("name", name);
        item->setProperty ("version", version);
        item->setProperty ("downloads", juce::var (downloadsObject.get()));
        items.add (juce::var (item.get()));

        juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
        catalogue->setProperty ("products", juce::var (items));
        // Replaces the catalogue the server had. An id offered twice is listed twice, since items
        // are only appended.
        store.server.setCatalogue (juce::JSON::toString (juce::var (catalogue.get())).toStdString());
    }

    // What an earlier install left: the bundle and the recorded version.
    void haveInstalled (const juce::String& id, const juce::String& name, const juce::String& version) const
    {
        // Bundle and record get the same version here. An install that ends well must change both,
        // and one that fails or is stopped must change neither, so the tests look at the two
        // separately.
        writeFile (vst3.getChildFile (name + ".vst3/Contents/build.txt"), version);
        writeFile (installed.getChildFile (id + ".txt"), version);
    }

    // Gives an empty string when there is no record, so comparing with "" also checks that nothing
    // was recorded.
    juce::String recorded (const juce::String& id) const { return installed.getChildFile (id + ".txt").loadFileAsString(); }
    juce::String build (const juce::String& name) const { return vst3.getChildFile (name + ".vst3/Contents/build.txt").loadFileAsString(); }

    // Returns while the program is still running, so that a test can watch its output, send it a
    // signal or start another beside it. Without a display name the program gets an empty one.
    std::unique_ptr<testsupport::Program> start (const juce::StringArray& args, const juce::String& display = {})
    {
        return std::make_unique<testsupport::Program> (args, home.home(), runtime, display);
    }

    // Runs the program to its end; a failed wait fails the test.
    std::unique_ptr<testsupport::Program> run (const juce::StringArray& args, const juce::String& display = {})
    {
        auto program = start (args, display);
        // An EXPECT, because a gtest ASSERT can only be used in a function that returns void. The
        // caller still gets the program and its output.
        EXPECT_TRUE (program->wait (120000)) << "still running: " << args.joinIntoString (" ");
        return program;
    }

    // Turns each line of standard output into JSON and checks the version field on the way, so
    // every test that uses it also checks the format. Parsing is told not to throw; a line that is
    // no JSON comes back as a discarded value and is reported with its text.
    static std::vector<Json> jsonLines (const testsupport::Program& program)
    {
        std::vector<Json> lines;

        for (const auto& line : program.outLines())
        {
            lines.push_back (Json::parse (line.toStdString(), nullptr, false));
            EXPECT_FALSE (lines.back().is_discarded()) << line;
            EXPECT_EQ (lines.back().value ("v", 0), 1) << line;

            // "v" first, where a reader of the format looks for it.
            if (const auto ordered = nlohmann::ordered_json::parse (line.toStdString(), nullptr, false); ! ordered.is_discarded())
            {
                // The plain Json type sorts its keys and would hide their order. The ordered type
                // keeps them as printed, so the first key really is the first on the line.
                EXPECT_EQ (ordered.begin().key(), "v") << line;
            }
        }

        return lines;
    }

    // Looks into subfolders too, so a partly loaded package counts wherever it lies. A folder that
    // was not created gives an empty list.
    juce::Array<juce::File> leftInDownloads() const
    {
        return downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*");
    }

    // Lists the top level only: one entry for each staging home, whatever is inside it. A test can
    // therefore compare the result with the homes it expects to be in use.
    juce::Array<juce::File> leftInStaging() const
    {
        return data.getChildFile ("Staging").findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    }

    // An installer runs with its staging home as HOME and sees nothing else of the user's: it says
    // that it runs, and waits to be let go, through files in that home's ".cache", which a stage drops.
    static constexpr const char* hangs = "\nmkdir -p \"$HOME/.cache\"\ntouch \"$HOME/.cache/installer-started\"\nsleep 60\n";

    // An empty File means that no staging home holds the marker. The marker disappears with its
    // home, so this turns false again once the stopped install has been cleared away, and the next
    // case starts from nothing.
    bool installerStarted() const { return testsupport::stagedFile (data, ".cache/installer-started") != juce::File(); }

    // An installer that says it started and holds on until the test lets it go (letGo), so that the
    // test sees each run, and which runs when.
    static constexpr const char* holdsOn = "#!/bin/sh\nmkdir -p \"$HOME/.cache\"\ntouch \"$HOME/.cache/started\"\n"
                                           "while [ ! -e \"$HOME/.cache/go\" ]; do sleep 0.05; done\n";

    // The path is <staging home>/.cache/started, so callers find the file that releases this
    // installer beside it, and the staging home two levels up.
    juce::File startedInstaller() const { return testsupport::stagedFile (data, ".cache/started"); }

    // Lets every installer that holds on go; the number of them.
    int letGo() const
    {
        // Homes that already have a "go" file are passed over, so calling this again and again
        // counts each installer once. With one installer waiting, the first call returns 1 and the
        // following ones 0 until another has started.
        int count = 0;

        for (const auto& stagingHome : data.getChildFile ("Staging").findChildFiles (juce::File::findDirectories, false, "*"))
            if (stagingHome.getChildFile (".cache/started").exists() && ! stagingHome.getChildFile (".cache/go").exists())
                count += stagingHome.getChildFile (".cache/go").create() ? 1 : 0;

        return count;
    }
};

TEST_F (CommandRun, ListsTheCatalogueInPlainWordsAndAsJsonWithoutADisplayOrTheAppsLock)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    offer ("tidal-delay", "Tidal Delay", "2.0.1");
    offer ("glass-verb", "Glass Verb", "3.1.0");
    offer ("../escape", "Escape", "1.0.0"); // an id that could not name a file is never shown
    // A record of 2.0.0 against an offer of 2.0.1 makes this one an update. The next has equal
    // versions and counts as installed, and the one without a record can be installed.
    haveInstalled ("tidal-delay", "Tidal Delay", "2.0.0");
    haveInstalled ("glass-verb", "Glass Verb", "3.1.0");

    // id, name, offered version, installed version, state
    const juce::StringArray aurora { "aurora-synth", "Aurora Synth", "1.2.0", "-", "install" };
    const juce::StringArray tidal { "tidal-delay", "Tidal Delay", "2.0.1", "2.0.0", "update" };
    const juce::StringArray glass { "glass-verb", "Glass Verb", "3.1.0", "3.1.0", "installed" };

    struct Case
    {
        juce::StringArray args;
        // The expected products in catalogue order, each with the five fields above. The same rows
        // serve for both formats, which keeps plain and JSON output in step.
        std::vector<juce::StringArray> rows;
        juce::String summary;
    };

    const Case cases[] = {
        { { "list" }, { aurora, tidal, glass }, "3 plug-ins" },
        { { "list", "--installed" }, { tidal, glass }, "2 plug-ins" },
        { { "list", "--updates" }, { tidal }, "1 plug-in" },
    };

    const testsupport::WatchedDisplay display;
    ASSERT_GE (display.fd, 0);
    // Taken before the first run and compared after the last, so anything one of the six runs
    // leaves there shows up.
    const auto runtimeBefore = testsupport::treeOf (runtime);

    for (const auto& c : cases)
    {
        for (const auto json : { false, true })
        {
            auto args = c.args;

            // --json anywhere, before the command too.
            if (json)
                args.insert (0, "--json");

            SCOPED_TRACE (args.joinIntoString (" "));
            const auto program = run (args, display.name);

            EXPECT_EQ (program->exitCode, 0) << program->err();
            EXPECT_EQ (program->lastErrLine(), c.summary) << program->err();
            auto lines = program->outLines();

            // JSON: a note on where the list came from, the products, then the summary as the last line.
            if (json)
            {
                // For `list --updates` this is three lines: note, product, summary. With both ends
                // removed one line is left, and it is compared with the one expected row just as
                // in plain output. The last goes first, while its index is still the size minus
                // one.
                ASSERT_GE (lines.size(), 2);
                const auto first = Json::parse (lines[0].toStdString());
                EXPECT_EQ (first["type"], "note");
                EXPECT_EQ (first["catalogue"], "fresh");
                const auto last = Json::parse (lines[lines.size() - 1].toStdString());
                EXPECT_EQ (last["type"], "summary");
                EXPECT_EQ (last["text"], c.summary.toStdString());
                lines.remove (lines.size() - 1);
                lines.remove (0);
            }

            ASSERT_EQ (lines.size(), (int) c.rows.size()) << program->out();

            for (int i = 0; i < lines.size(); ++i)
            {
                const auto& row = c.rows[(size_t) i];

                if (! json)
                {
                    // The output does not go to a terminal here, so the fields are separated by
                    // tabs and there is no header line to skip.
                    EXPECT_EQ (juce::StringArray::fromTokens (lines[i], "\t", ""), row);
                    continue;
                }

                const auto object = Json::parse (lines[i].toStdString());
                EXPECT_EQ (nlohmann::ordered_json::parse (lines[i].toStdString()).begin().key(), "v");
                EXPECT_EQ (object["v"], 1);
                EXPECT_EQ (object["type"], "product");
                EXPECT_EQ (object["id"], row[0].toStdString());
                EXPECT_EQ (object["name"], row[1].toStdString());
                EXPECT_EQ (object["version"], row[2].toStdString());
                // What plain output shows as "-" is a null in JSON, so that a script need not know
                // the dash.
                EXPECT_EQ (object["installed"], row[3] == "-" ? Json() : Json (row[3].toStdString()));
                EXPECT_EQ (object["state"], row[4].toStdString());
            }
        }
    }

    // No X connection, and nothing in the runtime folder: the window's single-instance lock and
    // socket were never made.
    EXPECT_FALSE (display.someoneConnected());
    EXPECT_EQ (testsupport::treeOf (runtime), runtimeBefore);
}

TEST_F (CommandRun, WithTheStoreDownItUsesTheLastListOrEndsWithThree)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    const auto cache = data.getChildFile ("Cache/catalog.json");

    struct Case
    {
        bool cached;
        juce::StringArray args;
        int exitCode;
        // The number of lines on standard output. A cached list of one product is 1 line in plain
        // form but 3 in JSON, because the note and the summary are lines there as well. Without a
        // list, plain output is empty and JSON still has the error and the summary.
        int lines;
        juce::String summary;
        juce::StringArray jsonTypes; // with --json: each line's type
    };

    const Case cases[] = {
        { true, { "list" }, 0, 1, "1 plug-in (the last list)", {} },
        { true, { "list", "--json" }, 0, 3, "1 plug-in (the last list)", { "note", "product", "summary" } },
        { false, { "list" }, 3, 0, "Nothing done: the store could not be reached.", {} },
        { false, { "list", "--json" }, 3, 2, "Nothing done: the store could not be reached.", { "error", "summary" } },
        { false, { "install", "aurora-synth" }, 3, 0, "Nothing done: the store could not be reached.", {} },
        { false, { "update", "--all" }, 3, 0, "Nothing done: the store could not be reached.", {} },
    };

    // The cache as the window (or an earlier command) left it, two hours ago.
    ASSERT_EQ (run ({ "list" })->exitCode, 0);
    ASSERT_TRUE (cache.existsAsFile());
    const auto kept = cache.loadFileAsString();
    // Only after the run above, which needs the working store to fill the cache. From here on the
    // programs are pointed at a port nobody listens on.
    home.pointStoreAt (testsupport::closedPortUrl());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.cached ? "cached: " : "no cache: ") + c.args.joinIntoString (" "));

        if (c.cached)
        {
            cache.replaceWithText (kept);
            // Set after the text is written, because writing would make the file new again. The
            // age shown to the user comes out as 2 hours, and in JSON as at least 7200 seconds.
            // Each cached case puts the file back, so a case does not depend on what the one
            // before did to it.
            ASSERT_TRUE (cache.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2)));
        }
        else
        {
            cache.deleteFile();
        }

        const auto program = run (c.args);

        EXPECT_EQ (program->exitCode, c.exitCode) << program->err();
        EXPECT_EQ (program->outLines().size(), c.lines) << program->out();
        EXPECT_TRUE (program->err().contains ("Could not reach the Quillane store")) << program->err();
        // Both directions are checked: the line must be there with a cache and must be absent
        // without one.
        EXPECT_EQ (program->err().contains ("Using the last list kept (2 hours old)."), c.cached) << program->err();
        EXPECT_EQ (program->lastErrLine(), c.summary) << program->err();
        EXPECT_FALSE (vst3.exists());

        if (c.jsonTypes.isEmpty())
            continue;

        // Every message a script needs is a line on standard output: what went wrong, how old the list is.
        const auto lines = jsonLines (*program);
        juce::StringArray types;

        for (const auto& line : lines)
            types.add (line["type"].get<std::string>());

        EXPECT_EQ (types, c.jsonTypes);
        EXPECT_TRUE (juce::String (lines.front()["text"].get<std::string>()).startsWith ("Could not reach the Quillane store"));

        if (c.cached)
        {
            EXPECT_EQ (lines.front()["catalogue"], "cached");
            // The age is counted in seconds and goes on growing while the program starts, hence a
            // range of ten minutes above the two hours and not an exact number.
            EXPECT_GE (lines.front()["age"].get<int>(), 7200);
            EXPECT_LT (lines.front()["age"].get<int>(), 7200 + 600);
        }
    }
}

TEST_F (CommandRun, InstallsEachNamedPlugInInTurn)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    offer ("tidal-delay", "Tidal Delay", "2.0.1");

    for (const auto json : { false, true })
    {
        SCOPED_TRACE (json ? "json" : "plain");
        // Both formats start from the same state, one plug-in missing and one at 2.0.0. Without
        // the reset the second pass would find both up to date and have nothing to install.
        vst3.deleteRecursively();
        installed.deleteRecursively();
        haveInstalled ("tidal-delay", "Tidal Delay", "2.0.0");

        juce::StringArray args { "install", "aurora-synth", "tidal-delay" };

        // Placed after the command this time, between it and the ids.
        if (json)
            args.insert (1, "--json");

        const auto program = run (args);

        EXPECT_EQ (program->exitCode, 0) << program->err();
        EXPECT_EQ (program->lastErrLine(), "1 installed, 1 updated");
        EXPECT_EQ (build ("Aurora Synth"), "1.2.0");
        EXPECT_EQ (build ("Tidal Delay"), "2.0.1");
        EXPECT_EQ (recorded ("aurora-synth"), "1.2.0");
        EXPECT_EQ (recorded ("tidal-delay"), "2.0.1");
        EXPECT_TRUE (leftInDownloads().isEmpty());

        if (! json)
        {
            EXPECT_EQ (program->outLines(), (juce::StringArray { "aurora-synth: installed 1.2.0", "tidal-delay: updated from 2.0.0 to 2.0.1" }));
            continue;
        }

        // Progress events for each product before its one result, in order.
        juce::StringArray results, progressOf;

        for (const auto& line : jsonLines (*program))
        {
            if (line["type"] == "progress")
            {
                progressOf.addIfNotAlreadyThere (line["id"].get<std::string>());
                // When the first product reports progress there is 1 id and no result yet; when
                // the second does there are 2 ids and 1 result. A late event for the first would
                // find 1 id and 1 result and fail, and so would the second starting before the
                // first has its result.
                EXPECT_EQ (results.size(), progressOf.size() - 1) << "progress after its result";
            }
            else if (line["type"] == "result")
            {
                EXPECT_EQ (line["ok"], true);
                results.add (line["id"].get<std::string>() + " " + line["outcome"].get<std::string>() + " "
                             + line["version"].get<std::string>());
            }
        }

        EXPECT_EQ (results, (juce::StringArray { "aurora-synth installed 1.2.0", "tidal-delay updated 2.0.1" }));
        EXPECT_EQ (progressOf, (juce::StringArray { "aurora-synth", "tidal-delay" }));
    }
}

TEST_F (CommandRun, UpdateAllUpdatesWhatTheWindowWouldAndKeepsAFailedOnesOldBundle)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    offer ("tidal-delay", "Tidal Delay", "2.0.1", failingScript);
    offer ("glass-verb", "Glass Verb", "3.1.0");
    offer ("ember-drive", "Ember Drive", "1.0.3"); // not installed: never installed by an update
    haveInstalled ("aurora-synth", "Aurora Synth", "1.0.0");
    haveInstalled ("tidal-delay", "Tidal Delay", "2.0.0");
    haveInstalled ("glass-verb", "Glass Verb", "3.1.0");
    // The whole trees are kept, not only the version files, because the failing script has already
    // copied the new bundle when it ends with 1. Whatever it put in place must be gone again.
    const auto tidalBefore = testsupport::treeOf (vst3.getChildFile ("Tidal Delay.vst3"));
    const auto glassBefore = testsupport::treeOf (vst3.getChildFile ("Glass Verb.vst3"));

    const auto program = run ({ "update", "--all" });

    EXPECT_EQ (program->exitCode, 1) << program->err();
    // Standard output names only what was done. The failure appears on standard error, and one
    // failure among the updates is enough for exit code 1.
    EXPECT_EQ (program->outLines(), juce::StringArray { "aurora-synth: updated from 1.0.0 to 1.2.0" });
    EXPECT_TRUE (program->err().contains ("tidal-delay: ")) << program->err();
    EXPECT_EQ (program->lastErrLine(), "1 updated, 1 failed");

    EXPECT_EQ (build ("Aurora Synth"), "1.2.0");
    EXPECT_EQ (recorded ("aurora-synth"), "1.2.0");
    EXPECT_EQ (testsupport::treeOf (vst3.getChildFile ("Tidal Delay.vst3")), tidalBefore);
    EXPECT_EQ (recorded ("tidal-delay"), "2.0.0");
    EXPECT_EQ (testsupport::treeOf (vst3.getChildFile ("Glass Verb.vst3")), glassBefore);
    // The offered product that was not installed stays out: `update --all` goes by what is
    // installed, not by the catalogue.
    EXPECT_FALSE (vst3.getChildFile ("Ember Drive.vst3").exists());
    EXPECT_FALSE (installed.getChildFile ("ember-drive.txt").exists());
    EXPECT_TRUE (leftInDownloads().isEmpty());

    // The failed one is still offered, and nothing else.
    const auto updates = run ({ "list", "--updates" });
    EXPECT_EQ (updates->outLines().size(), 1);
    EXPECT_TRUE (updates->out().startsWith ("tidal-delay\t"));

    // With nothing to update there is nothing to do.
    haveInstalled ("tidal-delay", "Tidal Delay", "2.0.1");
    // The record now equals the offer, so no product has an update left. That counts as success,
    // with exit code 0.
    const auto none = run ({ "update", "--all" });
    EXPECT_EQ (none->exitCode, 0);
    EXPECT_EQ (none->lastErrLine(), "Nothing to update.");
}

TEST_F (CommandRun, WhereTheSandboxCannotRunInstallsNeedNoSandbox)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    const auto bin = home.home().getChildFile ("bin");
    // Kept so that the real search path can be put back after each run with the reduced one.
    const juce::String path = std::getenv ("PATH");

    struct Case
    {
        const char* what;
        // The fake prints this and exits with 1, so the program has to tell the causes apart by
        // the text alone. `named` is the part of the explanation that the user must see for that
        // cause.
        const char* answer; // the fake bwrap's standard error, or nullptr for none on PATH
        const char* named;
    };

    const Case cases[] {
        { "not installed", nullptr, "bwrap is not installed" },
        { "namespaces off", "bwrap: No permissions to creating new namespace, likely because the kernel does not allow non-privileged user namespaces.",
          "user namespaces are switched off" },
        { "AppArmor", "bwrap: setting up uid map: Permission denied", "AppArmor restricts unprivileged user namespaces" },
    };

    // Only what the plug-in's installer uses besides the fake, so that no real bwrap is found.
    const auto runWith = [&] (const Case& c, const juce::StringArray& args) {
        // Built anew for each run, so that a fake left by an earlier case can't be found in the
        // case where none is installed.
        bin.deleteRecursively();
        bin.createDirectory();

        for (auto* tool : { "cp", "mkdir", "rm", "dirname", "basename" })
            EXPECT_TRUE (juce::File (juce::String ("/bin/") + tool).createSymbolicLink (bin.getChildFile (tool), true));

        if (c.answer != nullptr)
            writeFile (bin.getChildFile ("bwrap"), juce::String ("#!/bin/sh\necho '") + c.answer + "' >&2\nexit 1\n", 0755);

        // The child takes its environment from this process, so the path is changed here and
        // restored once the program has ended. Anything the test itself starts later finds its
        // tools again.
        setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        auto program = run (args);
        setenv ("PATH", path.toRawUTF8(), 1);
        return program;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vst3.deleteRecursively();
        installed.deleteRecursively();

        // A refusal must name the cause and the option that gets round it, and must leave neither
        // a bundle nor a record. The installer is not run without the sandbox unless the user asks
        // for it.
        const auto refused = runWith (c, { "install", "aurora-synth" });
        EXPECT_EQ (refused->exitCode, 1);
        EXPECT_TRUE (refused->err().contains (c.named)) << refused->err();
        EXPECT_TRUE (refused->err().contains ("--no-sandbox")) << refused->err();
        EXPECT_FALSE (vst3.getChildFile ("Aurora Synth.vst3").exists());
        EXPECT_EQ (recorded ("aurora-synth"), "");
    }

    // Given leave, the same installs run; an update is asked for the same way.
    const auto allowed = runWith (cases[2], { "install", "--no-sandbox", "aurora-synth" });
    EXPECT_EQ (allowed->exitCode, 0) << allowed->err();
    EXPECT_EQ (build ("Aurora Synth"), "1.2.0");

    haveInstalled ("aurora-synth", "Aurora Synth", "1.0.0");
    // An update without the option is refused as well, and the old build stays. The same command
    // with the option then succeeds from that same state.
    const auto update = runWith (cases[2], { "update", "--all" });
    EXPECT_EQ (update->exitCode, 1);
    EXPECT_EQ (build ("Aurora Synth"), "1.0.0");

    const auto updated = runWith (cases[2], { "update", "--all", "--no-sandbox" });
    EXPECT_EQ (updated->exitCode, 0) << updated->err();
    EXPECT_EQ (build ("Aurora Synth"), "1.2.0");
}

TEST_F (CommandRun, NamedIdsThatAreUnknownOrNotInstalledFailWhileTheRestRuns)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    offer ("tidal-delay", "Tidal Delay", "2.0.1");

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        juce::StringArray out;
        juce::String errContains, summary;
        // The expected state of the two plug-ins after the run, with bundle and record always
        // checked together. One without the other would be a half-done job.
        bool auroraAfter, tidalAfter; // installed afterwards
    };

    // An id that can't be served costs exit code 1 but does not hold up the others: `uninstall
    // nope aurora-synth` still removes the second and sums up as "1 uninstalled, 1 failed". The
    // results go to standard output and the failures to standard error.
    const Case cases[] = {
        { { "uninstall", "aurora-synth" }, 0, { "aurora-synth: uninstalled 1.2.0" }, {}, "1 uninstalled", false, false },
        { { "uninstall", "nope", "aurora-synth" }, 1, { "aurora-synth: uninstalled 1.2.0" }, "nope: no plug-in with this id", "1 uninstalled, 1 failed", false, false },
        { { "uninstall", "tidal-delay" }, 1, {}, "tidal-delay: Tidal Delay is not installed.", "1 failed", true, false },
        { { "install", "nope", "tidal-delay" }, 1, { "tidal-delay: installed 2.0.1" }, "nope: no plug-in with this id", "1 installed, 1 failed", true, true },
        { { "uninstall", "../escape" }, 1, {}, "../escape: no plug-in with this id", "1 failed", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        vst3.deleteRecursively();
        installed.deleteRecursively();
        // Each case starts with the first plug-in installed and the second absent, which is what
        // makes uninstalling the second a failure.
        haveInstalled ("aurora-synth", "Aurora Synth", "1.2.0");

        const auto program = run (c.args);

        EXPECT_EQ (program->exitCode, c.exitCode) << program->err();
        EXPECT_EQ (program->outLines(), c.out);
        EXPECT_TRUE (program->err().contains (c.errContains)) << program->err();
        EXPECT_EQ (program->lastErrLine(), c.summary);
        EXPECT_EQ (vst3.getChildFile ("Aurora Synth.vst3").exists(), c.auroraAfter);
        EXPECT_EQ (installed.getChildFile ("aurora-synth.txt").exists(), c.auroraAfter);
        EXPECT_EQ (vst3.getChildFile ("Tidal Delay.vst3").exists(), c.tidalAfter);
        EXPECT_EQ (installed.getChildFile ("tidal-delay.txt").exists(), c.tidalAfter);
    }
}

TEST_F (CommandRun, ASignalStopsTheRunningJobAsClosingTheWindowDoes)
{
    // A download the store stalls after its first 64 KiB, and an update whose installer hangs.
    offer ("aurora-synth", "Aurora Synth", "1.2.0", pluginScript(), "/stall/", 1 << 20);
    offer ("tidal-delay", "Tidal Delay", "2.0.1", pluginScript() + hangs);

    struct Case
    {
        int signal;
        const char* id;
        // A signal sent too early would hit a program that has not begun the job, so each case
        // waits for a sign of it: a percentage in the output for a download, the marker file for
        // an installer.
        std::function<bool (const juce::String& out)> reached; // the moment to send it
    };

    const Case cases[] = {
        { SIGINT, "aurora-synth", [] (const juce::String& out) { return out.contains ("\"percent\""); } },
        { SIGTERM, "aurora-synth", [] (const juce::String& out) { return out.contains ("\"percent\""); } },
        { SIGINT, "tidal-delay", [this] (const juce::String&) { return installerStarted(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + (c.signal == SIGINT ? " SIGINT" : " SIGTERM"));
        vst3.deleteRecursively();
        installed.deleteRecursively();
        haveInstalled ("tidal-delay", "Tidal Delay", "2.0.0");
        // Compared as a tree afterwards, it covers both jobs: the interrupted first install must
        // add nothing, and the interrupted update must leave the old bundle.
        const auto before = testsupport::treeOf (vst3);

        // A second id that must never start once the first was stopped.
        const auto program = start ({ "install", "--json", c.id, "glass-verb" });
        // An ASSERT, since a signal without the awaited moment would test something else. Both
        // streams are printed to show how far the program came.
        ASSERT_TRUE (program->waitForOutput ([&] (const juce::String& out, const juce::String&) { return c.reached (out); }))
            << program->out() << program->err();

        program->signal (c.signal);

        ASSERT_TRUE (program->wait());
        EXPECT_EQ (program->exitCode, 130) << program->err();
        // The second id is not offered in this test, and still it counts as not started and not as
        // failed: after a stop the remaining ids are not judged at all.
        EXPECT_EQ (program->lastErrLine(), "1 stopped, 1 not started");

        auto lines = jsonLines (*program);
        ASSERT_GE (lines.size(), 2u);
        EXPECT_EQ (lines.back()["type"], "summary");
        // The nested braces make a JSON object and not a list, because each inner pair begins with
        // a string. Comparing the whole object also rules out any further count.
        EXPECT_EQ (lines.back()["counts"], (Json { { "stopped", 1 }, { "not started", 1 } }));
        // With the summary taken off, the last line left must be the result of the stopped job, so
        // even an interrupted job gets its one result.
        lines.pop_back();
        EXPECT_EQ (lines.back()["type"], "result");
        EXPECT_EQ (lines.back()["id"], c.id);
        EXPECT_EQ (lines.back()["outcome"], "stopped");

        // Nothing half-installed: the old bundle and record as they were, no package or part left.
        EXPECT_EQ (testsupport::treeOf (vst3), before);
        EXPECT_EQ (recorded ("tidal-delay"), "2.0.0");
        EXPECT_FALSE (installed.getChildFile ("aurora-synth.txt").exists());
        EXPECT_TRUE (leftInDownloads().isEmpty()) << leftInDownloads().getFirst().getFullPathName();
        EXPECT_TRUE (leftInStaging().isEmpty()) << leftInStaging().getFirst().getFullPathName();
    }
}
} // namespace

namespace
{
TEST_F (CommandRun, TheWindowAndTheCommandLineTakeTurnsWithThePlugInLock)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0", holdsOn + pluginScript());
    offer ("tidal-delay", "Tidal Delay", "2.0.1", holdsOn + pluginScript());
    const auto started = [this] { return startedInstaller(); };

    // The window's view lives in the test's own process, while the command line is a child. The
    // lock is therefore contested between two processes, as in real use, and the test has to pump
    // the message loop for the view to get anywhere.
    quiapp::AppView view;
    view.systemPluginFolder = systemFolder;
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view.products.size() == 2; }, 30000));

    view.install (view.indexOf ("aurora-synth"));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return started() != juce::File(); }, 60000));
    // From <home>/.cache/started two levels up to the staging home. It is remembered because a
    // second installer will later have the same marker in a home of its own.
    const auto windowHome = started().getParentDirectory().getParentDirectory();

    const auto program = start ({ "install", "tidal-delay" });
    const auto waitingOrEnded = [&] {
        // A timeout of 0 only looks at the output so far, which keeps the message loop free for
        // the view. The check of the exit code ends the wait early if the program has quit instead
        // of waiting.
        return program->waitForOutput ([] (const juce::String&, const juce::String& err) { return err.contains ("waiting"); }, 0)
               || program->exitCode >= 0;
    };

    EXPECT_TRUE (testsupport::pumpUntil (waitingOrEnded, 60000));
    EXPECT_TRUE (program->err().contains ("quillane-audio: waiting: the Quillane Audio app or another command is changing plug-ins."))
        << program->err();
    EXPECT_FALSE (vst3.getChildFile ("Tidal Delay.vst3").exists());
    // Exactly one staging home, the window's, may exist while the command waits, so the command
    // has not even prepared its job.
    EXPECT_EQ (leftInStaging(), juce::Array<juce::File> { windowHome }) << "the command line's installer runs beside the window's";

    // The command line's installer starts only once the window's install has ended whole.
    ASSERT_TRUE (windowHome.getChildFile (".cache/go").create());
    // A marker alone is not enough, as the window's own may still be there. The wait ends only
    // when the marker found lies outside the window's home, which means that the second installer
    // has started.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return started() != juce::File() && ! started().isAChildOf (windowHome); }, 120000));
    EXPECT_FALSE (windowHome.exists());
    EXPECT_EQ (recorded ("aurora-synth"), "1.2.0");
    EXPECT_EQ (build ("Aurora Synth"), "1.2.0");
    EXPECT_FALSE (vst3.getChildFile ("Tidal Delay.vst3").exists());

    ASSERT_TRUE (started().getSiblingFile ("go").create());
    // Both sides must have finished before the results are read: the view when its progress bar is
    // gone, the command when its process has ended.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! view.progressBar.isVisible() && program->wait (0); }, 120000));

    EXPECT_EQ (program->exitCode, 0) << program->err();
    EXPECT_EQ (program->lastErrLine(), "1 installed");
    EXPECT_EQ (view.statusText, "Aurora Synth 1.2.0 is installed. Open your DAW and rescan plug-ins if it does not show up.");
    EXPECT_EQ (recorded ("tidal-delay"), "2.0.1");
    EXPECT_EQ (build ("Tidal Delay"), "2.0.1");
    EXPECT_TRUE (leftInStaging().isEmpty());
}
} // namespace

namespace
{
TEST_F (CommandRun, AnUninstallWaitsWhileAnotherHolderHasThePlugInLock)
{
    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    haveInstalled ("aurora-synth", "Aurora Synth", "1.2.0");

    // The lock as the window's install job holds it.
    auto held = std::make_unique<quiapp::PluginLock>();
    ASSERT_TRUE (held->isHeld());

    const auto program = start ({ "uninstall", "aurora-synth" });
    // Once the message is out, the program is known to have met the lock, so the two checks that
    // follow look at a command that is waiting and not at one still starting.
    EXPECT_TRUE (program->waitForOutput ([] (const juce::String&, const juce::String& err) { return err.contains ("waiting"); }));
    EXPECT_TRUE (vst3.getChildFile ("Aurora Synth.vst3").exists());
    EXPECT_EQ (recorded ("aurora-synth"), "1.2.0");

    // Gives the lock back. The waiting program must then carry on by itself and remove the bundle.
    held.reset();

    ASSERT_TRUE (program->wait());
    EXPECT_EQ (program->exitCode, 0) << program->err();
    EXPECT_EQ (program->lastErrLine(), "1 uninstalled");
    EXPECT_FALSE (vst3.getChildFile ("Aurora Synth.vst3").exists());
}
} // namespace

namespace
{
// Whether text holds a byte a terminal would act on or could not show: C0 (but the line end and
// the tab between fields), DEL, C1 as UTF-8, or bytes that are not UTF-8 at all.
bool holdsRawControls (const std::string& bytes)
{
    // Checked first, because the loop below reads characters and needs valid UTF-8 to do so.
    if (! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return true;

    const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    // Goes by character, not by byte. U+00E9 is 0xe9, above the C1 range, and passes, although its
    // second byte in UTF-8 is 0xa9; U+009B falls between 0x7f and 0xa0 and is caught.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if ((*p < 0x20 && *p != '\n' && *p != '\t') || (*p >= 0x7f && *p < 0xa0))
            return true;

    return false;
}

TEST_F (CommandRun, AClosedPipeOrTerminalOrAClosedOrFullStreamStopsCleanly)
{
    // An update whose download takes a while, one whose installer hangs, and a third that must
    // never start once the first was stopped.
    offer ("aurora-synth", "Aurora Synth", "1.2.0", pluginScript(), "/slow/", 4 << 20);
    offer ("tidal-delay", "Tidal Delay", "2.0.1", pluginScript() + hangs);
    offer ("glass-verb", "Glass Verb", "3.1.0");
    const auto lockFile = data.getChildFile ("plugins.lock");

    using testsupport::Stream;

    struct Case
    {
        const char* name;
        const char* id;
        // Where each stream of the program goes: a pipe that the test can close, a file it can
        // read back, a stream closed from the start, or a full device on which writing fails.
        Stream out, err;
        int signal; // sent once the moment below has come (0: none)
        int exitCode;
        bool firstDone, restDone; // the named plug-in's job ended well; the one after it ran
        juce::String summary;
        bool json = true;
    };

    const juce::String stopped ("1 stopped, 1 not started");

    // The first write that fails decides how far the job gets. In JSON that is the note on the
    // list, before any job, so both ids are not started. In plain form nothing is printed until
    // the first result, so that update is already complete when the write fails, and only the
    // second id is left out. Losing standard error alone changes nothing, and the exit code stays
    // 0.
    const Case cases[] = {
        { "| head -1 during a download", "aurora-synth", Stream::pipe, Stream::file, 0, 1, false, false, stopped },
        { "SIGHUP during an installer", "tidal-delay", Stream::file, Stream::file, SIGHUP, 130, false, false, stopped },
        { "SIGPIPE sent, as a closing pipe would", "aurora-synth", Stream::file, Stream::file, SIGPIPE, 0, true, true, "1 installed, 1 updated" },
        // The first line (the note on the list) cannot be written: nothing starts.
        { ">&-", "aurora-synth", Stream::closed, Stream::file, 0, 1, false, false, "2 not started" },
        { ">/dev/full", "aurora-synth", Stream::full, Stream::file, 0, 1, false, false, "2 not started" },
        { ">/dev/full, plain: the result line fails", "aurora-synth", Stream::full, Stream::file, 0, 1, true, false, "1 updated, 1 not started", false },
        { "2>&-", "aurora-synth", Stream::file, Stream::closed, 0, 0, true, true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vst3.deleteRecursively();
        installed.deleteRecursively();
        haveInstalled ("aurora-synth", "Aurora Synth", "1.0.0");
        haveInstalled ("tidal-delay", "Tidal Delay", "2.0.0");
        const auto before = testsupport::treeOf (vst3);

        juce::StringArray args { "install", c.id, "glass-verb" };

        if (c.json)
            args.add ("--json");

        const auto program = std::make_unique<testsupport::Program> (args, home.home(), runtime, juce::String(), c.out, c.err);

        if (c.out == Stream::pipe)
        {
            // As `head -1`: one line, then the reader is gone.
            EXPECT_TRUE (program->readLine().contains ("\"v\":1"));
            // Closing the reading end while the download still runs makes one of the program's
            // next writes fail. The program has to take this as a stop, with exit code 1, and must
            // not be killed by the signal that comes with it.
            program->closePipe();
        }
        else if (c.signal == SIGHUP)
        {
            ASSERT_TRUE (program->waitForOutput ([&] (const juce::String&, const juce::String&) { return installerStarted(); }));
        }
        else if (c.signal == SIGPIPE)
        {
            // Waits for a progress event, so the signal arrives during the download. It must be
            // ignored: both jobs are expected to run to their end.
            ASSERT_TRUE (program->waitForOutput ([] (const juce::String& out, const juce::String&) { return out.contains ("\"progress\""); }));
        }

        if (c.signal != 0)
            program->signal (c.signal);

        ASSERT_TRUE (program->wait (120000));
        EXPECT_EQ (program->exitCode, c.exitCode) << program->err();

        // Nothing half-done either way, and nothing printed into a file of the app's.
        EXPECT_TRUE (leftInDownloads().isEmpty()) << leftInDownloads().getFirst().getFullPathName();
        EXPECT_TRUE (leftInStaging().isEmpty()) << leftInStaging().getFirst().getFullPathName();
        EXPECT_TRUE (data.getChildFile ("Journal").findChildFiles (juce::File::findFiles, true, "*").isEmpty());
        // A program started with a standard stream closed can get that stream's number for the
        // next file it opens, and messages would then be written into it. The lock file staying
        // empty, and the cache staying valid JSON, show that this did not happen.
        EXPECT_EQ (lockFile.getSize(), 0);
        EXPECT_TRUE (Json::parse (data.getChildFile ("Cache/catalog.json").loadFileAsString().toStdString(), nullptr, false).is_object());

        // With the stream closed there is no summary to read back.
        if (c.err == Stream::file)
        {
            EXPECT_EQ (program->lastErrLine(), c.summary);
        }

        // Tells whether the job after the first one ran, for each case, including those where the
        // first ended well.
        EXPECT_EQ (installed.getChildFile ("glass-verb.txt").exists(), c.restDone);

        if (c.firstDone)
        {
            // Enough for every case marked this way, since all of them name this plug-in first.
            EXPECT_EQ (build ("Aurora Synth"), "1.2.0");
            EXPECT_EQ (recorded ("aurora-synth"), "1.2.0");
            continue;
        }

        // The old bundle whole and still recorded.
        EXPECT_EQ (testsupport::treeOf (vst3), before);
        EXPECT_EQ (recorded ("aurora-synth"), "1.0.0");
        EXPECT_EQ (recorded ("tidal-delay"), "2.0.0");
    }
}

TEST_F (CommandRun, OddBytesFromTheUserTheStoreOrAnInstallerNeitherAbortNorReachTheTerminalRaw)
{
    // Bytes as they are: the framework's string keeps them, as it would an argument's.
    const auto latin1 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };

    struct Case
    {
        const char* name;
        std::string catalogue; // empty: the products offered below
        juce::StringArray args;
        int exitCode;
        std::string plainShows; // in plain output, standard output and error together
        std::string jsonShows; // in a JSON line, as decoded
    };

    offer ("tidal-delay", "Tidal Delay", "2.0.1", "#!/bin/sh\nprintf 'caf\\351 \\033]0;pwned\\007\\033[31m failed\\n' >&2\nexit 1\n");

    // The same byte is shown in two ways. The installer's octal 351 is 0xe9: plain output writes
    // it as a backslash, "xe9", so that the reader sees which byte it was, while JSON must be
    // valid text and has U+FFFD there. An escape character becomes "\x1b" in plain form; in JSON
    // it survives as an escape and is found again after decoding.
    const Case cases[] = {
        { "Latin-1 in an id", {}, { "install", latin1 ("caf\xe9") }, 1, "caf\xef\xbf\xbd: no plug-in with this id", "caf\xef\xbf\xbd" },
        { "Latin-1 in a name", R"({"products": [{"id": "caf", "name": "Caf)"
                               "\xe9"
                               R"(", "version": "1.0"}]})",
          { "list" },
          3,
          "The Quillane store sent an answer the app could not read.",
          "The Quillane store sent an answer the app could not read." },
        { "Latin-1 and escapes in an installer's output", {}, { "install", "tidal-delay" }, 1, "caf\\xe9 \\x1b]0;pwned\\x07\\x1b[31m failed", "caf\xef\xbf\xbd \x1b]0;pwned\x07\x1b[31m failed" },
        { "escapes in a name", R"({"products": [{"id": "evil", "name": "Evil\u001b]0;title\u0007\u001b[31m\tRed\nLine\u009b2J\u007f", "version": "1.0"}]})", { "list" }, 0, "evil\tEvil\\x1b]0;title\\x07\\x1b[31m\\tRed\\nLine\\u009b2J\\x7f\t1.0\t-\tinstall\n", "Evil\x1b]0;title\x07\x1b[31m\tRed\nLine\xc2\x9b"
                                                                                                                                                                                                                                                                   "2J\x7f" },
    };

    for (const auto& c : cases)
    {
        for (const auto json : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (json ? " --json" : ""));
            // No list kept from an earlier round may stand in for the one under test, above all
            // where the store's answer can't be read and the command must end with 3.
            data.getChildFile ("Cache").deleteRecursively();

            // A case with its own catalogue replaces the whole list on the server. The other cases
            // publish the offered products again, which also undoes the catalogue of the case
            // before.
            if (! c.catalogue.empty())
                store.server.setCatalogue (c.catalogue);
            else
                offer ("glass-verb", "Glass Verb", "3.1.0"); // the offer above again, with one more

            auto args = c.args;

            if (json)
                args.add ("--json");

            const auto program = run (args);
            EXPECT_EQ (program->exitCode, c.exitCode) << program->err();

            if (json)
            {
                // Every line is JSON, whatever came in; a text that was no UTF-8 has U+FFFD in its place.
                bool shown = false;

                for (const auto& line : jsonLines (*program))
                    for (const auto* field : { "id", "name", "error", "text" })
                        shown = shown || (line.contains (field) && line[field].is_string() && line[field].get<std::string>().find (c.jsonShows) != std::string::npos);

                EXPECT_TRUE (shown) << program->out();
                // Decoding has brought the control characters back, so the raw bytes are checked
                // separately: on the wire they must still be escaped.
                EXPECT_FALSE (holdsRawControls (program->outBytes())) << program->out();
                continue;
            }

            EXPECT_FALSE (holdsRawControls (program->outBytes())) << program->out();
            EXPECT_FALSE (holdsRawControls (program->errBytes())) << program->err();
            // The two streams are searched together because a list goes to standard output and a
            // failure to standard error.
            EXPECT_NE ((program->outBytes() + program->errBytes()).find (c.plainShows), std::string::npos) << program->out() << program->err();

            // One product, one line of five fields.
            if (c.args[0] == "list")
            {
                // The name in the last case has a tab and a line break in it. Printed raw they
                // would give a sixth field and a second line.
                for (const auto& line : program->outLines())
                    EXPECT_EQ (juce::StringArray::fromTokens (line, "\t", "").size(), 5) << line;
            }
        }
    }
}

TEST_F (CommandRun, ACommandThatWaitedForTheLockActsOnWhatItFindsThen)
{
    // The first command's installer holds the lock until the test lets it go; so does any other.
    offer ("aurora-synth", "Aurora Synth", "1.2.0", holdsOn + pluginScript());

    struct Case
    {
        juce::StringArray args; // started while the first command updates 1.0.0 to 1.2.0
        // For the JSON case "result unchanged" stands for a line of type "result" with the outcome
        // "unchanged"; lines without an outcome are listed by type alone.
        juce::StringArray out; // plain, or each JSON line's type and outcome
        juce::String errContains, summary;
        // Counts both commands together: 1 means that only the first one's installer ran, 2 that
        // the second ran it again because it was asked to reinstall.
        int installerRuns;
    };

    const Case cases[] = {
        { { "update", "--all", "--json" }, { "note", "waiting", "result unchanged", "summary" }, "already up to date (1.2.0).", "1 already up to date", 1 },
        { { "install", "aurora-synth" }, {}, "aurora-synth: already up to date (1.2.0).", "1 already up to date", 1 },
        { { "install", "--reinstall", "aurora-synth" }, { "aurora-synth: reinstalled 1.2.0" }, {}, "1 reinstalled", 2 },
        { { "uninstall", "aurora-synth" }, { "aurora-synth: uninstalled 1.2.0" }, {}, "1 uninstalled", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        vst3.deleteRecursively();
        installed.deleteRecursively();
        haveInstalled ("aurora-synth", "Aurora Synth", "1.0.0");
        // The requests are counted for each case, so those of the case before must be gone.
        store.server.clearRequests();

        const auto first = start ({ "install", "aurora-synth" });
        // The marker shows that the first command holds the lock and has not finished, so the
        // second is sure to start while 1.0.0 is still recorded. It must not act on that old
        // version later.
        ASSERT_TRUE (first->waitForOutput ([&] (const juce::String&, const juce::String&) { return startedInstaller() != juce::File(); }));

        const auto second = start (c.args);
        EXPECT_TRUE (second->waitForOutput ([] (const juce::String&, const juce::String& err) { return err.contains ("waiting"); }));

        // Each installer is let go once it has started, and counted.
        int installerRuns = 0;
        // Each round releases whatever has started since the last one. With `--reinstall` the
        // second installer appears only after the first has ended, so a single release would leave
        // it holding on until the time limit.
        ASSERT_TRUE (testsupport::pumpUntil ([&] {
            installerRuns += letGo();
            return first->wait (0) && second->wait (0);
        },
                                             120000));
        EXPECT_EQ (first->exitCode, 0) << first->err();
        EXPECT_EQ (first->outLines(), juce::StringArray { "aurora-synth: updated from 1.0.0 to 1.2.0" });

        EXPECT_EQ (second->exitCode, 0) << second->err();
        EXPECT_EQ (second->lastErrLine(), c.summary);
        EXPECT_TRUE (second->err().contains (c.errContains)) << second->err();

        if (c.args.contains ("--json"))
        {
            juce::StringArray types;

            for (const auto& line : jsonLines (*second))
                types.add (line["type"].get<std::string>() + (line.contains ("outcome") ? " " + line["outcome"].get<std::string>() : ""));

            EXPECT_EQ (types, c.out);
        }
        else
        {
            EXPECT_EQ (second->outLines(), c.out);
        }

        // An update already done is neither downloaded nor run again.
        EXPECT_EQ (installerRuns, c.installerRuns);
        // The package is fetched once for each installer run. A command that finds the update
        // already done must not download it first and then discard it.
        EXPECT_EQ (store.countRequests ("/packages/AuroraSynth-1.2.0.zip"), c.installerRuns);
    }
}

TEST_F (CommandRun, RootRefusesAnotherUsersHomeOrDataFolderAndWritesNothing)
{
    // Only root can give a folder to another user, so for anyone else the test is skipped and not
    // failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, as under sudo";

    offer ("aurora-synth", "Aurora Synth", "1.2.0");
    constexpr uid_t other = 65534;
    const auto* entry = ::getpwuid (other);
    // The message names the owner if the system knows the user and otherwise gives the number, so
    // the expected text is built in the same way.
    const juce::String owner = entry != nullptr ? juce::String (entry->pw_name) : "user 65534";
    const auto text = "Run quillane-audio as the user whose plug-ins it manages (this home folder belongs to " + owner + "), not with sudo.";

    // A group of -1 leaves the group as it is; only the owner changes.
    const auto chown = [] (const juce::File& folder, uid_t user) { return ::chown (folder.getFullPathName().toRawUTF8(), user, (gid_t) -1) == 0; };

    struct Case
    {
        const char* name;
        juce::File folder;
        juce::StringArray args;
    };

    const Case cases[] = {
        { "home folder", home.home(), { "install", "aurora-synth" } },
        { "data folder", data, { "list", "--json" } },
        { "data folder", data, { "uninstall", "aurora-synth" } },
    };

    // One case changes the owner of this folder before any program has made it.
    ASSERT_TRUE (data.createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + (" " + c.args.joinIntoString (" ")));
        const auto before = testsupport::treeOf (home.home());
        ASSERT_TRUE (chown (c.folder, other));

        const auto program = run (c.args);

        // Given back straight after the run, so that the next case has only its own folder in
        // foreign hands. The checks below look at results already collected.
        ASSERT_TRUE (chown (c.folder, 0));
        EXPECT_EQ (program->exitCode, 2);
        EXPECT_EQ (program->lastErrLine(), "quillane-audio: " + text);
        EXPECT_EQ (testsupport::treeOf (home.home()), before);

        if (c.args.contains ("--json"))
        {
            const auto lines = jsonLines (*program);
            // The refusal is the only line: no note and no summary follow it.
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0]["type"], "error");
            EXPECT_EQ (lines[0]["text"], text.toStdString());
        }
    }

    // The window says the same in an alert, and writes nothing either: no lock, no window.txt. (The
    // desktop's settings library keeps a file of its own in the runtime folder.)
    const auto appsTree = [this] {
        juce::StringArray tree;

        for (const auto& path : testsupport::treeOf (home.home()))
            if (! path.startsWith ("runtime/dconf"))
                tree.add (path);

        return tree;
    };

    // The window part needs a real display and is left out where there is none; the cases above
    // need none.
    if (const auto* display = std::getenv ("DISPLAY"); display != nullptr && *display != '\0')
    {
        const auto before = appsTree();
        ASSERT_TRUE (chown (home.home(), other));
        const auto window = start ({}, display);

        const auto alertShown = [] {
            // The search prints the number of each window that matches and nothing if there is
            // none, so any output means that the alert is up. The pattern is anchored at both ends
            // to match the whole title.
            return quiapp::runChildCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^Quillane Audio - not with sudo$" }, 10000).output.trim().isNotEmpty();
        };

        EXPECT_TRUE (window->waitForOutput ([&] (const juce::String&, const juce::String&) { return alertShown(); }));
        // Compared while the alert is open and again after it has closed, so that files written at
        // the start and at the end are both noticed.
        EXPECT_EQ (appsTree(), before);

        window->signal (SIGTERM);
        EXPECT_TRUE (window->wait());
        ASSERT_TRUE (chown (home.home(), 0));
        EXPECT_EQ (appsTree(), before);
    }

    // Root in a home of its own is served.
    EXPECT_EQ (run ({ "list" })->exitCode, 0);
}
} // namespace
