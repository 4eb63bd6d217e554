/*
 * Checks uninstalling from the bare function up to the product menu: what is removed, what is
 * refused, and what a user is told. The tests lay out bundles, version files and install records
 * in the fixture's temporary home, call uninstallPlugin or drive the view, and then compare both
 * the message and the files left behind. An empty message means success. The later tests stop a
 * real commit at a named step, or write a half-done removal record, to see how uninstall and
 * recovery work on the same records. A folder inside the temporary home stands for the system-wide
 * one, so the machine's own plug-ins stay out of it.
 */
#include "install/Uninstall.h"
#include "InstallTestSupport.h"
#include "ViewFixture.h"
#include "app/ChildCommand.h"
#include "install/PluginLock.h"
#include "install/PreviousBundle.h"
#include "install/ProductMenu.h"
#include "install/StagedInstall.h"

#include <atomic>
#include <thread>

namespace
{
using Uninstall = testsupport::ViewFixture;

// The version equals the text the menu test writes to the version file, which is why its card
// reads "Installed"; the name gives the bundle "Aurora Synth.vst3".
const juce::String synthJson { R"({"id": "synth", "name": "Aurora Synth", "version": "1.2.0", "downloads": {"linux": "https://example.com/s.zip"}})" };

// Parses each product text and wraps the list as {"products": [...]}, the shape applyCatalogue is
// given here. The returned var keeps the object alive by reference count.
juce::var catalogueWith (std::initializer_list<juce::String> products)
{
    juce::Array<juce::var> list;

    for (const auto& p : products)
        list.add (juce::JSON::parse (p));

    auto catalogue = juce::var (new juce::DynamicObject());
    catalogue.getDynamicObject()->setProperty ("products", list);
    return catalogue;
}

// Writes one small library file at the depth a Linux VST3 bundle has, so a removal must work
// through nested folders and a surviving bundle can be recognised by that file.
void makeBundle (const juce::File& bundle)
{
    const auto library = bundle.getChildFile ("Contents/x86_64-linux/plugin.so");
    library.getParentDirectory().createDirectory();
    library.replaceWithText ("binary");
}

// Searches the desktop's windows from the last one back and returns null when no alert is open.
// The alert is not owned by the caller and the pointer is stale once it closes, so the tests ask
// again instead of keeping it.
juce::AlertWindow* openAlert()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return alert;

    return nullptr;
}

juce::StringArray buttonsOf (juce::AlertWindow& alert)
{
    juce::StringArray texts;

    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            texts.add (button->getButtonText());

    return texts;
}

/** Presses a key in the open alert and lets its result arrive. */
void answer (juce::AlertWindow& alert, int keyCode)
{
    // Calls the key handler through Component's virtual function, so AlertWindow's own handler
    // runs whichever window or button has the keyboard focus.
    static_cast<juce::Component&> (alert).keyPressed (juce::KeyPress (keyCode));
    testsupport::pumpUntil ([] { return openAlert() == nullptr; }, 3000);
}
} // namespace

