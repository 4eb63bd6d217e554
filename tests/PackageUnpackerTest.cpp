/*
 * Tests unpacking a downloaded package. Each test writes an archive to zip, calls quiapp::unzip()
 * with a target folder, and compares the returned text and what is then on disk. An empty text
 * means success; otherwise it is a message, which for a bad entry names that entry. Archives come
 * from small helpers, from byte-level builders that can make false or damaged records, and from
 * common command-line tools. Some refusals must come before anything is written, others when the
 * entry is reached, and the tests tell the two apart by looking for earlier entries in the target.
 */
#include "install/PackageUnpacker.h"
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "app/ChildCommand.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using installtest::modeOf;
using installtest::writeFile;
using installtest::writeZip;
using installtest::ZipItem;

namespace
{
// Gives each test an archive path, a target folder and a folder named outside, which stands for
// the rest of the disk. The umask is fixed at 022 because the tests compare exact modes: under
// 077, a file meant to be 0644 would come out as 0600.
class Unpacker : public testing::Test
{
protected:
    testsupport::TempHome home;
    juce::File zip = home.home().getChildFile ("pkg.zip");
    // Nothing here creates work, so the unpacker has to make the parent folder too.
    juce::File target = home.home().getChildFile ("work/pkg-unpacked");
    juce::File outside = home.home().getChildFile ("outside");
    // umask() returns the mask it replaces. It belongs to the whole process, so TearDown() puts it
    // back for the tests that follow.
    mode_t previousMask = ::umask (022);

    void SetUp() override { outside.createDirectory(); }
    void TearDown() override { ::umask (previousMask); }
};

// In a zip a symbolic link is an entry whose data is the path it points to and whose Unix mode has
// the link type, 0120000, here with permissions 0777.
ZipItem link (const char* name, const juce::String& to)
{
    return { name, to.toStdString(), 0120777 };
}
} // namespace

TEST_F (Unpacker, MakesScriptsAndProgramsExecutableByTheNamingRules)
{
    // A package as Info-ZIP makes it, every file with mode 644.
    const auto source = home.home().getChildFile ("source");
    // Setup.SH shows that the case of the extension does not matter, and Synth.dylib that a file
    // in a MacOS folder counts whatever its extension.
    const char* executable[] = { "install.sh", "Setup.SH", "bin/tool", "Contents/MacOS/Synth.dylib", "Standalone/Synth.AppImage" };
    // The counterparts: a shared library outside MacOS, a name that is nothing but a dot and a
    // word, and a folder whose name merely begins with MacOS.
    const char* plain[] = { "Synth.vst3/Contents/x86_64-linux/Synth.so", ".config", "docs/readme.txt", "MacOS.d/x.txt" };

    for (auto* name : executable)
        writeFile (source.getChildFile (name), "x");

    for (auto* name : plain)
        writeFile (source.getChildFile (name), "x");

    // The two paths are passed as $0 and $1, not pasted into the script, so the shell does not
    // interpret characters in them. The cd makes the names in the archive relative to source.
    ASSERT_TRUE (quiapp::runChildCommand ({ "/bin/sh", "-c", "cd \"$0\" && zip -q -r \"$1\" .", source.getFullPathName(), zip.getFullPathName() }, 60000).finished);
    ASSERT_TRUE (zip.existsAsFile());

    EXPECT_EQ (quiapp::unzip (zip, target), "");

    for (auto* name : executable)
        EXPECT_EQ (modeOf (target.getChildFile (name)), 0755) << name;

    for (auto* name : plain)
        EXPECT_EQ (modeOf (target.getChildFile (name)), 0644) << name;
}

TEST_F (Unpacker, BackslashNamesBecomeFolders)
{
    // On Linux a backslash is an ordinary character in a file name, so without conversion this
    // would become a single file called dir\tool.sh.
    writeZip (zip, { { "dir\\tool.sh", "echo hi\n" } });

    EXPECT_EQ (quiapp::unzip (zip, target), "");
    EXPECT_EQ (modeOf (target.getChildFile ("dir/tool.sh")), 0755);
}

