/*
 * Runs the built program once per table row, each time in a fresh temporary home with an empty
 * runtime folder, and compares how it ends with what the row expects. A row gives the arguments,
 * the exit code, the standard output and a fragment of the standard error. The folder tree is
 * recorded before the start and compared after the end, and one watched display serves the whole
 * table, so a row also fails if the program leaves a file or connects to the display.
 */
#include "ProgramSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// The real program with an option: it answers and ends before it touches the display, a lock or a file.
namespace
{
TEST (CommandLine, OptionsAnswerAndEndWithoutADisplayALockOrAFile)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        // `out` is compared in full, except for the help rows, where it is only the beginning.
        // `errContains` is a fragment, and leaving it empty means that standard error must be
        // empty.
        juce::String out, errContains;
        // When false, the program gets an empty display name, and the check for a two-line usage
        // error is left out, because that message carries its own advice instead of the hint.
        bool withDisplay = true;
    };

    // Only the first lines of the help. A row with this text as `out` and exit code 0 takes the
    // help branch below, which checks the beginning and then the entries.
    const juce::String usage ("Usage: quillane-audio\n  or:  quillane-audio list [--installed | --updates] [--json]\n");
    const juce::String hint ("Try 'quillane-audio --help' for more information.\n");

    // An answered option ends with 0 and a usage error with 2. A mistake wins over a request for
    // help: `--help --bogus` ends with 2 and names `--bogus`, while `list --json --help` has
    // nothing wrong in it and ends with 0 and the help.
    const Case cases[] = {
        { { "--version" }, 0, juce::String ("Quillane Audio app ") + JUCE_APPLICATION_VERSION_STRING + "\n", {} },
        { { "--json", "--version" }, 0, juce::String ("Quillane Audio app ") + JUCE_APPLICATION_VERSION_STRING + "\n", {} },
        { { "--help" }, 0, usage, {} },
        { { "-h" }, 0, usage, {} },
        { { "--frobnicate" }, 2, {}, "quillane-audio: unknown option '--frobnicate'\n" + hint },
        { { "--json", "--frobnicate" }, 2, {}, "quillane-audio: unknown option '--frobnicate'\n" + hint },
        { { "-v" }, 2, {}, "unknown option '-v'" },
        { { "--version=2" }, 2, {}, "unknown option '--version=2'" },
        { { "song.wav" }, 2, {}, "quillane-audio: unknown command 'song.wav'\n" + hint },
        { { "--version", "--help" }, 2, {}, "one option at a time" },
        { { "-h", "--help" }, 2, {}, "one option at a time" },
        { { "--help", "--bogus" }, 2, {}, "unknown option '--bogus'" },
        { { "--help", "list" }, 2, {}, "unexpected argument 'list'" },
        { { "--json" }, 2, {}, "--json needs a command" },
        { { "--" }, 2, {}, "no command after '--'" },
        // A command's mistakes are usage errors too, found before anything is asked of the store.
        { { "list", "--installed", "--updates" }, 2, {}, "not both" },
        { { "list", "aurora-synth" }, 2, {}, "unexpected argument 'aurora-synth' for list" },
        { { "list", "--all" }, 2, {}, "unknown option '--all' for list" },
        { { "list", "--reinstall" }, 2, {}, "unknown option '--reinstall' for list" },
        { { "list", "--", "--installed" }, 2, {}, "unexpected argument '--installed' for list" }, // after "--", no option
        { { "install" }, 2, {}, "install needs at least one plug-in id" },
        { { "install", "--json" }, 2, {}, "install needs at least one plug-in id" },
        { { "install", "--" }, 2, {}, "install needs at least one plug-in id" },
        { { "install", "--installed", "x" }, 2, {}, "unknown option '--installed' for install" },
        { { "uninstall" }, 2, {}, "uninstall needs at least one plug-in id" },
        { { "update" }, 2, {}, "update needs --all" },
        { { "update", "aurora-synth" }, 2, {}, "unexpected argument 'aurora-synth' for update" },
        { { "update", "--all", "--updates" }, 2, {}, "unknown option '--updates' for update" },
        { { "list", "--json", "--help" }, 0, usage, {} },
        { { "list", "--no-sandbox" }, 2, {}, "unknown option '--no-sandbox' for list" },
        { { "uninstall", "--no-sandbox", "x" }, 2, {}, "unknown option '--no-sandbox' for uninstall" },
        { { "install", "-h" }, 0, usage, {} },
        // The window without a display says so at once, and touches nothing (no window.txt).
        { {}, 2, {}, "No display: use a command, for example 'quillane-audio list'; see --help.\n", false },
    };

    const testsupport::WatchedDisplay display;
    ASSERT_GE (display.fd, 0) << "no free display number for the watch";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));

        testsupport::TempHome home;
        const auto runtime = home.home().getChildFile ("runtime");
        ASSERT_TRUE (runtime.createDirectory());
        // Taken after the runtime folder is made, so that the folder belongs to both trees and
        // only what the program adds or removes can make them differ.
        const auto before = testsupport::treeOf (home.home());

        testsupport::Program program (c.args, home.home(), runtime, c.withDisplay ? display.name : juce::String());
        ASSERT_TRUE (program.wait()) << "the program kept running";
        EXPECT_EQ (program.exitCode, c.exitCode) << program.err();

        // The help text: the usage line first, then each command and option with a line of its own.
        if (c.exitCode == 0 && c.out == usage)
        {
            EXPECT_TRUE (program.out().startsWith (c.out)) << program.out();

            // The line break and two spaces in front tie each entry to the start of a line.
            // Without them "install ID" would also be found inside "uninstall ID", and "list " in
            // the usage line.
            for (auto* entry : { "-h, --help ", "--version ", "--json ", "--reinstall ", "--no-sandbox ", "-- ", "list ", "install ID",
                                 "update --all ", "uninstall ID", "130 " })
                EXPECT_TRUE (program.out().contains (juce::String ("\n  ") + entry)) << entry;
        }
        else
        {
            EXPECT_EQ (program.out(), c.out);
        }

        // Any text contains the empty string, so a row that expects silence needs an exact
        // comparison.
        if (c.errContains.isEmpty())
            EXPECT_EQ (program.err(), juce::String());
        else
            EXPECT_TRUE (program.err().contains (c.errContains)) << program.err();

        // A usage error is one line and the hint, not the whole help.
        if (c.exitCode == 2 && c.withDisplay)
        {
            // The end is trimmed first because a final line break would count as a third, empty
            // line.
            EXPECT_EQ (juce::StringArray::fromLines (program.err().trimEnd()).size(), 2) << program.err();
            EXPECT_TRUE (program.err().endsWith ("\n" + hint)) << program.err();
        }

        EXPECT_EQ (testsupport::treeOf (home.home()), before) << "the program wrote in its home or runtime folder";
        EXPECT_FALSE (display.someoneConnected()) << "the program opened the display";
    }
}
} // namespace
