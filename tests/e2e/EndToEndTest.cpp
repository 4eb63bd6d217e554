// The real program in a real X window: a display of its own (Xvfb) with a small window manager,
// the local store on loopback, and real mouse and keyboard input through xdotool. Outcomes are read
// from the data folder and from screenshots, which are kept per step in the output folder.

#include "EndToEndFixture.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace
{
using namespace e2e;

// ---------------------------------------------------------------------------------------------

TEST_F (EndToEnd, InstallFromACardShowsProgressAndEndsInstalled)
{
    ASSERT_TRUE (launch()) << "no 1000 x 680 window appeared";

    auto catalogue = waitForCards();
    ASSERT_TRUE (cardsShown (catalogue)) << "the catalogue did not appear as " << geometry.products << " cards";
    juce::PNGImageFormat().writeImageToStream (catalogue, *output.getChildFile ("main-window.png").createOutputStream());

    EXPECT_TRUE (pixelIs (catalogue, geometry.installFace (0), quiapp::col::accent, "Install (primary) on the first card"));

    const auto busy = clickUntil (geometry.installButton (0), "downloading", [this] (const juce::Image& i) {
        return countPixels (i, geometry.busyLine (0), isAmber) > 10;
    });
    EXPECT_GT (countPixels (busy, geometry.busyLine (0), isAmber), 10) << "no busy line on the card";
    EXPECT_GT (countPixels (busy, Geometry::progressBar(), [] (juce::Colour c) { return ! near (c, quiapp::col::panel); }), 200)
        << "no progress bar in the status line";
    EXPECT_TRUE (pixelIs (busy, geometry.installFace (0), quiapp::col::panel, "Install disabled while busy"));

    const auto record = dataFolder().getChildFile ("Installed").getChildFile ("aurora-synth.txt");
    ASSERT_TRUE (waitFor ([&] { return record.existsAsFile(); }, 30000)) << "aurora-synth was not recorded as installed";
    EXPECT_EQ (record.loadFileAsString().trim(), "1.2.0");
    EXPECT_TRUE (home.home().getChildFile (".vst3/Aurora Synth.vst3").exists());

    const auto successText = juce::String ("Aurora Synth 1.2.0 is installed. Open your DAW and rescan plug-ins if it does not show up.");
    const int successRight = Geometry::statusText().getX() + textWidth (successText, 13.5f, false);

    const auto done = shotUntil ("installed", [&] (const juce::Image& i) {
        return near (i.getPixelAt (geometry.installFace (0).x, geometry.installFace (0).y), quiapp::col::panel)
               && std::abs (rightmostInk (i, Geometry::statusText(), quiapp::col::panel) - successRight) < 8;
    });

    // "Installed" is the disabled, ordinary-style button.
    EXPECT_TRUE (pixelIs (done, geometry.installFace (0), quiapp::col::panel, "the Installed button"));
    EXPECT_EQ (countPixels (done, geometry.busyLine (0), isAmber), 0) << "the busy line stayed";
    EXPECT_EQ (countPixels (done, Geometry::statusText(), isRed), 0) << "the status line shows an error";
    EXPECT_NEAR (rightmostInk (done, Geometry::statusText(), quiapp::col::panel), successRight, 8)
        << "the status line does not end where the success text would";
    EXPECT_TRUE (pixelIs (done, Geometry::progressBar().getCentre(), quiapp::col::panel, "the hidden progress bar"));
}

TEST_F (EndToEnd, LoginThroughTheSheetAndLogOutThroughTheMenu)
{
    ASSERT_TRUE (launch());
    const auto before = waitForCards();
    ASSERT_TRUE (cardsShown (before));

    const juce::String email = "listener.with.a.long.address@quillane-e2e.example", password = "correct horse";
    const auto accountFile = dataFolder().getChildFile ("account.json");

    httplib::Client client ("127.0.0.1", store.port());
    juce::DynamicObject::Ptr credentials (new juce::DynamicObject());
    credentials->setProperty ("email", email);
    credentials->setProperty ("password", password);
    const auto registered = client.Post ("/api/account/register", juce::JSON::toString (juce::var (credentials.get())).toStdString(), "application/json");
    ASSERT_TRUE (registered && registered->status == 200) << "the store did not take the test account";

    const auto panel = geometry.sheetPanel();
    ASSERT_TRUE (pixelIs (before, panel, quiapp::col::bg, "the gap between the cards"));
    const auto sheet = clickUntil (Geometry::accountButton(), "login-sheet", [&] (const juce::Image& i) {
        return near (i.getPixelAt (panel.x, panel.y), quiapp::col::panel);
    });
    ASSERT_TRUE (pixelIs (sheet, panel, quiapp::col::panel, "the login sheet's panel"));
    const auto behind = [this] (const juce::Image& i) { auto c = i.getPixelAt (geometry.outsideSheet().x, geometry.outsideSheet().y); return c.getRed() + c.getGreen() + c.getBlue(); };
    EXPECT_LT (behind (sheet) * 2, behind (before)) << "the view behind the sheet is not dimmed";

    // The e-mail field has the focus; the password field is clicked; Return logs in.
    type (email);
    click (Geometry::passwordField());
    type (password);
    shot ("typed");
    key ("Return");

    ASSERT_TRUE (waitFor ([&] { return accountFile.existsAsFile(); }, 15000)) << "no account.json after logging in";
    const auto account = juce::JSON::parse (accountFile);
    EXPECT_EQ (account["email"].toString(), email);
    EXPECT_TRUE (account["token"].toString().isNotEmpty());
    EXPECT_FALSE (accountFile.loadFileAsString().contains (password));

    // The account button now carries the e-mail, which makes it wider than its 190-pixel minimum.
    const int left = Geometry::accountButtonLeft (textWidth (email, 15.0f, true));
    ASSERT_LT (left, Geometry::accountButtonLeft (0));
    const auto headerColour = before.getPixelAt (left + 6, 34);
    const auto loggedIn = shotUntil ("logged-in", [&] (const juce::Image& i) {
        return ! near (i.getPixelAt (left + 6, 34), headerColour) && cardsShown (i);
    });
    EXPECT_TRUE (cardsShown (loggedIn)) << "the sheet did not close";
    EXPECT_FALSE (near (loggedIn.getPixelAt (left + 6, 34), headerColour)) << "the account button did not grow to the e-mail";
    EXPECT_TRUE (near (loggedIn.getPixelAt (left - 6, 34), headerColour)) << "the account button is wider than the e-mail";

    // The account menu drops down from the button; "Log out" is its last item, so it is clicked
    // just above the menu's lower edge, found where the screen stops differing from before.
    click (Geometry::accountButton());
    int menuBottom = -1;
    shotUntil (
        "account-menu", [&] (const juce::Image& i) {
            const auto differs = [&] (int y) {
                for (int x = left + 10; x < left + 200; x += 5)
                    if (! near (i.getPixelAt (x, y), loggedIn.getPixelAt (x, y), 6))
                        return true;

                return false;
            };

            menuBottom = -1;

            for (int y = 53, same = 0; y < viewHeight && same < 12; ++y)
            {
                if (differs (y))
                {
                    menuBottom = y;
                    same = 0;
                }
                else
                {
                    ++same;
                }
            }

            return menuBottom > 80;
        },
        5000);
    ASSERT_GT (menuBottom, 80) << "no account menu under the button";
    click ({ left + 40, menuBottom - 10 });

    EXPECT_TRUE (waitFor ([&] { return ! accountFile.exists(); }, 10000)) << "account.json stayed after logging out";
    const auto loggedOut = shotUntil ("logged-out", [&] (const juce::Image& i) { return near (i.getPixelAt (left + 6, 34), headerColour); });
    EXPECT_TRUE (near (loggedOut.getPixelAt (left + 6, 34), headerColour)) << "the account button still shows the e-mail";
}

TEST_F (EndToEnd, RefreshWithTheStoreGoneKeepsTheLastList)
{
    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));
    ASSERT_TRUE (waitFor ([&] { return dataFolder().getChildFile ("Cache/catalog.json").existsAsFile(); }, 5000));

    stopping->store (true);
    store.stop();
    click (Geometry::refreshButton());

    const auto unreachable = juce::String ("Could not reach the Quillane store. Check the internet connection.");
    const int withSuffix = Geometry::statusText().getX() + textWidth (unreachable + "  (showing the last list)", 13.5f, false);
    ASSERT_GT (withSuffix, Geometry::statusText().getX() + textWidth (unreachable, 13.5f, false) + 50);

    const auto offline = shotUntil ("store-gone", [&] (const juce::Image& i) {
        return countPixels (i, Geometry::statusText(), isRed) > 20;
    });
    EXPECT_GT (countPixels (offline, Geometry::statusText(), isRed), 20) << "no error on the status line";
    EXPECT_NEAR (rightmostInk (offline, Geometry::statusText(), quiapp::col::panel), withSuffix, 8)
        << "the status line does not end where the unreachable text with its suffix would";
    EXPECT_TRUE (cardsShown (offline)) << "the last list is no longer shown";
}