// Runs uninstallPlugin over a table of folder layouts. Each case arranges its files, states the
// expected message and whether the version file stays, and then checks the disk itself.
TEST_F (Uninstall, RemovesOnlyTheBundleAndNeverFollowsALink)
{
    const auto vst3 = home.home().getChildFile (".vst3");
    const auto system = home.home().getChildFile ("usr-lib-vst3");
    const auto outside = home.home().getChildFile ("outside");
    const auto version = installedFile ("synth");

    // One row of the table. An empty result stands for success; in these rows the version file
    // stays exactly when a message is expected. "Already gone" is a success as well, so a leftover
    // version file is cleared even without a bundle.
    struct Case
    {
        const char* what;
        juce::String name;
        std::function<void()> arrange;
        juce::String result;
        bool versionFileStays;
        std::function<void()> check;
    };

    // The first row also wants the .vst3 folder to survive, as it may hold other plug-ins. In the
    // "../Synth" row the name would resolve from .vst3 to Synth.vst3 directly in the home, so a
    // bundle is put there to show it is not touched.
    const Case cases[] = {
        { "plain bundle", "Synth", [&] { makeBundle (vst3.getChildFile ("Synth.vst3")); }, {}, false, [&] { EXPECT_FALSE (vst3.getChildFile ("Synth.vst3").exists()); EXPECT_TRUE (vst3.isDirectory()); } },
        { "bundle that is a link to a folder outside", "Synth", [&] {
             makeBundle (outside);
             vst3.createDirectory();
             ASSERT_TRUE (outside.createSymbolicLink (vst3.getChildFile ("Synth.vst3"), true)); }, {}, false, [&] {
              // exists() follows links, so only isSymbolicLink() tells whether the link itself
              // went. The library in the target folder must still be there.
              EXPECT_FALSE (vst3.getChildFile ("Synth.vst3").isSymbolicLink());
              EXPECT_TRUE (outside.getChildFile ("Contents/x86_64-linux/plugin.so").existsAsFile()); } },
        { "bundle holding a link to a folder outside", "Synth", [&] {
             makeBundle (outside);
             makeBundle (vst3.getChildFile ("Synth.vst3"));
             ASSERT_TRUE (outside.createSymbolicLink (vst3.getChildFile ("Synth.vst3/Contents/Resources"), true)); }, {}, false, [&] {
              // Here the link sits inside a real bundle: the recursive removal has to delete the
              // link and not walk through it into the outside folder.
              EXPECT_FALSE (vst3.getChildFile ("Synth.vst3").exists());
              EXPECT_TRUE (outside.getChildFile ("Contents/x86_64-linux/plugin.so").existsAsFile()); } },
        { "dangling link", "Synth", [&] {
             vst3.createDirectory();
             // The target never exists, so exists() would be false before and after. A removal
             // that tested only for existence would leave this link behind.
             ASSERT_TRUE (outside.getChildFile ("gone").createSymbolicLink (vst3.getChildFile ("Synth.vst3"), true)); }, {}, false, [&] { EXPECT_FALSE (vst3.getChildFile ("Synth.vst3").isSymbolicLink()); } },
        { "name leading out of the folder", "../Synth", [&] { makeBundle (home.home().getChildFile ("Synth.vst3")); },
          "../Synth cannot be uninstalled: its name is not a plain file name.", true,
          [&] { EXPECT_TRUE (home.home().getChildFile ("Synth.vst3/Contents/x86_64-linux/plugin.so").existsAsFile()); } },
        { "name with a backslash", "a\\b", [] {}, "a\\b cannot be uninstalled: its name is not a plain file name.", true, [] {} },
        { "name ..", "..", [] {}, ".. cannot be uninstalled: its name is not a plain file name.", true,
          [&] { EXPECT_TRUE (home.home().isDirectory()); } },
        { "only in the system folder", "Synth", [&] { makeBundle (system.getChildFile ("Synth.vst3")); },
          "Synth is installed for all users in " + system.getFullPathName() + " - remove it with your package manager.", true,
          [&] { EXPECT_TRUE (system.getChildFile ("Synth.vst3/Contents/x86_64-linux/plugin.so").existsAsFile()); } },
        { "in both folders", "Synth", [&] {
             // The user's own copy is the one removed. The system copy neither blocks that nor is
             // touched, unlike in the row before, where it is the only one and the call is
             // refused.
             makeBundle (system.getChildFile ("Synth.vst3"));
             makeBundle (vst3.getChildFile ("Synth.vst3")); }, {}, false, [&] {
              EXPECT_FALSE (vst3.getChildFile ("Synth.vst3").exists());
              EXPECT_TRUE (system.getChildFile ("Synth.vst3").isDirectory()); } },
        { "already gone", "Synth", [] {}, {}, false, [] {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every row starts from empty folders. The false keeps the clean-up from following the
        // links earlier rows made, and Synth.vst3 in the home is left over from the "../Synth"
        // row.
        vst3.deleteRecursively (false);
        system.deleteRecursively (false);
        outside.deleteRecursively (false);
        home.home().getChildFile ("Synth.vst3").deleteRecursively (false);
        // A successful row deletes the version file, so it is written anew before each one;
        // otherwise versionFileStays would prove nothing.
        version.getParentDirectory().createDirectory();
        version.replaceWithText ("1.2.0");
        c.arrange();

        EXPECT_EQ (quiapp::uninstallPlugin (c.name, "synth", home.home(), system), c.result);
        EXPECT_EQ (version.existsAsFile(), c.versionFileStays);
        c.check();
    }
}

// Takes one view through the whole dialogue in order: look and focus of the alert, cancelling,
// uninstalling by keyboard, the direct call, a system-wide copy, and a catalogue or view that
// changes under an open alert. Later steps build on the state earlier ones leave, so their order
// matters.
TEST_F (Uninstall, ThroughTheMenuAndItsAlert)
{
    // Has to come before openView(), because the view fetches the catalogue as soon as it is
    // built.
    pointAtNothing();
    auto& v = openView();
    v.systemPluginFolder = home.home().getChildFile ("usr-lib-vst3");
    v.applyCatalogue (catalogueWith ({ synthJson }));
    const auto bundle = home.home().getChildFile (".vst3/Aurora Synth.vst3");

    // Imitates a finished install with just a bundle and a version file. There is no list of
    // installed files, so the question later names only the .vst3 bundle. refreshLocal() makes the
    // card take notice of the files.
    const auto install = [&] {
        makeBundle (bundle);
        installedFile ("synth").getParentDirectory().createDirectory();
        installedFile ("synth").replaceWithText ("1.2.0");
        v.refreshLocal();
    };

    // The view in a window of its own, away from the screen's centre.
    juce::DocumentWindow window ("Owner", juce::Colours::black, 0, false);
    // Not owned, because the fixture holds the view and this test destroys it itself near the end.
    // The window must be on the desktop and visible to have the native handle that is compared
    // below.
    window.setContentNonOwned (&v, true);
    window.setTopLeftPosition (40, 60);
    window.addToDesktop();
    window.setVisible (true);

    install();
    ASSERT_EQ (v.cards[0]->installButton.getButtonText(), "Installed");
    // Emptied so that a later empty statusText shows that cancelling reported nothing.
    v.statusText = {};

    // Cancel (Escape) removes nothing.
    quiapp::productMenuChosen (&v, "synth", 5);
    // The alert is looked up without running the message loop, so the menu choice has to open it
    // at once and return without waiting for the answer.
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Uninstall Aurora Synth?");
    // Title and message are joined with ". ", hence the full stop after the question mark.
    EXPECT_EQ (alert->getDescription(), "Uninstall Aurora Synth?. This removes Aurora Synth.vst3 from your plug-in folder.");
    EXPECT_EQ (buttonsOf (*alert), juce::StringArray ({ "Cancel", "Uninstall" }));

    // No icon to be cut off; the default button has the focus, and a focused button its ring.
    EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::NoIcon);

    for (auto* child : alert->getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            EXPECT_TRUE (button->hasFocusOutline()) << button->getButtonText();
        }
    }

    // Focus arrives as an event from the X server, so the loop has to run before the button can
    // have it.
    EXPECT_TRUE (testsupport::pumpUntil ([&] {
        auto* focused = dynamic_cast<juce::TextButton*> (juce::Component::getCurrentlyFocusedComponent());
        return focused != nullptr && focused->getButtonText() == "Cancel";
    },
                                         3000))
        << "Cancel, the default button, has no focus";

    // Over the main window and marked as its dialog.
    EXPECT_EQ (alert->getScreenBounds().getCentre(), window.getScreenBounds().getCentre());
    // A native window handle is an X window id here. It is written in hexadecimal because xprop
    // takes and prints ids that way.
    const auto handle = [] (juce::Component& c) { return juce::String::toHexString ((juce::pointer_sized_int) c.getPeer()->getNativeHandle()); };
    // xprop asks the X server, so this sees the properties as a window manager would, not what
    // JUCE believes it has set.
    const auto properties = quiapp::runChildCommand ({ "xprop", "-id", "0x" + handle (*alert), "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE" }, 10000).output;
    EXPECT_TRUE (properties.contains ("window id # 0x" + handle (window))) << properties;
    EXPECT_TRUE (properties.contains ("_NET_WM_WINDOW_TYPE_DIALOG")) << properties;

    // Escape and Return both cancel, and remove nothing.
    for (const auto keyCode : { juce::KeyPress::escapeKey, juce::KeyPress::returnKey })
    {
        // The first round answers the alert that is still open from the checks above; only the
        // second has to open a new one.
        if (keyCode == juce::KeyPress::returnKey)
            quiapp::productMenuChosen (&v, "synth", 5);

        ASSERT_NE (openAlert(), nullptr);
        answer (*openAlert(), keyCode);
        EXPECT_EQ (openAlert(), nullptr);
        // Gives an uninstall started by mistake time to remove the bundle and post its result, so
        // that the checks below would notice it.
        testsupport::pump (100);
        EXPECT_TRUE (bundle.isDirectory()) << juce::KeyPress (keyCode).getTextDescription();
        EXPECT_EQ (v.statusText, "");
    }

    // Uninstall is one Tab away, and Return presses it there: the card is busy meanwhile and then
    // offers "Install".
    quiapp::productMenuChosen (&v, "synth", 5);
    ASSERT_NE (openAlert(), nullptr);
    // The next keys go in through the native peer and on to the focused component, unlike
    // answer(), which calls the alert directly. They would miss their button if sent before the
    // window has the focus.
    ASSERT_TRUE (testsupport::pumpUntil ([] { return openAlert() != nullptr && openAlert()->getPeer() != nullptr && openAlert()->getPeer()->isFocused(); }, 3000));
    openAlert()->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    auto* focusedButton = dynamic_cast<juce::TextButton*> (juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE (focusedButton, nullptr);
    EXPECT_EQ (focusedButton->getButtonText(), "Uninstall");
    openAlert()->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    testsupport::pumpUntil ([] { return openAlert() == nullptr; }, 3000);
    // The result reaches the view through the message loop, so the text is waited for. Once it is
    // there, the files and the card must already show the new state.
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return v.statusText.isNotEmpty(); }));
    EXPECT_EQ (v.statusText, "Aurora Synth is uninstalled.");
    EXPECT_FALSE (v.statusIsError);
    EXPECT_FALSE (bundle.exists());
    EXPECT_FALSE (installedFile ("synth").exists());
    EXPECT_EQ (v.cards[0]->installButton.getButtonText(), "Install");
    EXPECT_EQ (v.cards[0]->state.busyText, "");

    install();
    v.statusText = {};
    // Called directly, without the question; 0 is the index of the only card. The busy text and
    // the disabled button are checked before the loop runs again, because the delivered result
    // would clear them.
    v.uninstall (0);
    EXPECT_EQ (v.cards[0]->state.busyText, "Uninstalling...");
    EXPECT_FALSE (v.cards[0]->moreButton.isEnabled());
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return v.statusText.isNotEmpty(); }));
    EXPECT_EQ (v.statusText, "Aurora Synth is uninstalled.");

    // A system-wide copy is left to the package manager and reported as an error.
    install();
    // Leaves the version file in place while the only bundle is the system-wide one, so the
    // product still counts as installed.
    bundle.deleteRecursively (false);
    makeBundle (v.systemPluginFolder.getChildFile ("Aurora Synth.vst3"));
    v.uninstall (0);
    // Waits for the error flag and not for text: statusText still holds the previous success
    // message and would end the wait at once.
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return v.statusIsError; }));
    EXPECT_EQ (v.statusText, "Aurora Synth is installed for all users in " + v.systemPluginFolder.getFullPathName()
                                 + " - remove it with your package manager.");
    EXPECT_EQ (v.cards[0]->installButton.getButtonText(), "Installed");
    // Removed so that the steps below deal with the user's copy alone.
    v.systemPluginFolder.deleteRecursively (false);

    // The product leaves the catalogue while the alert is open: confirming does nothing.
    install();
    v.statusText = {};
    quiapp::productMenuChosen (&v, "synth", 5);
    ASSERT_NE (openAlert(), nullptr);
    v.applyCatalogue (catalogueWith ({ R"({"id": "other", "name": "Other", "version": "1.0.0"})" }));
    answer (*openAlert(), juce::KeyPress::returnKey);
    testsupport::pump (200);
    EXPECT_TRUE (bundle.isDirectory());
    EXPECT_TRUE (installedFile ("synth").existsAsFile());
    EXPECT_EQ (v.statusText, "");

    // The view goes while the alert is open.
    v.applyCatalogue (catalogueWith ({ synthJson }));
    quiapp::productMenuChosen (&v, "synth", 5);
    ASSERT_NE (openAlert(), nullptr);
    // The window only refers to the view, so it has to let go of it before view.reset() deletes
    // it. The alert is still open at that point and is answered with its view gone.
    window.clearContentComponent();
    view.reset();
    answer (*openAlert(), juce::KeyPress::returnKey);
    EXPECT_TRUE (bundle.isDirectory());
}

