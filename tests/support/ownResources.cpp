/*
 * Lays out a temporary folder with a program beside a res/ tree, all in the constructor.
 */
#include "ownResources.h"

#include <filesystem>

#include "programs.h"

namespace fs = std::filesystem;

ProgramWithOwnResources::ProgramWithOwnResources(const std::string& program)
{
    const fs::path place = fs::canonical(folder.path());
    root = (place / "res").string() + "/";
    fs::copy(KELVANE_SOURCE_RES_ROOT, root, fs::copy_options::recursive);
    copy = (place / fs::path(program).filename()).string();
    // Keeps a failed link, as across file systems, from throwing.
    std::error_code elsewhere;
    fs::create_hard_link(program, copy, elsewhere);
    if (elsewhere)
        fs::copy_file(program, copy);
}
