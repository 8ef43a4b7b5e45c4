/*
 * Finds the highest GLIBC_ version that the ELF files below a folder ask for, and names
 * distributions that provide a given version. The folder walk picks out ELF files by their magic
 * bytes, loads each one whole and folds it into a single running maximum. The folding follows
 * section headers to the version-needs records and from there to the version names. One damaged
 * ELF file ends the walk with an error, because a maximum that left it out could be too low.
 */
#include "glibcVersion.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Bounds-checked reads: a damaged file is reported, never read past.
template <typename T> bool readAt(const std::vector<char>& bytes, std::uint64_t offset, T& value)
{
    // Subtracting from the size, after checking offset against it, cannot wrap; offset + sizeof(T)
    // could, with a huge offset from a damaged file.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    // Copied out, as an offset taken from the file need not be aligned for T.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

bool newer(int major, int minor, const GlibcNeed& than)
{
    // Compared as numbers, so 2.34 is newer than 2.9. An equal version is not newer, which keeps
    // the first file that asked for it.
    return major > than.major || (major == than.major && minor > than.minor);
}

// Folds one file's GLIBC_ version needs into need; false for a damaged ELF.
bool foldFile(const std::string& path, const std::vector<char>& bytes, GlibcNeed& need)
{
    Elf64_Ehdr header;
    // Only 64-bit ELF with the expected section header size gets through; a 32-bit file is refused
    // like a damaged one.
    if (!readAt(bytes, 0, header) || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (unsigned i = 0; i < header.e_shnum; ++i)
        if (!readAt(bytes, header.e_shoff + std::uint64_t(i) * sizeof(Elf64_Shdr), sections[i]))
            return false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_GNU_verneed)
            continue;
        if (section.sh_link >= sections.size())
            return false;
        // sh_link is the index of the string table that holds this section's version names.
        const Elf64_Shdr& strings = sections[section.sh_link];
        std::uint64_t entry = section.sh_offset;
        // sh_info is the number of records, one for each library needed. Counting to it also ends
        // the walk when damaged links form a loop.
        for (std::uint64_t n = 0; n < section.sh_info; ++n) {
            Elf64_Verneed verneed;
            if (!readAt(bytes, entry, verneed))
                return false;
            // vn_aux, vna_next and vn_next are byte distances from the record they stand in, not
            // from the start of the section or file.
            std::uint64_t aux = entry + verneed.vn_aux;
            for (unsigned k = 0; k < verneed.vn_cnt; ++k) {
                Elf64_Vernaux vernaux;
                if (!readAt(bytes, aux, vernaux) || vernaux.vna_name >= strings.sh_size)
                    return false;
                const std::uint64_t at = strings.sh_offset + vernaux.vna_name;
                if (at >= bytes.size())
                    return false;
                const char* name = bytes.data() + at;
                const size_t room = bytes.size() - at;
                // No terminator before the end of the file; sscanf would run past the buffer.
                if (strnlen(name, room) == room)
                    return false;
                int major = 0;
                int minor = 0;
                // GLIBC_2.2.5 counts as 2.2, since the scan stops after two numbers. GLIBC_PRIVATE
                // and GLIBCXX_3.4 do not match and are left out.
                if (std::sscanf(name, "GLIBC_%d.%d", &major, &minor) == 2 && newer(major, minor, need)) {
                    need.major = major;
                    need.minor = minor;
                    need.file = path;
                }
                if (vernaux.vna_next == 0)
                    break;
                aux += vernaux.vna_next;
            }
            if (verneed.vn_next == 0)
                break;
            entry += verneed.vn_next;
        }
    }
    return true;
}
}

Result<GlibcNeed> newestGlibcNeeded(const std::string& folder)
{
    GlibcNeed need;
    std::error_code error;
    // increment() reports through error and ends the loop on failure, which the check after the
    // loop tells apart from a normal end.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it); it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        const std::string path = it->path().string();
        std::ifstream in(path, std::ios::binary);
        char magic[4] = {};
        // A file shorter than four bytes fails the read and is passed over like any other that is
        // not ELF.
        if (!in.read(magic, 4) || std::memcmp(magic, ELFMAG, SELFMAG) != 0)
            continue;
        in.seekg(0);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!foldFile(path, bytes, need))
            return failed(path + ": a damaged ELF file");
    }
    if (error)
        return failed(folder + ": " + error.message());
    return need;
}

std::string distributionsWith(int major, int minor)
{
    struct Release {
        int major, minor;
        const char* names;
    };
    // Each distribution's first release with this glibc or a newer one.
    static const Release releases[] = {
        {2, 31, "Debian 11, Ubuntu 20.04"}, {2, 35, "Debian 12, Ubuntu 22.04"}, {2, 36, "Debian 12, Ubuntu 24.04"},
        {2, 39, "Debian 13, Ubuntu 24.04"}, {2, 41, "Debian 13, Ubuntu 25.04"},
    };
    // Rows must stay in ascending order, as the first one at or above the asked version wins: 2.34
    // passes 2.31 and stops at 2.35, giving "Debian 12, Ubuntu 22.04 and later". 2.42 matches no
    // row.
    for (const Release& release : releases)
        if (major < release.major || (major == release.major && minor <= release.minor))
            return std::string(release.names) + " and later";
    return "distributions newer than Debian 13 and Ubuntu 25.04";
}