// Tries ids that would lead elsewhere or make odd file names. Each must be refused before anything
// is removed, the bundle included, although the plug-in's name is a valid one.
TEST_F (Uninstall, AnIdThatIsNoPlainFileNameIsRefusedAndNothingIsRemoved)
{
    // Files that the version file of each id would be if the id were taken as a path.
    const auto data = home.dataFolder();
    const auto bundle = home.home().getChildFile (".vst3/Synth.vst3");
    // The version file is named after the id with ".txt" added, inside "Installed": "../x" would
    // be x.txt in the data folder, "a/b" would be b.txt in a subfolder, and ".." would be
    // "...txt". The last entry is an ordinary product's file.
    const juce::File bystanders[] = { data.getChildFile ("x.txt"), data.getChildFile ("Installed/a/b.txt"),
                                      data.getChildFile ("Installed/...txt"), data.getChildFile ("Installed/.txt"),
                                      data.getChildFile ("Installed/~x.txt"), data.getChildFile ("Installed/a\\b.txt"),
                                      installedFile ("synth") };

    for (const auto* id : { "../x", "a/b", "..", "a\\b", "", "~x" })
    {
        SCOPED_TRACE (id);

        // Written again for each id, so a file lost in one round cannot go unnoticed or spoil the
        // next.
        for (const auto& file : bystanders)
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("1.0.0");
        }

        makeBundle (bundle);

        EXPECT_EQ (quiapp::uninstallPlugin ("Synth", id, home.home(), home.home().getChildFile ("usr-lib-vst3")),
                   "Synth cannot be uninstalled: its id is not a plain file name.");

        for (const auto& file : bystanders)
            EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

        EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/plugin.so").existsAsFile());
    }
}

