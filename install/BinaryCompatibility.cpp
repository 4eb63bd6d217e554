#include "install/BinaryCompatibility.h"
#include "app/RuntimeLibrary.h"
#include "store/Version.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gelf.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <map>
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
        std::vector<std::string> neededVersions; // from the version needs (.gnu.version_r)
        std::vector<std::string> definedVersions; // from the version definitions (.gnu.version_d)
    };

    // Reads the file when it starts with the ELF magic. A link is not followed, and a pipe is
    // opened without waiting for a writer.
    bool readElf (const ElfApi& api, const std::string& path, ElfFile& file)
    {
        const auto fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        unsigned char magic[SELFMAG] = {};
        auto* elf = ::pread (fd, magic, SELFMAG, 0) == SELFMAG && std::memcmp (magic, ELFMAG, SELFMAG) == 0
                        ? api.begin (fd, ELF_C_READ, nullptr)
                        : nullptr;
        GElf_Ehdr header;
        const auto ok = elf != nullptr && api.getHeader (elf, &header) != nullptr;

        if (ok)
        {
            file.machine = header.e_machine;

            for (Elf_Scn* section = nullptr; (section = api.nextSection (elf, section)) != nullptr;)
            {
                GElf_Shdr sectionHeader;
                Elf_Data* data = nullptr;

                if (api.getSectionHeader (section, &sectionHeader) == nullptr || (data = api.getData (section, nullptr)) == nullptr)
                    continue;

                const auto name = [&] (size_t offset) {
                    const auto* text = api.stringAt (elf, sectionHeader.sh_link, offset);
                    return std::string (text != nullptr ? text : "");
                };

                // Each entry says where the next one is; libelf refuses an offset outside the data.
                if (sectionHeader.sh_type == SHT_GNU_verneed)
                {
                    GElf_Verneed need;

                    for (size_t i = 0, offset = 0; i < sectionHeader.sh_info && api.getVerneed (data, (int) offset, &need) != nullptr;
                         ++i, offset += need.vn_next)
                    {
                        GElf_Vernaux aux;

                        for (size_t j = 0, at = offset + need.vn_aux; j < need.vn_cnt && api.getVernaux (data, (int) at, &aux) != nullptr;
                             ++j, at += aux.vna_next)
                            file.neededVersions.push_back (name (aux.vna_name));
                    }
                }
                else if (sectionHeader.sh_type == SHT_GNU_verdef)
                {
                    GElf_Verdef def;

                    for (size_t i = 0, offset = 0; i < sectionHeader.sh_info && api.getVerdef (data, (int) offset, &def) != nullptr;
                         ++i, offset += def.vd_next)
                    {
                        GElf_Verdaux aux;

                        // The base entry names the file itself, not a version.
                        if ((def.vd_flags & VER_FLG_BASE) == 0 && api.getVerdaux (data, (int) (offset + def.vd_aux), &aux) != nullptr)
                            file.definedVersions.push_back (name (aux.vda_name));
                    }
                }
            }
        }

        if (elf != nullptr)
            api.end (elf);

        ::close (fd);
        return ok;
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
} // namespace

const SystemLibraries& thisSystem()
{
    static const SystemLibraries system = [] {
        SystemLibraries s;
        utsname names {};

        if (::uname (&names) == 0)
            s.machineName = names.machine;

        s.elfMachine = elfMachineOf (s.machineName);
        s.glibcVersion = gnu_get_libc_version();

        ElfFile library;

        // The loader's name for it is a link to the versioned file, which is what is read.
        std::error_code error;
        const auto path = std::filesystem::canonical (loadedCxxLibrary(), error).string();

        if (const auto* api = loadElfApi(); api != nullptr && ! error && readElf (*api, path, library))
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
    fs::recursive_directory_iterator walk (root, fs::directory_options::skip_permission_denied, error), end;

    // The bundles whose "Contents/<arch>-linux" folders hold binaries: whether one is for here.
    std::map<std::string, bool> bundles;
    juce::String neededGlibc;
    juce::StringArray missingCxx;

    for (; ! error && walk != end; walk.increment (error))
    {
        // The walk never enters a linked folder, and readElf never follows a linked file. A link
        // that leads nowhere is no reason to stop the walk.
        if (std::error_code ignored; walk->is_directory (ignored))
            continue;

        ElfFile file;

        if (! readElf (*api, walk->path().string(), file))
            continue;

        const auto here = system.elfMachine == 0 || file.machine == system.elfMachine;

        // ".../<name>.vst3/Contents/<arch>-linux/..." makes the file part of that bundle's builds.
        const auto relative = walk->path().lexically_relative (root);
        const std::vector<fs::path> parts (relative.begin(), relative.end());

        for (size_t i = parts.size(); i-- > 0;)
        {
            if (i + 3 < parts.size() && parts[i].extension() == ".vst3" && parts[i + 1] == "Contents"
                && juce::String (parts[i + 2].string()).endsWith ("-linux"))
            {
                fs::path bundlePath;

                for (size_t j = 0; j <= i; ++j)
                    bundlePath /= parts[j];

                auto& hasBuildForHere = bundles[bundlePath.string()];
                hasBuildForHere = hasBuildForHere || here;
                break;
            }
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

    for (const auto& [name, hasBuildForHere] : bundles)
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