TEST_F (Unpacker, EntriesOutsideTheTargetStopTheUnpacking)
{
    const auto absolute = outside.getChildFile ("abs.sh").getFullPathName();

    // The second case reports ../evil.sh with a slash, so names are converted before they are
    // checked. The third goes down one folder and up two, which ends beside the target, just like
    // the first.
    const std::pair<juce::String, juce::String> cases[] = {
        { "../evil.sh", "Could not unpack: ../evil.sh: lies outside the package folder" },
        { "..\\evil.sh", "Could not unpack: ../evil.sh: lies outside the package folder" },
        { "dir/../../evil.sh", "Could not unpack: dir/../../evil.sh: lies outside the package folder" },
        { absolute, "Could not unpack: " + absolute + ": lies outside the package folder" },
    };

    for (const auto& [name, message] : cases)
    {
        SCOPED_TRACE (name);
        writeZip (zip, { { "first.txt", "1" }, { name, "echo evil\n" } });

        EXPECT_EQ (quiapp::unzip (zip, target), message);
        EXPECT_FALSE (target.getSiblingFile ("evil.sh").exists());
        EXPECT_FALSE (outside.getChildFile ("abs.sh").exists());
        // The check happens as each entry is reached: the one before the bad entry has been
        // written and stays.
        EXPECT_TRUE (target.getChildFile ("first.txt").existsAsFile());
    }
}

TEST_F (Unpacker, NothingIsWrittenThroughALinkEntry)
{
    const auto victim = outside.getChildFile ("victim.sh");

    // A file entry with the name of an earlier link replaces the link instead of writing through it.
    writeZip (zip, { link ("payload", victim.getFullPathName()), { "payload", "echo evil\n" } });
    EXPECT_EQ (quiapp::unzip (zip, target), "");
    EXPECT_FALSE (victim.exists());
    EXPECT_FALSE (target.getChildFile ("payload").isSymbolicLink());
    EXPECT_EQ (target.getChildFile ("payload").loadFileAsString(), "echo evil\n");

    // A file below a linked folder is refused.
    writeZip (zip, { link ("lib", outside.getFullPathName()), { "lib/victim.sh", "echo evil\n" } });
    // Only the start is compared; the reason after the entry's name is left open.
    EXPECT_TRUE (quiapp::unzip (zip, target).startsWith ("Could not unpack: lib/victim.sh: "));
    EXPECT_FALSE (victim.exists());
}

TEST_F (Unpacker, ExecuteBitsNeverFollowLinks)
{
    writeFile (outside.getChildFile ("tool"), "outside file", 0644);
    writeFile (outside.getChildFile ("bin/run"), "outside file", 0644);

    writeZip (zip, { link ("tool", outside.getChildFile ("tool").getFullPathName()),
                     link ("linked", outside.getChildFile ("bin").getFullPathName()),
                     { "install.sh", "echo hi\n" } });

    EXPECT_EQ (quiapp::unzip (zip, target), "");
    EXPECT_TRUE (target.getChildFile ("tool").isSymbolicLink());
    EXPECT_EQ (modeOf (outside.getChildFile ("tool")), 0644);
    EXPECT_EQ (modeOf (outside.getChildFile ("bin/run")), 0644);
    EXPECT_EQ (modeOf (target.getChildFile ("install.sh")), 0755);
}

TEST_F (Unpacker, ATargetBelowALinkedFolderIsUsedAsItIs)
{
    // As a home folder under a linked /home: only links inside the package folder are refused.
    const auto real = home.home().getChildFile ("real");
    const auto linked = home.home().getChildFile ("linked");
    real.createDirectory();
    ASSERT_TRUE (real.createSymbolicLink (linked, true));

    writeZip (zip, { { "bin/install.sh", "echo hi\n" } });
    // The link lies above the target, so the files end up in real, where the next line reads them.
    EXPECT_EQ (quiapp::unzip (zip, linked.getChildFile ("pkg-unpacked")), "");
    EXPECT_EQ (real.getChildFile ("pkg-unpacked/bin/install.sh").loadFileAsString(), "echo hi\n");
}

// An archive with no entries, a text file and a path with no file give the same message, so
// callers need not tell them apart.
TEST_F (Unpacker, ArchivesWithoutEntriesAreNotPackages)
{
    writeZip (zip, {});
    EXPECT_EQ (quiapp::unzip (zip, target), "The download is not a valid zip file.");

    zip.replaceWithText ("#!/bin/sh\necho not a zip\n");
    EXPECT_EQ (quiapp::unzip (zip, target), "The download is not a valid zip file.");

    EXPECT_EQ (quiapp::unzip (home.home().getChildFile ("missing.zip"), target), "The download is not a valid zip file.");
}

// The target is emptied before the second unpacking; otherwise old/a.txt would remain beside the
// new files.
TEST_F (Unpacker, UnpackingAgainLeavesOnlyTheNewPackage)
{
    writeZip (zip, { { "old/a.txt", "a" } });
    ASSERT_EQ (quiapp::unzip (zip, target), "");

    writeZip (zip, { { "new/b.txt", "b" } });
    EXPECT_EQ (quiapp::unzip (zip, target), "");

    EXPECT_FALSE (target.getChildFile ("old").exists());
    EXPECT_EQ (target.getChildFile ("new/b.txt").loadFileAsString(), "b");
}