class Closing : public EndToEnd
{
protected:
    /** Alt+F4, as the window manager's close button would ask; the program must be gone within 2 s. */
    void closeAndExpectTheProgramToEnd()
    {
        run ({ "xdotool", "windowactivate", "--sync", window });
        run ({ "xdotool", "key", "alt+F4" });
        const auto asked = Clock::now();

        EXPECT_TRUE (app->waitForExit (2000)) << "the program was still running 2 s after the close request";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - asked).count();
        std::cout << "The program ended " << ms << " ms after the close request" << std::endl;
        ASSERT_TRUE (app->waitForExit (10000));
        EXPECT_TRUE (WIFEXITED (app->status()) && WEXITSTATUS (app->status()) == 0) << "exit status " << app->status();
    }
};

TEST_F (Closing, DuringADownloadTheProgramEndsQuickly)
{
    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));

    clickUntil (geometry.installButton (1), "download-started", [this] (const juce::Image& i) {
        return countPixels (i, geometry.busyLine (1), isAmber) > 10;
    });
    ASSERT_TRUE (waitFor ([&] { return dataFolder().getChildFile ("Downloads").findChildFiles (juce::File::findFiles, false, "*.part").size() > 0
                                       && dataFolder().getChildFile ("Downloads").findChildFiles (juce::File::findFiles, false, "*.part")[0].getSize() > 512 * 1024; }, 15000))
        << "the download did not get under way";
    shot ("downloading");

    closeAndExpectTheProgramToEnd();
}