// Holds the lock as an install would and starts the uninstall on a second thread. It must block
// without touching the bundle and then finish normally once the lock is free.
TEST_F (Uninstall, WaitsWhileAnInstallHoldsThePluginLock)
{
    const auto bundle = home.home().getChildFile (".vst3/Synth.vst3");
    makeBundle (bundle);
    // Kept in a unique_ptr so that the lock can be given up in the middle of the test by reset().
    auto install = std::make_unique<quiapp::PluginLock>();
    ASSERT_TRUE (install->isHeld());

    // Read while the other thread runs, hence atomic. The plain result string is read only after
    // join(), which makes the thread's write visible.
    std::atomic<bool> done { false };
    juce::String result;
    std::thread uninstalling ([&] {
        result = quiapp::uninstallPlugin ("Synth", "synth", home.home(), home.home().getChildFile ("usr-lib-vst3"));
        done = true;
    });

    // Long enough for an uninstall that did not wait to have removed the bundle.
    juce::Thread::sleep (500);
    EXPECT_FALSE (done);
    EXPECT_TRUE (bundle.exists());

    // Must come before join(): the thread is waiting for this lock, so joining first would never
    // return.
    install.reset();
    uninstalling.join();
    EXPECT_EQ (result, "");
    EXPECT_FALSE (bundle.exists());
}