TEST_F (Unpacker, HostileAndDamagedArchives)
{
    using ziptest::Entry;
    using ziptest::Method;

    // A file outside the package folder that no archive may change in any way.
    const auto victim = outside.getChildFile ("victim.sh");
    // Months count from 0, so this is 1 January 2020. A time well in the past makes any later
    // write to the file show up as a changed time.
    const auto victimTime = juce::Time (2020, 0, 1, 12, 0);
    const auto linkTo = [] (const char* name, const juce::File& to) { return Entry { name, to.getFullPathName().toStdString(), Method::stored, 0120777 }; };
    // 040755 is the folder type, 040000, with permissions 0755.
    const auto folder = [] (const char* name) { return Entry { name, {}, Method::stored, 040755 }; };
    const auto write = [this] (const std::vector<Entry>& entries) { ziptest::writeBytes (zip, ziptest::buildZip (entries)); };
    // Varied text, so that every method has something to compress.
    std::string body;

    // The running number makes each line different; the loop stops once the text reaches 300,000
    // bytes.
    for (int i = 0; body.size() < 300000; ++i)
        body += "gain " + std::to_string (i) + " ratio attack release\n";

    const auto fileCount = [this] { return target.findChildFiles (juce::File::findFiles, true).size(); };

    // A device, FIFO or socket entry after a file and a folder: refused before either is made.
    const auto special = [&] (const char* name, int mode) {
        // name and mode are captured by value because the returned function runs later, when the
        // parameters of special are gone.
        return [&, name, mode] { write ({ { "readme.txt", "hi" }, folder ("bin/"), { name, "", Method::stored, mode } }); };
    };
    const auto nothingMade = [this] { EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0); };

    // One archive and the answer expected for it. makeArchive is stored as a function so that each
    // archive is written just before it is unpacked, replacing the one from the previous case.
    struct Case
    {
        const char* what;
        std::function<void()> makeArchive;
        juce::String result; // the whole result, or the start of a "Could not unpack: " one
        std::function<void()> check;
    };

    const Case cases[] = {
        { "a link, then a file through it",
          [&] { write ({ linkTo ("lib", outside), { "lib/victim.sh", "echo evil\n" } }); },
          "Could not unpack: lib/victim.sh: ",
          [&] { EXPECT_TRUE (target.getChildFile ("lib").isSymbolicLink()); } },

        { "a link to the outside file, then a file of the link's name",
          [&] { write ({ linkTo ("payload", victim), { "payload", "echo evil\n" } }); },
          "",
          [&] {
        EXPECT_FALSE (target.getChildFile ("payload").isSymbolicLink());
        EXPECT_EQ (target.getChildFile ("payload").loadFileAsString(), "echo evil\n");
         } },

        { "a link at a folder entry's path",
          [&] { write ({ linkTo ("dir", outside), folder ("dir/"), { "dir/victim.sh", "echo evil\n" } }); },
          "",
          [&] {
        EXPECT_FALSE (target.getChildFile ("dir").isSymbolicLink());
        EXPECT_EQ (target.getChildFile ("dir/victim.sh").loadFileAsString(), "echo evil\n");
         } },

               { "a stored script altered after its CRC was taken", [&] {
                    auto bytes = ziptest::buildZip ({ { "install.sh", "echo safe\n" } });
                    // Both texts are 9 bytes long and the entry is stored uncompressed, so sizes
                    // and offsets still fit and only the CRC disagrees with the data.
                    bytes.replace (bytes.find ("echo safe"), 9, "echo evil");
                    ziptest::writeBytes (zip, bytes);
                },
                 "Could not unpack: install.sh: ", nullptr },

               { "a deflated entry cut short", [&] { write ({ { "install.sh", "echo hi\n" }, { "lib.so", body, Method::deflate, 0100644, -1, 200 } }); }, "Could not unpack: lib.so: ", nullptr },

               { "an archive cut short", [&] {
                    const auto bytes = ziptest::buildZip ({ { "install.sh", "echo hi\n" }, { "lib.so", body, Method::deflate } });
                    // A zip is found through the end record at its tail. Half the bytes lose that
                    // record, so the whole file is rejected and no single entry is named.
                    ziptest::writeBytes (zip, bytes.substr (0, bytes.size() / 2));
                },
                 "The download is not a valid zip file.", nullptr },

               { "an unknown compression method", [&] { write ({ { "install.sh", "echo hi\n", (Method) 6 } }); }, "Could not unpack: install.sh: ", nullptr },

               { "every compression method", [&] { write ({ { "stored.txt", body }, { "deflate.txt", body, Method::deflate }, { "bzip2.txt", body, Method::bzip2 }, { "lzma.txt", body, Method::lzma }, { "xz.txt", body, Method::xz }, { "zstd.txt", body, Method::zstd }, { "R\xc3\xa9glages/\xc3\xa9t\xc3\xa9.txt", "ok" } }); }, "", [&] {
              for (auto* name : { "stored.txt", "deflate.txt", "bzip2.txt", "lzma.txt", "xz.txt", "zstd.txt" })
                  EXPECT_TRUE (target.getChildFile (name).loadFileAsString().toStdString() == body) << name;

              EXPECT_EQ (target.getChildFile (juce::CharPointer_UTF8 ("R\xc3\xa9glages/\xc3\xa9t\xc3\xa9.txt")).loadFileAsString(), "ok"); } },

               { "70,000 entries behind a zip64 end record", [&] {
              // The ordinary end record counts entries in 16 bits, at most 65,535, so 70,000 need
              // the zip64 one. Dividing by 1000 spreads them over folders d0 to d69; entry 69999
              // goes to d69.
              std::vector<Entry> entries;

              for (int i = 0; i < 70000; ++i)
                  entries.push_back ({ "d" + std::to_string (i / 1000) + "/f" + std::to_string (i) + ".txt", std::to_string (i) });

              write (entries); }, "", [&] {
              EXPECT_EQ (fileCount(), 70000);
              EXPECT_EQ (target.getChildFile ("d69/f69999.txt").loadFileAsString(), "69999"); } },

               { "declared sizes beyond the free space", [&] { write ({ { "install.sh", "echo hi\n" }, { "bomb.bin", body, Method::deflate, 0100644, (juce::int64) 1 << 50 } }); }, "Could not unpack: not enough disk space", [&] { EXPECT_EQ (fileCount(), 0); } },

               { "an entry that writes more than it declared", [&] { write ({ { "bomb.bin", body, Method::deflate, 0100644, 1000 } }); }, "Could not unpack: bomb.bin: ", [&] { EXPECT_LE (target.getChildFile ("bomb.bin").getSize(), 1000); } },

               { "a FIFO entry", special ("bin\\pipe", 010644), "Could not unpack: bin/pipe: is a FIFO", nothingMade },

               { "a character device entry", special ("bin/null", 020666), "Could not unpack: bin/null: is a character device", nothingMade },

               { "a block device entry", special ("disk", 060660), "Could not unpack: disk: is a block device", nothingMade },

               { "a socket entry", special ("control", 0140755), "Could not unpack: control: is a socket", nothingMade },

               { "an entry made on MS-DOS whose attributes read like a FIFO", [&] { write ({ { "readme.txt", "hi", Method::stored, 010644, -1, 0, 0 } }); }, "", [&] { EXPECT_EQ (target.getChildFile ("readme.txt").loadFileAsString(), "hi"); } },

               { "a FIFO entry behind a zip64 end record", [&] {
              std::vector<Entry> entries;

              for (int i = 0; i < 70000; ++i)
                  entries.push_back ({ "d" + std::to_string (i / 1000) + "/f" + std::to_string (i) + ".txt", std::to_string (i) });

              // The FIFO is the last of 70,001 entries, beyond what a 16-bit count can reach, so
              // it is found only if the zip64 count is used. 010600 is the FIFO type with
              // permissions 0600.
              entries.push_back ({ "d69/pipe", "", Method::stored, 010600 });
              write (entries); }, "Could not unpack: d69/pipe: is a FIFO", nothingMade },

               { "not a zip", [&] { zip.replaceWithText ("#!/bin/sh\necho not a zip\n"); }, "The download is not a valid zip file.", nullptr },

               { "an empty zip", [&] { write ({}); }, "The download is not a valid zip file.", nullptr },

               { "a missing file", [&] { zip.deleteFile(); }, "The download is not a valid zip file.", nullptr },
               };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written anew for each case, so that one case cannot affect the next. Mode 0640 differs
        // from the 0644 and 0755 that unpacked files get, so a changed mode would be noticed.
        writeFile (victim, "keep\n", 0640);
        // Has to follow the write, which sets the time to now.
        victim.setLastModificationTime (victimTime);
        c.makeArchive();

        const auto result = quiapp::unzip (zip, target);

        // For these results the text after the prefix may carry a reason that the table does not
        // spell out.
        if (c.result.startsWith ("Could not unpack: "))
        {
            EXPECT_TRUE (result.startsWith (c.result)) << result;
        }
        else
        {
            // Compared as a whole, because the expected text may be empty and every string starts
            // with an empty one: a prefix test would accept any error as success.
            EXPECT_EQ (result, c.result);
        }

        EXPECT_EQ (victim.loadFileAsString(), "keep\n");
        EXPECT_EQ (modeOf (victim), 0640);
        EXPECT_EQ (victim.getLastModificationTime(), victimTime);
        // The victim is the one thing in outside, so a count of 1 means that nothing was added
        // next to it.
        EXPECT_EQ (outside.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 1);
    }
}

