/*
 * Produces the inputs that install tests run against: directory entries that resist deletion, ELF
 * libraries with altered headers and version names, hand-written ZIP archives, and an HTTP server
 * that misbehaves on chosen routes. The ELF variants are compiled once per process and then
 * patched in memory, each step taking and returning a whole file as a string. An empty string
 * stands for a failed step and passes through the later steps unchanged, so a caller has to check
 * a fixture before using it.
 */
#include "InstallTestSupport.h"
#include "app/ChildCommand.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace installtest
{
// Without root, removing an entry depends on write permission for its parent directory, so the
// parent loses its write bits. Root bypasses mode bits, so there the entry itself gets the
// immutable flag. The member set becomes true only if the change was accepted, which a file system
// without such flags can refuse.
Undeletable::Undeletable (const juce::File& entry)
{
    // Held open, so that the flag comes off again wherever the entry has been moved meanwhile.
    const auto path = (::geteuid() != 0 ? entry.getParentDirectory() : entry).getFullPathName();
    // O_NOFOLLOW makes this fail on a symbolic link instead of changing the link's target, and
    // O_CLOEXEC keeps the descriptor out of child programs.
    fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;

    if (fd < 0)
        return;

    if (::geteuid() != 0)
        set = ::fchmod (fd, 0555) == 0;
    else if (::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0)
        set = (flags |= FS_IMMUTABLE_FL, ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0);
}

Undeletable::~Undeletable()
{
    // Flags are read again rather than remembered, so others changed in the meantime survive. The
    // branch is also chosen again, so the effective user must be the same as at construction. A
    // parent directory ends up with mode 0755 whatever it had before.
    int flags = 0;

    if (set && ::geteuid() != 0)
        ::fchmod (fd, 0755);
    else if (set && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0)
        flags &= ~FS_IMMUTABLE_FL, ::ioctl (fd, FS_IOC_SETFLAGS, &flags);

    // Separate from set, because the descriptor can be open although the change was refused.
    if (fd >= 0)
        ::close (fd);
}

namespace
{
    // The CRC-32 that ZIP uses, computed bit by bit without a table. Empty data gives 0.
    juce::uint32 crc32 (const std::string& data)
    {
        juce::uint32 crc = 0xffffffffu;

        for (auto c : data)
        {
            crc ^= (juce::uint8) c;

            // The subtraction yields all ones when the lowest bit is 1 and zero otherwise, so the
            // polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }

        return ~crc;
    }
} // namespace

namespace
{
    // Returns the bytes of the built library, or an empty string if the compiler did not finish or
    // reported an error. Source and output stay in the folder, which the caller deletes.
    std::string compile (const juce::File& folder, const juce::String& compiler, const juce::String& source, const juce::String& code)
    {
        const auto input = folder.getChildFile (source);
        const auto output = folder.getChildFile (source + ".so");
        input.replaceWithText (code);

        juce::MemoryBlock bytes;
        const auto built = quiapp::runChildCommand ({ compiler, "-shared", "-fPIC", "-O1", "-o", output.getFullPathName(), input.getFullPathName() }, 60000);

        if (built.finished && built.exitCode == 0)
            output.loadFileAsData (bytes);

        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    // Rewrites the first string "<prefix><digits and dots>" of at least the new one's length, padding
    // with NULs: the version need's name in .dynstr, which nothing checks against its hash here.
    std::string renameVersion (std::string elf, const std::string& prefix, const std::string& replacement)
    {
        for (auto at = elf.find (prefix); at != std::string::npos; at = elf.find (prefix, at + 1))
        {
            auto end = at + prefix.size();

            while (end < elf.size() && (std::isdigit ((unsigned char) elf[end]) || elf[end] == '.'))
                ++end;

            // The NUL on both sides ensures that a whole string is replaced, not part of a longer
            // one. With "GLIBC_9.99" (10 characters), "GLIBC_2.4" is too short and is skipped,
            // while "GLIBC_2.2.5" fits and gets one NUL of padding.
            if (end < elf.size() && elf[end] == '\0' && end - at >= replacement.size() && (at == 0 || elf[at - 1] == '\0'))
            {
                // The length stays the same, so every offset stored in the file remains valid.
                elf.replace (at, end - at, replacement + std::string (end - at - replacement.size(), '\0'));
                return elf;
            }
        }

        return {};
    }

    // Calls edit with each section header of a 64-bit ELF file and stores what it changed; edit
    // also gets the file and all the headers. Empty when the file is no such ELF file.
    std::string withSections (std::string elf, const std::function<void (std::string&, std::vector<Elf64_Shdr>&, Elf64_Shdr&)>& edit)
    {
        Elf64_Ehdr header;

        if (elf.size() < sizeof (header))
            return {};

        std::memcpy (&header, elf.data(), sizeof (header));

        // The whole section table has to lie inside the file before it is copied out.
        if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof (Elf64_Shdr)
            || header.e_shoff + (size_t) header.e_shnum * sizeof (Elf64_Shdr) > elf.size())
            return {};

        std::vector<Elf64_Shdr> sections (header.e_shnum);
        std::memcpy (sections.data(), elf.data() + header.e_shoff, sections.size() * sizeof (Elf64_Shdr));

        // The callback may change bytes in place, but must not resize the file or the vector, as
        // the loop and the write-back below rely on both.
        for (auto& section : sections)
            edit (elf, sections, section);

        std::memcpy (elf.data() + header.e_shoff, sections.data(), sections.size() * sizeof (Elf64_Shdr));
        return elf;
    }

    // Copies the entry out because a position inside the string need not be aligned for the type.
    // The caller must ensure that the entry fits before the end.
    template <typename Entry>
    Entry entryAt (const std::string& elf, size_t at)
    {
        Entry entry {};
        std::memcpy (&entry, elf.data() + at, sizeof (entry));
        return entry;
    }

    // Calls edit with every version need of the file, and the name it needs.
    std::string withVersionNeeds (const std::string& elf, const std::function<void (Elf64_Vernaux&, const std::string& name)>& edit)
    {
        return withSections (elf, [&] (std::string& bytes, std::vector<Elf64_Shdr>& sections, Elf64_Shdr& section) {
            if (section.sh_type != SHT_GNU_verneed || section.sh_link >= sections.size())
                return;

            // For this section type, sh_link is the index of the string table that holds the names
            // and sh_info is the number of needs.
            const auto strings = sections[section.sh_link].sh_offset;

            for (size_t i = 0, at = section.sh_offset; i < section.sh_info; ++i)
            {
                const auto need = entryAt<Elf64_Verneed> (bytes, at);

                // All links are relative: vn_aux and vn_next count from the current need, vna_next
                // from the current auxiliary entry.
                for (size_t j = 0, auxAt = at + need.vn_aux; j < need.vn_cnt; ++j)
                {
                    auto aux = entryAt<Elf64_Vernaux> (bytes, auxAt);
                    // The name ends at its first NUL, so a renamed version compares equal to its
                    // new name despite the padding.
                    edit (aux, std::string (bytes.c_str() + strings + aux.vna_name));
                    std::memcpy (bytes.data() + auxAt, &aux, sizeof (aux));
                    auxAt += aux.vna_next;
                }

                at += need.vn_next;
            }
        });
    }
} // namespace

// If uname fails, the zeroed name matches nothing and the result is EM_AARCH64.
int otherElfMachine()
{
    utsname names {};
    ::uname (&names);
    return std::string (names.machine) == "aarch64" ? EM_X86_64 : EM_AARCH64;
}

const ElfFixtures& elfFixtures()
{
    // The first call runs both compilers; later calls return the same object.
    static const ElfFixtures fixtures = [] {
        const auto folder = juce::File::createTempFile ("elf-fixtures");
        folder.createDirectory();
        ElfFixtures f;

        // memcpy and std::string need versions whose names are long enough to hold the new ones.
        f.runsHere = compile (folder, "cc", "plain.c", "#include <string.h>\nvoid* copy (void* a, const void* b, size_t n) { return memcpy (a, b, n); }\n");
        const auto cxx = compile (folder, "c++", "cxx.cpp",
                                  "#include <string>\nstd::string join (const char* a) { return std::string (a) + \"x\"; }\n"
                                  "void fail() { throw 1; }\n");
        // The fixtures live in memory from here on.
        folder.deleteRecursively();

        // Keeps the direct indexing into the header below within bounds when compilation failed.
        if (f.runsHere.size() > sizeof (Elf64_Ehdr))
        {
            f.otherProcessor = f.runsHere;
            const auto machine = (uint16_t) otherElfMachine();
            std::memcpy (&f.otherProcessor[offsetof (Elf64_Ehdr, e_machine)], &machine, sizeof (machine));
            f.needsGlibc = renameVersion (f.runsHere, "GLIBC_2.", "GLIBC_9.99");
            f.needsOldGlibc = renameVersion (f.runsHere, "GLIBC_2.", "GLIBC_2.7");

            // Derived from needsGlibc, so only the version that no longer exists becomes weak; the
            // others stay required.
            f.weakNeed = withVersionNeeds (f.needsGlibc, [] (Elf64_Vernaux& aux, const std::string& name) {
                if (name == "GLIBC_9.99")
                    aux.vna_flags |= VER_FLG_WEAK;
            });

            f.loopingChain = withSections (f.needsGlibc, [] (std::string& bytes, std::vector<Elf64_Shdr>&, Elf64_Shdr& section) {
                if (section.sh_type != SHT_GNU_verneed)
                    return;

                // With this count and every vn_next set to 0, a reader that trusts the count would
                // visit the same entry 4294967295 times.
                section.sh_info = 0xffffffffu;

                for (size_t at = section.sh_offset; at + sizeof (Elf64_Verneed) <= section.sh_offset + section.sh_size; at += sizeof (Elf64_Verneed))
                {
                    auto need = entryAt<Elf64_Verneed> (bytes, at);
                    // Saved before it is cleared, since this loop still needs it to reach the next
                    // entry.
                    const auto next = need.vn_next;
                    need.vn_next = 0;
                    std::memcpy (bytes.data() + at, &need, sizeof (need));

                    if (next == 0)
                        break;

                    // The loop header adds the entry size again, so the step is exactly next: for
                    // 32, 16 here plus 16 there.
                    at += next - sizeof (Elf64_Verneed);
                }
            });

            f.otherClass = f.runsHere;
            // Only the class byte changes; the layout behind it is still 64-bit.
            f.otherClass[EI_CLASS] = ELFCLASS32;
        }

        // Independent of the C library above, so one missing compiler does not empty the other's
        // fixtures.
        if (! cxx.empty())
        {
            f.needsCxx = renameVersion (cxx, "GLIBCXX_3.4.", "GLIBCXX_9.9.99");
            f.needsCxxAbi = renameVersion (cxx, "CXXABI_1.", "CXXABI_9.9");
        }

        return f;
    }();

    return fixtures;
}

// Names, modes and duplicates are written as given, so a test can build archives that ordinary
// tools would refuse to make. Both record kinds are built in one pass, with the central directory
// collected separately and appended at the end.
void writeZip (const juce::File& file, const std::vector<ZipItem>& items)
{
    juce::MemoryOutputStream out, directory;

    for (const auto& item : items)
    {
        // Taken before the local header is written, because the directory entry must point at that
        // header's start.
        const auto offset = (int) out.getPosition();
        const auto name = item.name.toStdString();
        const auto crc = (int) crc32 (item.data);
        const auto size = (int) item.data.size();

        out.writeInt (0x04034b50);
        out.writeShort (20);
        out.writeShort (0);
        // Method 0 means stored, which is why the compressed and uncompressed sizes below are the
        // same.
        out.writeShort (0);
        out.writeShort (0);
        // A packed date, with the day in the low five bits and the month above: 33 is 1 * 32 + 1,
        // the first of January 1980.
        out.writeShort (33);
        out.writeInt (crc);
        out.writeInt (size);
        out.writeInt (size);
        out.writeShort ((short) name.size());
        out.writeShort (0);
        out.write (name.data(), name.size());
        out.write (item.data.data(), item.data.size());

        directory.writeInt (0x02014b50);
        // The high byte, 3, marks the entry as made on Unix, which tells readers to look for a
        // file mode in the external attributes.
        directory.writeShort (0x031e);
        directory.writeShort (20);
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeShort (33);
        directory.writeInt (crc);
        directory.writeInt (size);
        directory.writeInt (size);
        directory.writeShort ((short) name.size());
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeShort (0);
        // The mode fills the upper half: octal 0100755 is 0x81ed and becomes 0x81ed0000. The
        // unsigned cast keeps the shift from overflowing a signed int.
        directory.writeInt ((int) ((juce::uint32) item.mode << 16));
        directory.writeInt (offset);
        directory.write (name.data(), name.size());
    }

    // Must be read before the directory is appended, as the end record stores where it begins.
    const auto directoryStart = (int) out.getPosition();
    out << directory.getMemoryBlock();

    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) items.size());
    out.writeShort ((short) items.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt (directoryStart);
    out.writeShort (0);

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

// The mode is set after writing and chmod ignores the umask, so the file gets exactly the bits
// asked for.
void writeFile (const juce::File& file, const juce::String& text, int mode)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text, false, false, nullptr);
    ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
}