namespace
{
// Commits a version of "Aurora Synth" with a VST3, a CLAP and an LV2 build, as an install does,
// stopping after the named step (none: to its end).
quiapp::CommitResult commitAurora (const juce::File& home, const juce::String& version, const juce::String& stopAt = {})
{
    // The stage is laid out like a home folder, one subfolder for each format. Each file's text
    // carries the version, so "clap 1.0" and "clap 2.0" can be told apart.
    const auto staging = quiapp::createStagingHome();
    installtest::writeFile (staging.getChildFile (".vst3/Aurora Synth.vst3/Contents/x86_64-linux/plugin.so"), "vst3 " + version);
    installtest::writeFile (staging.getChildFile (".clap/Aurora Synth.clap"), "clap " + version);
    installtest::writeFile (staging.getChildFile (".lv2/Aurora Synth.lv2/manifest.ttl"), "lv2 " + version);

    quiapp::InstallRecord record;
    record.id = "synth";
    record.name = "Aurora Synth";
    record.version = version;
    // The record keeps the stage's folder name, not its full path.
    record.staging = staging.getFileName();

    quiapp::CommitOptions options;
    // Called with the name of each step; returning false ends the commit there, as if the process
    // had died, and the result is marked abandoned. The name is captured by value, so the callback
    // does not depend on the parameter.
    options.step = [stopAt] (const juce::String& step) { return step != stopAt; };
    return quiapp::commitStage (record, quiapp::checkStage (staging, "Aurora Synth").entries, staging, home, options);
}
} // namespace