TEST_F (Unpacker, AFailedWriteStopsTheUnpacking)
{
    // One MiB of the same letter deflates to very little, so the archive is small while the
    // unpacked file is far larger than the limit set below.
    ziptest::writeBytes (zip, ziptest::buildZip ({ { "big.bin", std::string (1 << 20, 'x'), ziptest::Method::deflate },
                                                   { "install.sh", "echo hi\n" } }));

    // A file-size limit makes the write fail; in a child process, so that it binds nothing else.
    const auto child = ::fork();

    // By default SIGXFSZ would kill the child; ignored, it lets the write fail with an error that
    // the unpacker can report. _exit() skips the exit handlers and buffered output the child
    // shares with the test program. Code 0 means that the expected message came back.
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        // The soft and the hard limit, both 64 KiB, a sixteenth of the entry's size.
        const rlimit limit { 64 * 1024, 64 * 1024 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (quiapp::unzip (zip, target).startsWith ("Could not unpack: big.bin: ") ? 0 : 1);
    }

    int status = -1;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // An exit code exists only if the child ended by itself, so that is asked first.
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    // The child wrote to the same disk, so the parent can see that the entry after the failed one
    // was not made.
    EXPECT_FALSE (target.getChildFile ("install.sh").exists());
}

TEST_F (Unpacker, AJobAskedToStopEndsInTheMiddleOfALargeEntry)
{
    // 128 MiB of zeros deflate to a few hundred KiB, but take a while to write out.
    const size_t size = 128u << 20;
    ziptest::writeBytes (zip, ziptest::buildZip ({ { "big.bin", std::string (size, '\0'), ziptest::Method::deflate },
                                                   { "install.sh", "echo hi\n" } }));
    juce::ThreadPool pool (1);
    std::atomic<bool> started { false };
    // Keeps this text if the job never gets to assign its result, so that a job that did not run
    // is not mistaken for a cancelled one.
    juce::String result = "not finished";

    pool.addJob ([&] {
        started = true;
        result = quiapp::unzip (zip, target);
    });

    // A job removed before it starts is simply dropped; waiting for the flag makes sure that there
    // is a running one to interrupt.
    while (! started)
        juce::Thread::yield();

    // Asks the running job to stop and waits up to 10 seconds for it. True means that the job has
    // ended, so result can be read without a lock.
    EXPECT_TRUE (pool.removeAllJobs (true, 10000));
    EXPECT_EQ (result, "Cancelled.");
    // The file may be partly written, but must not have reached its full 128 MiB.
    EXPECT_LT (target.getChildFile ("big.bin").getSize(), (juce::int64) size);
    EXPECT_FALSE (target.getChildFile ("install.sh").exists());
}

