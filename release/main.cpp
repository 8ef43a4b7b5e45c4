// kelvane-release: makes the demo of the working folder (its kelvane.toml,
// or the shipped demo where there is none) into a party release: one folder
// that plays on a machine where Kelvane is not installed, and its archive.
// It checks the demo first, as the party machine would meet it, and refuses
// what would fail there, one line per problem and status 1; bad options are
// one line and status 2.
#include <filesystem>
#include <string>

#include "commandLine.h"
#include "demoCheck.h"
#include "plainAnswer.h"
#include "playerOptions.h"
#include "releaseFolder.h"
#include "report.h"
#include "resourceRoot.h"

namespace fs = std::filesystem;

namespace {
constexpr int STATUS_REFUSED = 1;
constexpr int STATUS_BAD_OPTION = 2;
// The player and its libraries, relative to this program: beside it in a
// build folder, under lib/kelvane/ once installed.
const char* const RUNTIME_PLACES[] = {"player-runtime", "../lib/kelvane/player-runtime"};

constexpr std::string_view PROGRAM = "kelvane-release";

void say(Severity severity, const std::string& line)
{
    report(severity, PROGRAM, line);
}

std::string runtimeFolder()
{
    const Result<std::string> executable = ownExecutable();
    if (!executable)
        return "";
    const fs::path self = fs::path(*executable).parent_path();
    std::error_code error;
    for (const char* place : RUNTIME_PLACES)
        if (fs::is_regular_file(self / place / "kelvane-player", error))
            return (self / place).lexically_normal().string();
    return "";
}

std::string sizeText(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}
}

int main(int argc, char** argv)
{
    setReportProgram(PROGRAM);
    CLI::App app{"kelvane-release: makes a Kelvane demo into a party release\n"
                 "Makes the demo in the working folder into NAME/ and NAME.tar.gz.",
                 "kelvane-release"};
    commandLine::setUp(app, "kelvane-release " KELVANE_VERSION);
    // -h as well, as this program has always taken it.
    app.set_help_flag("-h,--help", "show this help and exit");
    ReleaseRequest request;
    request.name = fs::current_path().filename().string();
    request.out = ".";
    app.add_option("--name", request.name,
                   "the release's name: its folder, its program, its archive (default: the working folder's)")
        ->type_name("NAME");
    app.add_option("--out", request.out, "the folder the release is written into (default: the working folder)")
        ->type_name("DIR");
    app.footer("The release's player, NAME/NAME, takes (see NAME/README.txt):\n" + PlayerOptions::summary());
    const commandLine::Parsed parsed = commandLine::parse(app, argc, argv);
    if (parsed.outcome == commandLine::Parsed::Outcome::Refused) {
        say(Severity::error, parsed.text);
        return STATUS_BAD_OPTION;
    }
    if (!parsed.go()) {
        answer(parsed.text);
        return 0;
    }
    if (const Result<> named = checkReleaseName(request.name); !named) {
        say(Severity::error, named.error().reason);
        return STATUS_BAD_OPTION;
    }
    request.runtime = runtimeFolder();
    if (request.runtime.empty()) {
        say(Severity::error, "the player's runtime is not installed beside this program");
        return STATUS_REFUSED;
    }
    const Result<std::string> root = findResourceRoot();
    if (!root) {
        say(Severity::error, root.error().reason);
        return STATUS_REFUSED;
    }
    request.resRoot = *root;
    const char* const helpArguments[] = {request.name.c_str(), "--help"};
    request.playerHelp = PlayerOptions::parse(2, helpArguments, request.name)->answer;

    const DemoCheck demo = checkDemo(request.resRoot);
    for (const std::string& warning : demo.warnings)
        say(Severity::warning, "warning: " + warning);
    for (const std::string& problem : demo.problems)
        say(Severity::error, problem);
    if (!demo.problems.empty())
        return STATUS_REFUSED;

    const Result<ReleaseSizes> written = writeRelease(request, demo);
    if (!written) {
        say(Severity::error, written.error().reason);
        return STATUS_REFUSED;
    }
    const ReleaseSizes& sizes = *written;
    const fs::path folder = fs::path(request.out) / request.name;
    say(Severity::progress,
        folder.string() + "/: " + sizeText(sizes.folderBytes) + " (libraries " + sizeText(sizes.libraryBytes) + ")");
    say(Severity::progress, folder.string() + ".tar.gz: " + sizeText(sizes.archiveBytes));
    return 0;
}