// With a recorded file list an uninstall goes by that list and not by the product name. The second
// half hands recovery a removal that was begun but not finished.
TEST_F (Uninstall, APlugInWithAFileListLosesExactlyItsEntriesAndTheQuestionNamesThem)
{
    const auto entries = { home.home().getChildFile (".vst3/Aurora Synth.vst3"), home.home().getChildFile (".clap/Aurora Synth.clap"),
                           home.home().getChildFile (".lv2/Aurora Synth.lv2") };
    // Lies in the same .clap folder as one of the entries, to show that entries are removed one by
    // one and the folder is not swept.
    const auto neighbour = home.home().getChildFile (".clap/Other.clap");
    installtest::writeFile (neighbour, "other");
    const auto system = home.home().getChildFile ("usr-lib-vst3");

    ASSERT_EQ (commitAurora (home.home(), "1.2.0").error, "");

    for (const auto& entry : entries)
        EXPECT_TRUE (entry.exists()) << entry.getFullPathName();

    EXPECT_EQ (quiapp::uninstallQuestion ("Aurora Synth", "synth"),
               "This removes ~/.vst3/Aurora Synth.vst3, ~/.clap/Aurora Synth.clap and ~/.lv2/Aurora Synth.lv2.");
    // No list was recorded for this id, so the question falls back to the name with ".vst3".
    EXPECT_EQ (quiapp::uninstallQuestion ("Other", "other"), "This removes Other.vst3 from your plug-in folder.");

    EXPECT_EQ (quiapp::uninstallPlugin ("Aurora Synth", "synth", home.home(), system), "");

    for (const auto& entry : entries)
        EXPECT_FALSE (entry.exists()) << entry.getFullPathName();

    EXPECT_EQ (neighbour.loadFileAsString(), "other");
    // The version file, the file list and the install record must all go; one left behind could
    // make the product look installed or give recovery something to act on.
    EXPECT_FALSE (installedFile ("synth").exists());
    EXPECT_FALSE (home.dataFolder().getChildFile ("Installed/synth.files").exists());
    EXPECT_TRUE (quiapp::readRecords().isEmpty());

    // An uninstall that stopped half way is finished by the next recovery, and only what it named goes.
    ASSERT_EQ (commitAurora (home.home(), "1.2.0").error, "");
    juce::Array<quiapp::StagedEntry> listed;
    // Read while the plug-in is installed, as the removal record is built from these entries.
    ASSERT_TRUE (quiapp::readInstalledFiles ("synth", listed));
    quiapp::InstallRecord removing;
    removing.id = "synth";
    removing.name = "Aurora Synth";
    removing.phase = quiapp::InstallRecord::Phase::removing;

    // The identity of each file is taken now, before the CLAP build is replaced below. That is how
    // recovery can tell the recorded file from another one under the same name.
    for (const auto& e : listed)
        removing.entries.add ({ e.area, quiapp::placeOf (e, home.home()).getParentDirectory(), e.name, ".a", ".b", {}, quiapp::identityOf (quiapp::placeOf (e, home.home())) });

    // The CLAP build was replaced by the user meanwhile: not the recorded one, so it stays.
    const auto clap = home.home().getChildFile (".clap/Aurora Synth.clap");
    // Written beside the old build and then moved over its name, so the path holds a different
    // file and not the old one with new contents.
    installtest::writeFile (clap.getSiblingFile ("replacing"), "the user's own");
    ASSERT_TRUE (clap.getSiblingFile ("replacing").moveFileTo (clap));
    ASSERT_TRUE (quiapp::writeRecord (removing));

    // An empty list means recovery had no trouble to report; leaving the user's file alone is not
    // an error.
    EXPECT_EQ (quiapp::recoverInstalls(), juce::StringArray());
    EXPECT_FALSE (home.home().getChildFile (".vst3/Aurora Synth.vst3").exists());
    EXPECT_EQ (clap.loadFileAsString(), "the user's own");
    EXPECT_TRUE (quiapp::readRecords().isEmpty());
}

