#include "install/BinaryCompatibility.h"
#include "app/JobStop.h"
#include "app/RuntimeLibrary.h"
#include "store/Version.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gelf.h>
#include <gnu/libc-version.h>
#include <limits>
#include <link.h>
#include <map>
#include <set>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace quiapp
{
namespace
{
    // libelf's entry points, opened the first time a package is checked.
    struct ElfApi
    {
        decltype (&elf_version) version = nullptr;
        decltype (&elf_begin) begin = nullptr;
        decltype (&elf_end) end = nullptr;
        decltype (&elf_nextscn) nextSection = nullptr;
        decltype (&elf_getdata) getData = nullptr;
        decltype (&elf_strptr) stringAt = nullptr;
        decltype (&gelf_getehdr) getHeader = nullptr;
        decltype (&gelf_getshdr) getSectionHeader = nullptr;
        decltype (&gelf_getverneed) getVerneed = nullptr;
        decltype (&gelf_getvernaux) getVernaux = nullptr;
        decltype (&gelf_getverdef) getVerdef = nullptr;
        decltype (&gelf_getverdaux) getVerdaux = nullptr;
    };

    const ElfApi* loadElfApi()
    {
        static juce::DynamicLibrary library;
        static ElfApi api;
        static const bool loaded = library.open ("libelf.so.1")
                                   && findFunction (library, api.version, "elf_version")
                                   && findFunction (library, api.begin, "elf_begin")
                                   && findFunction (library, api.end, "elf_end")
                                   && findFunction (library, api.nextSection, "elf_nextscn")
                                   && findFunction (library, api.getData, "elf_getdata")
                                   && findFunction (library, api.stringAt, "elf_strptr")
                                   && findFunction (library, api.getHeader, "gelf_getehdr")
                                   && findFunction (library, api.getSectionHeader, "gelf_getshdr")
                                   && findFunction (library, api.getVerneed, "gelf_getverneed")
                                   && findFunction (library, api.getVernaux, "gelf_getvernaux")
                                   && findFunction (library, api.getVerdef, "gelf_getverdef")
                                   && findFunction (library, api.getVerdaux, "gelf_getverdaux")
                                   && api.version (EV_CURRENT) != EV_NONE;

        return loaded ? &api : nullptr;
    }

    struct ElfFile
    {
        int machine = 0;
        int elfClass = 0; // ELFCLASS32 or ELFCLASS64
        std::set<std::string> neededVersions; // the strong needs of the version needs (.gnu.version_r)
        std::set<std::string> definedVersions; // from the version definitions (.gnu.version_d)
    };

    enum class Read
    {
        notElf,
        read,
        stopped
    };

    // Every so many entries of a version walk the stop request is looked at.
    constexpr size_t stepsBetweenStopChecks = 4096;

    // The version chains: each entry says where the next one is, relative to itself, and 0 ends
    // the chain. Whatever the section header's count and the offsets say, a walk stays inside the
    // section's data and takes at most as many steps as the data holds entries: a chain that loops
    // on itself or counts billions ends there. Names are kept once each, so nothing grows with
    // the number of steps. False when the job was asked to stop meanwhile.
    bool readVersions (const ElfApi& api, Elf* elf, Elf_Data* data, const GElf_Shdr& header, bool mayStop, ElfFile& file)
    {
        const auto size = data->d_size;

        // libelf takes the offsets as int.
        if (size > (size_t) std::numeric_limits<int>::max())
            return true;

        size_t steps = 0;
        const auto stillWanted = [&steps, mayStop] { return ++steps % stepsBetweenStopChecks != 0 || ! mayStop || ! currentJobShouldStop(); };

        const auto name = [&] (size_t offset) {
            const auto* text = api.stringAt (elf, header.sh_link, offset);
            return std::string (text != nullptr ? text : "");
        };

        if (header.sh_type == SHT_GNU_verneed)
        {
            const auto needs = std::min<size_t> (header.sh_info, size / sizeof (GElf_Verneed));
            auto auxLeft = size / sizeof (GElf_Vernaux);
            GElf_Verneed need;

            for (size_t i = 0, offset = 0; i < needs && api.getVerneed (data, (int) offset, &need) != nullptr; ++i)
            {
                GElf_Vernaux aux;

                for (size_t j = 0, at = offset + need.vn_aux; j < need.vn_cnt && auxLeft > 0 && at < size && api.getVernaux (data, (int) at, &aux) != nullptr; ++j)
                {
                    if (! stillWanted())
                        return false;

                    --auxLeft;

                    // A weak need is one the loader does without.
                    if ((aux.vna_flags & VER_FLG_WEAK) == 0)
                        file.neededVersions.insert (name (aux.vna_name));

                    if (aux.vna_next == 0)
                        break;

                    at += aux.vna_next;
                }

                if (! stillWanted())
                    return false;

                if (need.vn_next == 0 || need.vn_next >= size - offset)
                    break;

                offset += need.vn_next;
            }
        }
        else if (header.sh_type == SHT_GNU_verdef)
        {
            const auto defs = std::min<size_t> (header.sh_info, size / sizeof (GElf_Verdef));
            GElf_Verdef def;

            for (size_t i = 0, offset = 0; i < defs && api.getVerdef (data, (int) offset, &def) != nullptr; ++i)
            {
                if (! stillWanted())
                    return false;

                GElf_Verdaux aux;

                // The base entry names the file itself, not a version.
                if ((def.vd_flags & VER_FLG_BASE) == 0 && offset + def.vd_aux < size
                    && api.getVerdaux (data, (int) (offset + def.vd_aux), &aux) != nullptr)
                    file.definedVersions.insert (name (aux.vda_name));

                if (def.vd_next == 0 || def.vd_next >= size - offset)
                    break;

                offset += def.vd_next;
            }
        }

        return true;
    }

    // Reads the file when it starts with the ELF magic. A link is not followed, and a pipe is
    // opened without waiting for a writer. The processor and class come from the identification
    // bytes, so a file whose rest libelf cannot make sense of still counts as a build for them.
    // With mayStop, a job's stop request ends a long walk.
    Read readElf (const ElfApi& api, const std::string& path, ElfFile& file, bool mayStop)
    {
        const auto fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return Read::notElf;

        unsigned char ident[EI_NIDENT + 4] = {};

        if (::pread (fd, ident, sizeof (ident), 0) != (ssize_t) sizeof (ident) || std::memcmp (ident, ELFMAG, SELFMAG) != 0)
        {
            ::close (fd);
            return Read::notElf;
        }

        // e_machine follows e_type at the same place in both classes.
        const auto* machine = ident + EI_NIDENT + 2;
        file.elfClass = ident[EI_CLASS];
        file.machine = ident[EI_DATA] == ELFDATA2MSB ? (machine[0] << 8 | machine[1]) : (machine[1] << 8 | machine[0]);

        auto result = Read::read;
        auto* elf = api.begin (fd, ELF_C_READ, nullptr);
        GElf_Ehdr header;

        if (elf != nullptr && api.getHeader (elf, &header) != nullptr)
        {
            for (Elf_Scn* section = nullptr; result == Read::read && (section = api.nextSection (elf, section)) != nullptr;)
            {
                GElf_Shdr sectionHeader;
                Elf_Data* data = nullptr;

                if (api.getSectionHeader (section, &sectionHeader) == nullptr
                    || (sectionHeader.sh_type != SHT_GNU_verneed && sectionHeader.sh_type != SHT_GNU_verdef)
                    || (data = api.getData (section, nullptr)) == nullptr)
                    continue;

                if (! readVersions (api, elf, data, sectionHeader, mayStop, file))
                    result = Read::stopped;
            }
        }

        if (elf != nullptr)
            api.end (elf);

        ::close (fd);
        return result;
    }

    int elfMachineOf (const juce::String& machine)
    {
        if (machine == "x86_64")
            return EM_X86_64;
        if (machine.matchesWildcard ("i?86", false))
            return EM_386;
        if (machine == "aarch64" || machine == "arm64")
            return EM_AARCH64;
        if (machine.startsWith ("arm"))
            return EM_ARM;
        if (machine.startsWith ("riscv"))
            return EM_RISCV;
        if (machine.startsWith ("ppc64"))
            return EM_PPC64;
        if (machine == "s390x")
            return EM_S390;
        if (machine == "loongarch64")
            return EM_LOONGARCH;

        return 0;
    }

    // The libstdc++ that the dynamic loader chose for this program, as a plug-in host gets it.
    std::string loadedCxxLibrary()
    {
        std::string path;

        dl_iterate_phdr (
            [] (dl_phdr_info* info, size_t, void* found) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string wanted = "/libstdc++.so.6";

            if (name.size() < wanted.size() || name.compare (name.size() - wanted.size(), wanted.size(), wanted) != 0)
                return 0;

            *static_cast<std::string*> (found) = name;
            return 1;
            },
            &path);

        return path;
    }

    // "GLIBCXX_3.4.32" -> "3.4.32": what follows the last underscore.
    juce::String numberOf (const juce::String& version)
    {
        return version.fromLastOccurrenceOf ("_", false, false);
    }

    // The highest of versions that start with prefix, or an empty string.
    juce::String highest (const juce::StringArray& versions, const juce::String& prefix)
    {
        juce::String best;

        for (const auto& v : versions)
            if (v.startsWith (prefix) && (best.isEmpty() || isNewerVersion (numberOf (v), numberOf (best))))
                best = v;

        return best;
    }
    // The plug-in a binary belongs to, named as it is installed: a VST3 bundle's builds lie in its
    // "Contents/<arch>-linux" folders, an LV2 bundle holds its binaries anywhere inside, and a
    // CLAP is the binary itself. The folder checked may itself be a bundle. Empty for a binary of
    // no plug-in (a helper program, a library beside the bundles).
    std::string plugInOf (const std::filesystem::path& path, const std::filesystem::path& root)
    {
        std::vector<std::filesystem::path> parts { root.filename() };

        for (const auto& part : path.lexically_relative (root))
            parts.push_back (part);

        if (! parts.empty() && parts.back().extension() == ".clap")
            return parts.back().filename().string();

        for (size_t i = 0; i + 1 < parts.size(); ++i)
        {
            if (parts[i].extension() == ".lv2")
                return parts[i].string();

            if (parts[i].extension() == ".vst3" && i + 3 < parts.size() && parts[i + 1] == "Contents"
                && juce::String (parts[i + 2].string()).endsWith ("-linux"))
            {
                // A bundle is known by its place: two bundles of one name are two plug-ins.
                std::filesystem::path bundle = root.parent_path();

                for (size_t j = 0; j <= i; ++j)
                    bundle /= parts[j];

                return bundle.string();
            }
        }

        return {};
    }
} // namespace