TEST_F (Unpacker, EntriesHiddenFromTheDirectoryAreFoundBeforeAnythingIsWritten)
{
    using ziptest::Method;

    // An ordinary file comes first, so that an unpacker which checked entries one at a time would
    // already have written ok.txt when it met the special one.
    const auto withSpecial = [] (int mode) { return ziptest::buildZip ({ { "ok.txt", "ok" }, { "pipe", "", Method::stored, mode } }); };
    const auto fifo = withSpecial (010644), device = withSpecial (020666);
    const auto plain = ziptest::buildZip ({ { "ok.txt", "ok" }, { "b.txt", "b" } });
    auto renamed = plain;
    // Local headers come before the directory, so the first match is the one in the local header.
    // The directory still says b.txt, and since both names have 5 bytes no offset moves.
    renamed.replace (renamed.find ("b.txt"), 5, "c.txt"); // the local header's name only

    const juce::String isFifo = "Could not unpack: pipe: is a FIFO", isDevice = "Could not unpack: pipe: is a character device";
    const juce::String mismatch = "Could not unpack: its directory does not match its entries";

    // In these archives a quick look at the directory gives a false picture. With an end record
    // that counts one entry, for example, a reader that believes the count sees ok.txt and misses
    // the pipe after it.
    const std::pair<const char*, std::string> refused[] = {
        { "a FIFO behind an end record that counts one entry", ziptest::withEndRecordCount (fifo, 1) },
        { "a FIFO behind 4 KiB of prepended bytes", ziptest::withPrefix (fifo, 4096, false) },
        { "a FIFO behind a decoy directory offset", ziptest::withPrefix (fifo, 4096, true) },
        { "a character device behind an end record that counts one entry", ziptest::withEndRecordCount (device, 1) },
        { "a character device behind a decoy directory offset", ziptest::withPrefix (device, 4096, true) },
        { "two directory records for one entry", ziptest::withRecordOffset (plain, 1, 0) },
        { "a local header that names another file", renamed },
    };

    // Matched to refused by position, so a new case needs its result at the same index.
    const juce::String results[] = { isFifo, isFifo, isFifo, isDevice, isDevice, mismatch, mismatch };

    for (size_t i = 0; i < std::size (refused); ++i)
    {
        SCOPED_TRACE (refused[i].first);
        ziptest::writeBytes (zip, refused[i].second);

        EXPECT_EQ (quiapp::unzip (zip, target), results[i]);
        // Not even ok.txt may exist: the whole archive is examined before the first write, unlike
        // a name that leads outside the target, which stops the work halfway.
        EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    }

    // Padding before the archive, as a self-extracting stub leaves it, hides nothing and is read;
    // so is a folder whose directory record has no slash (the archive reader adds one).
    const std::pair<const char*, std::string> accepted[] = {
        { "plain files behind padding", ziptest::withPrefix (plain, 4096, false) },
        { "plain files behind a decoy", ziptest::withPrefix (plain, 4096, true) },
        { "a folder named without its slash", ziptest::buildZip ({ { "ok.txt", "ok" }, { "b.txt", "b" }, { "d", "", Method::stored, 040755 } }) },
    };

    for (const auto& [what, bytes] : accepted)
    {
        SCOPED_TRACE (what);
        ziptest::writeBytes (zip, bytes);

        EXPECT_EQ (quiapp::unzip (zip, target), "");
        EXPECT_EQ (target.getChildFile ("ok.txt").loadFileAsString(), "ok");
        EXPECT_EQ (target.getChildFile ("b.txt").loadFileAsString(), "b");
    }

    // The target still holds the last archive of the loop, the one with d in it. The entry's name
    // has no slash, so its mode, 040755, is what marks it as a folder.
    EXPECT_TRUE (target.getChildFile ("d").isDirectory());
}