// Follows symbolic links and drops the file type, so 0100755 gives 0755. The result is -1 when the
// file can't be examined.
int modeOf (const juce::File& file)
{
    struct stat info
    {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

juce::String sha256Hex (const juce::MemoryBlock& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_Digest (data.getData(), data.getSize(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};

    // Group size 0 leaves out spaces, giving 64 digits in a row.
    return juce::String::toHexString (digest, (int) length, 0);
}

// Routes are registered before the server starts. They read the folder on each request, so
// packages may be added or replaced later. Most handlers capture this, so the object must stay
// where it is while the server runs.
PackageStore::PackageStore (const juce::File& packageFolder)
    : folder (packageFolder), server ("", packageFolder.getFullPathName().toStdString())
{
    folder.createDirectory();

    server.http().Get (R"(/slow/([^/]+))", [this] (const httplib::Request& req, httplib::Response& res) {
        // Shared with the provider, which still runs after this handler has returned.
        const auto data = std::make_shared<juce::MemoryBlock>();
        folder.getChildFile (juce::String (req.matches[1].str())).loadFileAsData (*data);

        res.set_content_provider (data->getSize(), "application/octet-stream",
                                  [data] (size_t offset, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            // At most 64 KiB per 20 ms: a 1 MiB file takes 16 calls and at least 320 ms.
            const auto piece = std::min<size_t> (65536, data->getSize() - offset);
            return sink.write (static_cast<const char*> (data->getData()) + offset, piece);
        });
    });

    server.http().Get (R"(/stall/([^/]+))", [this] (const httplib::Request& req, httplib::Response& res) {
        const auto data = std::make_shared<juce::MemoryBlock>();
        folder.getChildFile (juce::String (req.matches[1].str())).loadFileAsData (*data);

        // The full size is announced, but only the first 65536 bytes arrive. A file must be larger
        // than that to stall at all.
        res.set_content_provider (data->getSize(), "application/octet-stream",
                                  [data] (size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0)
            {
                // Stops sending for 10 s, or until the client has gone.
                for (int i = 0; i < 100 && sink.is_writable(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (100));

                return false;
            }

            return sink.write (static_cast<const char*> (data->getData()), std::min<size_t> (65536, data->getSize()));
        });
    });

    server.http().Get (R"(/chunked/([^/]+))", [this] (const httplib::Request& req, httplib::Response& res) {
        const auto data = std::make_shared<juce::MemoryBlock>();
        folder.getChildFile (juce::String (req.matches[1].str())).loadFileAsData (*data);
        res.set_header ("ETag", "\"chunked\"");

        // No length is announced, and returning false after the first half ends the body without
        // its final chunk. The file needs at least two bytes, since half of one is none and the
        // offset would stay 0.
        res.set_chunked_content_provider ("application/octet-stream", [data] (size_t offset, httplib::DataSink& sink) {
            if (offset == 0)
                return sink.write (static_cast<const char*> (data->getData()), data->getSize() / 2);

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            return false;
        });
    });

    server.http().Get (R"(/redirect/(\d+)/([^/]+))", [] (const httplib::Request& req, httplib::Response& res) {
        const auto left = std::stoi (req.matches[1].str());
        const auto name = req.matches[2].str();
        // The number is the count of redirects: /redirect/2/a leads to /redirect/1/a and then to
        // /packages/a. Zero acts like 1.
        res.set_redirect (left <= 1 ? "/packages/" + name : "/redirect/" + std::to_string (left - 1) + "/" + name);
    });

    server.http().Get (R"(/offsite/([^/]+))", [] (const httplib::Request& req, httplib::Response& res) {
        res.set_redirect ("http://example.com/" + req.matches[1].str());
    });

    // Whatever the rest of the path, the answer is any.sh.
    server.http().Get (R"(/any/.*)", [this] (const httplib::Request&, httplib::Response& res) {
        res.set_content (folder.getChildFile ("any.sh").loadFileAsString().toStdString(), "application/octet-stream");
    });

    server.start();
}

// Compares the whole path, so each hop of a redirect counts under its own path.
int PackageStore::countRequests (const std::string& path) const
{
    int count = 0;

    for (const auto& request : server.requests())
        if (request.path == path)
            ++count;

    return count;
}
} // namespace installtest