// Stops an update from 1.0 to 2.0 at several steps and uninstalls at once, without a recovery in
// between. The uninstall has to settle the open record itself, or a later recovery could restore
// the old version.
TEST_F (Uninstall, AnUpdateThatWasInterruptedIsSettledFirstSoTheRemovedPlugInNeverComesBack)
{
    const auto system = home.home().getChildFile ("usr-lib-vst3");
    const auto vst3 = home.home().getChildFile (".vst3");

    for (const juce::String stopAt : { "placing", "swapped Aurora Synth.clap", "committed", "recorded" })
    {
        SCOPED_TRACE (stopAt);
        // Each round needs a complete 1.0 first, since the uninstall at the end of the round
        // before removed everything.
        ASSERT_EQ (commitAurora (home.home(), "1.0").error, "");
        ASSERT_TRUE (commitAurora (home.home(), "2.0", stopAt).abandoned);

        EXPECT_EQ (quiapp::uninstallPlugin ("Aurora Synth", "synth", home.home(), system), "");

        // Neither version, no hidden copy, no record that a later recovery would bring back.
        for (const auto& area : { ".vst3", ".clap", ".lv2" })
            EXPECT_TRUE (home.home().getChildFile (area).findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty()) << area;

        EXPECT_TRUE (quiapp::readRecords().isEmpty());
        // Run after the uninstall on purpose: a record or hidden copy that had been missed would
        // come back here, and the two checks below would see it.
        EXPECT_EQ (quiapp::recoverInstalls(), juce::StringArray());
        EXPECT_FALSE (vst3.getChildFile ("Aurora Synth.vst3").exists());
        EXPECT_FALSE (installedFile ("synth").exists());
    }

    // An update whose undo could not put an old copy back (the user put a file of their own under
    // its name): nothing is removed while that copy is still aside.
    ASSERT_EQ (commitAurora (home.home(), "1.0").error, "");
    // Stopping right after the CLAP swap leaves the old CLAP build aside under a hidden name, with
    // the new one in its place.
    ASSERT_TRUE (commitAurora (home.home(), "2.0", "swapped Aurora Synth.clap").abandoned);
    const auto clap = home.home().getChildFile (".clap/Aurora Synth.clap");
    installtest::writeFile (clap.getSiblingFile ("replacing"), "the user's own");
    ASSERT_TRUE (clap.getSiblingFile ("replacing").moveFileTo (clap));
    quiapp::recoverInstalls();
    // Makes sure the situation really exists: a file other than the null one is the old copy that
    // recovery could not put back.
    ASSERT_NE (quiapp::commitNotUndone ("Aurora Synth"), juce::File());
    // Snapshot of the three plug-in folders, hidden entries included, with sizes and hashes.
    // Comparing it before and after shows that the refused uninstall changed nothing, not even the
    // copy kept aside.
    const auto areas = [&] {
        juce::StringArray tree;

        for (const auto& area : { ".vst3", ".clap", ".lv2" })
            tree.addArray (testsupport::treeOf (home.home().getChildFile (area)));

        return tree;
    };
    const auto before = areas();

    const auto refused = quiapp::uninstallPlugin ("Aurora Synth", "synth", home.home(), system);
    // Only the start and the end of the message are compared, because the rest of the hidden
    // copy's name is not known here.
    EXPECT_TRUE (refused.startsWith ("Aurora Synth: the previous version is still kept aside as " + home.home().getFullPathName() + "/.clap/."))
        << refused;
    EXPECT_TRUE (refused.endsWith (" and could not be put back; nothing is uninstalled until it is back.")) << refused;
    EXPECT_EQ (areas(), before);
    EXPECT_EQ (clap.loadFileAsString(), "the user's own");
    // The version file still says 1.0, so the product remains recorded as installed and can be
    // uninstalled once the old copy is back.
    EXPECT_EQ (installedFile ("synth").loadFileAsString(), "1.0");
}