// Replaces the archive between the checks and the writing. Every entry has to be compared again
// with what was checked, or the replacement's contents would reach the disk under the earlier
// approval.
TEST_F (Unpacker, AnEntryTheChecksDidNotSeeIsNeverWritten)
{
    const auto checked = ziptest::buildZip ({ { "ok.txt", "ok" }, { "b.txt", "b" } });
    // Each replacement keeps ok.txt and differs from the checked archive in one respect: the
    // second entry's name, its type, or the number of entries.
    const std::pair<const char*, std::string> swapped[] = {
        { "another name", ziptest::buildZip ({ { "ok.txt", "ok" }, { "c.txt", "c" } }) },
        { "another type", ziptest::buildZip ({ { "ok.txt", "ok" }, { "b.txt", "", ziptest::Method::stored, 040755 } }) },
        { "one entry more", ziptest::buildZip ({ { "ok.txt", "ok" }, { "b.txt", "b" }, { "c.txt", "c" } }) },
    };

    for (const auto& [what, bytes] : swapped)
    {
        SCOPED_TRACE (what);
        ziptest::writeBytes (zip, checked);
        // The bytes are copied into the lambda under a new name, because C++17 does not allow a
        // structured binding to be captured directly.
        quiapp::setBeforeWritingForTests ([&, replacement = bytes] { ziptest::writeBytes (zip, replacement); });

        const auto result = quiapp::unzip (zip, target);
        // The hook is global and refers to this test's zip path, so it is removed before anything
        // else can call unzip().
        quiapp::setBeforeWritingForTests (nullptr);

        // The entry's name in the middle differs between cases, so just the two ends are compared.
        EXPECT_TRUE (result.startsWith ("Could not unpack: ") && result.endsWith (": changed while it was unpacked")) << result;
        EXPECT_FALSE (target.getChildFile ("c.txt").exists());
        EXPECT_FALSE (target.getChildFile ("b.txt").isDirectory());
    }
}