const SystemLibraries& thisSystem()
{
    static const SystemLibraries system = [] {
        SystemLibraries s;
        utsname names {};

        if (::uname (&names) == 0)
            s.machineName = names.machine;

        s.elfMachine = elfMachineOf (s.machineName);
        s.elfClass = sizeof (void*) == 8 ? ELFCLASS64 : ELFCLASS32;
        s.glibcVersion = gnu_get_libc_version();

        ElfFile library;

        // The loader's name for it is a link to the versioned file, which is what is read.
        std::error_code error;
        const auto path = std::filesystem::canonical (loadedCxxLibrary(), error).string();

        if (const auto* api = loadElfApi(); api != nullptr && ! error && readElf (*api, path, library, false) == Read::read)
            for (const auto& v : library.definedVersions)
                s.cxxVersions.add (juce::String::fromUTF8 (v.c_str()));

        return s;
    }();

    return system;
}

juce::String checkBinaries (const juce::File& folder, const SystemLibraries& system)
{
    namespace fs = std::filesystem;

    const auto* api = loadElfApi();

    // Without libelf nothing can be read; the installer's own run is then the only test.
    if (api == nullptr)
        return {};

    const fs::path root (folder.getFullPathName().toStdString());
    std::error_code error;
    const auto realRoot = fs::canonical (root, error);
    fs::recursive_directory_iterator walk (root, fs::directory_options::skip_permission_denied, error), end;

    // The plug-ins that hold binaries, by the name they are installed under: whether one copy of
    // each has a build for here. A package may carry one copy per processor.
    std::map<std::string, bool> plugIns;
    juce::String neededGlibc;
    juce::StringArray missingCxx;

    for (; ! error && walk != end; walk.increment (error))
    {
        if (currentJobShouldStop())
            return cancelledText;

        // The walk never enters a linked folder, and readElf never follows a linked file. A linked
        // file is read where it leads only when that stays inside the folder (a build shared by
        // two names); one that leads out, or nowhere, is no reason to stop the walk.
        std::error_code ignored;

        if (walk->is_directory (ignored))
            continue;

        auto path = walk->path();

        if (walk->is_symlink (ignored))
        {
            const auto target = fs::canonical (path, ignored);
            const auto inside = ! ignored && std::distance (realRoot.begin(), realRoot.end()) < std::distance (target.begin(), target.end())
                                && std::equal (realRoot.begin(), realRoot.end(), target.begin());

            if (! inside)
                continue;

            path = target;
        }

        ElfFile file;
        const auto read = readElf (*api, path.string(), file, true);

        if (read == Read::stopped)
            return cancelledText;

        if (read != Read::read)
            continue;

        const auto here = (system.elfMachine == 0 || file.machine == system.elfMachine)
                          && (system.elfClass == 0 || file.elfClass == system.elfClass);

        if (const auto plugIn = plugInOf (walk->path(), root); ! plugIn.empty())
        {
            auto& hasBuildForHere = plugIns[plugIn];
            hasBuildForHere = hasBuildForHere || here;
        }

        if (! here)
            continue;

        for (const auto& need : file.neededVersions)
        {
            const auto version = juce::String::fromUTF8 (need.c_str());

            if (version.startsWith ("GLIBC_"))
            {
                if (isNewerVersion (numberOf (version), system.glibcVersion)
                    && (neededGlibc.isEmpty() || isNewerVersion (numberOf (version), neededGlibc)))
                    neededGlibc = numberOf (version);
            }
            else if ((version.startsWith ("GLIBCXX_") || version.startsWith ("CXXABI_")) && ! system.cxxVersions.isEmpty()
                     && ! system.cxxVersions.contains (version))
            {
                missingCxx.addIfNotAlreadyThere (version);
            }
        }
    }

    for (const auto& [name, hasBuildForHere] : plugIns)
        if (! hasBuildForHere)
            return "This plug-in has no build for this computer (" + system.machineName + ").";

    if (neededGlibc.isNotEmpty())
        return "This plug-in needs a newer system (GNU C library " + neededGlibc + "; this computer has " + system.glibcVersion + ").";

    for (const auto* prefix : { "GLIBCXX_", "CXXABI_" })
    {
        if (const auto needed = highest (missingCxx, prefix); needed.isNotEmpty())
        {
            const auto has = highest (system.cxxVersions, prefix);
            return "This plug-in needs a newer system (C++ library " + needed + "; this computer has "
                   + (has.isNotEmpty() ? has : juce::String ("none")) + ").";
        }
    }

    return {};
}
} // namespace quiapp