TEST_F (Closing, WhileAnInstallerRunsItEndsWithItsHelperAndANewStartOpensAWindow)
{
    // The first card's package is a script that starts a helper and sleeps; both ignore SIGTERM.
    localstore::Fault script;
    script.body = "trap '' TERM\n"
                  "sh -c 'trap \"\" TERM; sleep 60' >/dev/null 2>&1 &\n"
                  "echo $! > \"$HOME/installer-helper\"\n"
                  "sleep 60\n";
    script.contentType = "application/octet-stream";
    store.setFault ("/packages/sleepy.sh", script);

    auto catalogue = juce::JSON::parse (slowedCatalogue());
    const auto first = catalogue["products"][0];
    first["downloads"].getDynamicObject()->setProperty ("linux", "{{store}}/packages/sleepy.sh");
    store.setCatalogue (juce::JSON::toString (catalogue).toStdString());

    ASSERT_TRUE (launch());
    ASSERT_TRUE (cardsShown (waitForCards()));

    const auto helperFile = home.home().getChildFile ("installer-helper");
    clickUntil (geometry.installButton (0), "installer-started", [&] (const juce::Image&) { return helperFile.existsAsFile(); });
    ASSERT_TRUE (waitFor ([&] { return helperFile.loadFileAsString().getIntValue() > 0; }, 15000)) << "the installer did not start";
    shot ("installing");

    closeAndExpectTheProgramToEnd();

    const auto helper = helperFile.loadFileAsString().getIntValue();
    const auto stat = juce::File ("/proc/" + juce::String (helper) + "/stat").loadFileAsString();
    EXPECT_TRUE (stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z")) << "the installer's helper still runs";
    EXPECT_FALSE (dataFolder().getChildFile ("Installed").getChildFile (first["id"].toString() + ".txt").exists());
    EXPECT_TRUE (dataFolder().getChildFile ("Downloads").findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());

    EXPECT_TRUE (launch()) << "a new start right after did not open a window";
}
} // namespace