namespace
{
// Runs a shell command line in folder; false when it could not run or failed.
bool shellIn (const juce::File& folder, const juce::String& command)
{
    // The folder goes in as $0 and needs no quoting, but command becomes part of the script, so
    // callers must quote the paths inside it.
    const auto result = quiapp::runChildCommand ({ "/bin/sh", "-c", "cd \"$0\" && " + command, folder.getFullPathName() }, 120000);
    return result.finished && result.exitCode == 0;
}
} // namespace

TEST_F (Unpacker, ArchivesAsTheCommonToolsMakeThemUnpack)
{
    using ziptest::Entry;

    // A package with a script, a bundle, a name beyond ASCII and a link inside it.
    const auto source = home.home().getChildFile ("source");
    const juce::String accented = juce::CharPointer_UTF8 ("pkg/Pr\xc3\xa9sets/Caf\xc3\xa9.fxp");
    // The same name in two encodings: in code page 437 é is the single byte 0x82, in UTF-8 the two
    // bytes 0xC3 0xA9.
    const std::string cp437Name = "pkg/Pr\x82sets/Caf\x82.fxp", utf8Name = accented.toStdString();
    writeFile (source.getChildFile ("pkg/install.sh"), "echo hi\n");
    writeFile (source.getChildFile (accented), "preset");
    std::string binary;

    for (int i = 0; binary.size() < 200000; ++i)
        binary += "block " + std::to_string (i) + "\n";

    writeFile (source.getChildFile ("pkg/Synth.vst3/Contents/x86_64-linux/Synth.so"), binary);
    // The link's target is a bare file name, resolved in the link's own folder, so it still leads
    // to Synth.so after unpacking somewhere else.
    std::filesystem::create_symlink ("Synth.so", source.getChildFile ("pkg/Synth.vst3/Contents/x86_64-linux/Current.so").getFullPathName().toStdString());

    // Quoted for the shell commands below; the Python helper swaps the single quotes for double
    // ones to get a string literal.
    const auto zipPath = "'" + zip.getFullPathName() + "'";

    // The script writes to the archive the caller names, or to its output when redirected.
    const auto python = [&] (const juce::String& code, const juce::String& redirect = {}) {
        const auto script = home.home().getChildFile ("make.py");
        script.replaceWithText ("import os, sys, zipfile\nout = " + zipPath.replace ("'", "\"") + "\n" + code);
        // redirect stays outside the quotes so that the shell acts on it. The script runs in
        // source, where the relative path pkg can be found.
        return shellIn (source, "/usr/bin/python3 '" + script.getFullPathName() + "'" + redirect);
    };

    // One way to make the archive. The flags say how much of the package it holds, and so how many
    // of the checks in the loop apply.
    struct Case
    {
        const char* what;
        std::function<bool()> make;
        // When false, the tool followed the link and stored a second copy of the library, so
        // Current.so comes out as an ordinary file.
        bool hasLink = false; // the tool keeps links as links
        bool unicodeOnly = false; // only the preset with its name
        bool madeByHand = false; // the script and the preset only
    };

    // The streamed variants write to a pipe, where a tool cannot go back to fill in sizes and CRC,
    // so these follow the data instead of standing in the local header.
    const Case cases[] = {
        { "Info-ZIP", [&] { return shellIn (source, "zip -q -r " + zipPath + " pkg"); } },
        { "Info-ZIP, streamed", [&] { return shellIn (source, "zip -q -r - pkg | cat > " + zipPath); } },
        { "Info-ZIP, zip64", [&] { return shellIn (source, "zip -q -r -fz " + zipPath + " pkg"); } },
        { "Info-ZIP, links kept", [&] { return shellIn (source, "zip -q -r -y " + zipPath + " pkg"); }, true },
        { "Python's zipfile", [&] { return python ("with zipfile.ZipFile (out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                   "    for root, dirs, files in os.walk ('pkg'):\n"
                                                   "        for f in files: z.write (os.path.join (root, f))\n"); } },
        { "Python's zipfile, streamed", [&] { return python ("with zipfile.ZipFile (sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                             "    for root, dirs, files in os.walk ('pkg'):\n"
                                                             "        for f in files:\n"
                                                             "            p = os.path.join (root, f)\n"
                                                             "            with open (p, 'rb') as i, z.open (p, 'w') as o: o.write (i.read())\n",
                                                             " | cat > " + zipPath); } },
        { "Python's zipfile, zip64", [&] { return python ("with zipfile.ZipFile (out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                          "    for root, dirs, files in os.walk ('pkg'):\n"
                                                          "        for f in files:\n"
                                                          "            p = os.path.join (root, f)\n"
                                                          "            with open (p, 'rb') as i, z.open (p, 'w', force_zip64=True) as o: o.write (i.read())\n"); } },
        { "7-Zip", [&] { return shellIn (source, "7zz a -tzip -bd " + zipPath + " pkg >/dev/null"); } },
        { "bsdtar", [&] { return shellIn (source, "bsdtar --format zip -cf " + zipPath + " pkg"); }, true },
        { "an archive comment", [&] { return shellIn (source, "zip -q -r " + zipPath + " pkg && echo 'Quillane package' | zip -q -z " + zipPath); } },
        { "a self-extracting prefix", [&] {
             // Puts a short script and 3000 zero bytes before the archive; zip -A then corrects
             // the offsets inside it to count from the start of the longer file.
             return shellIn (source, "zip -q -r stub.zip pkg && { printf '#!/bin/sh\\nexit 0\\n'; head -c 3000 /dev/zero; cat stub.zip; } > " + zipPath
                                         + " && rm stub.zip && zip -q -A " + zipPath);
         } },
        { "backslash paths, made on Windows", [&] {
             // Host 0 means MS-DOS and the mode is 0, so the archive carries no Unix permissions;
             // install.sh can become executable only through its name.
             ziptest::writeBytes (zip, ziptest::buildZip ({ Entry { "pkg\\install.sh", "echo hi\n", ziptest::Method::deflate, 0, -1, 0, 0 },
                                                            Entry { "pkg\\Pr\xc3\xa9sets\\Caf\xc3\xa9.fxp", "preset", ziptest::Method::stored, 0, -1, 0, 0 } }));
             return true;
         },
          false, false, true },
        // The name in the DOS code page, and in UTF-8 beside it, as Windows tools store it.
        { "the Unicode path field", [&] {
             // The field carries the UTF-8 name together with a CRC of the name in the header,
             // which is why both are passed. Without the field, the header's bytes would have to
             // be read in the DOS code page.
             ziptest::writeBytes (zip, ziptest::buildZip ({ Entry { cp437Name, "preset", ziptest::Method::stored, 0, -1, 0, 0, ziptest::unicodePathField (cp437Name, utf8Name), 0 } }));
             return true;
         },
          false, true },
        { "the Unicode path field and the UTF-8 flag", [&] {
             // Here the header's name is already UTF-8 and flagged so, and the field repeats it;
             // the two must lead to one and the same file. Host 3 is Unix, so the mode counts.
             ziptest::writeBytes (zip, ziptest::buildZip ({ Entry { utf8Name, "preset", ziptest::Method::deflate, 0100644, -1, 0, 3, ziptest::unicodePathField (utf8Name, utf8Name), 1 } }));
             return true;
         },
          false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // zip adds to an archive that already exists, so entries from the previous case would
        // otherwise be carried over.
        zip.deleteFile();
        // Stops the test if a tool is not installed or fails, since there would be no archive to
        // judge.
        ASSERT_TRUE (c.make());

        EXPECT_EQ (quiapp::unzip (zip, target), "");
        // The preset is in every case's archive, so this check comes before the flags cut the rest
        // short.
        EXPECT_EQ (target.getChildFile (accented).loadFileAsString(), "preset");

        if (c.unicodeOnly)
            continue;

        EXPECT_EQ (target.getChildFile ("pkg/install.sh").loadFileAsString(), "echo hi\n");
        // The mask keeps the three execute bits, because the read and write bits may differ from
        // tool to tool.
        EXPECT_EQ (modeOf (target.getChildFile ("pkg/install.sh")) & 0111, 0111);

        if (c.madeByHand)
            continue;

        // Compared inside EXPECT_TRUE so that a failure does not print 200,000 bytes twice.
        EXPECT_TRUE (target.getChildFile ("pkg/Synth.vst3/Contents/x86_64-linux/Synth.so").loadFileAsString().toStdString() == binary);
        EXPECT_EQ (target.getChildFile ("pkg/Synth.vst3/Contents/x86_64-linux/Current.so").isSymbolicLink(), c.hasLink);
        // Reading goes through a link, so the contents have to match whether Current.so is a link
        // or a copy.
        EXPECT_TRUE (target.getChildFile ("pkg/Synth.vst3/Contents/x86_64-linux/Current.so").loadFileAsString().toStdString() == binary);
    }
}
