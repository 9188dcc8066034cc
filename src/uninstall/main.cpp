// morvent-uninstall: removes an installation of the player. Started without
// arguments (the desktop's uninstall entry) it replays the Install.log beside
// it after asking; with --yes it asks nothing and prints what it did.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install_log.h"
#include "platform/ui/sdl_backend.h"
#include "platform/ui/window_system.h"
#include "uninstall/uninstall_dialogs.h"
#include "uninstall/uninstaller.h"

namespace {

// Besides the statuses named here, main returns 2 for an unknown option and when no display can be
// opened.
constexpr const char* kUsage =
    "Usage: morvent-uninstall [--yes] [LOG]\n"
    "Removes the installation that LOG describes (default: the Install.log in\n"
    "this program's folder): the files and folders it made, its registry\n"
    "records, and the file associations, which go back to what they were.\n"
    "\n"
    "  --yes    ask nothing; print what was removed and what was left\n"
    "  --help   show this text\n"
    "\n"
    "Exit status: 0 when everything was undone, 1 when something was left.\n";

// Resolves the /proc/self/exe link to this program's own path; an error gives an empty string,
// which leaves selfPath empty so that IsSelf matches nothing.
std::string SelfPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.lexically_normal().string();
}

}  // namespace

// LeakSanitizer asks this hook for suppressions: leaks reported inside the fontconfig and D-Bus
// libraries are not counted.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    using namespace morvent;
    bool yes = false;
    std::string logPath;
    // Arguments are taken in order: --help stops at once with status 0, any other word starting
    // with '-' (a lone '-' too) stops with 2, and of several log paths the last one wins.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--yes" || a == "-y") {
            yes = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "morvent-uninstall: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            logPath = a;
        }
    }
    const std::string self = SelfPath();
    // A relative log path is made absolute from the working directory, because the replay's root
    // matching accepts only absolute paths.
    if (logPath.empty())
        logPath = (std::filesystem::path(self).parent_path() / install::kLogFileName).string();
    else if (logPath[0] != '/')
        logPath = (std::filesystem::current_path() / logPath).lexically_normal().string();

    uninstall::Options options;
    options.logPath = logPath;
    // Only the installed copy removes itself; a copy elsewhere is not named.
    options.selfPath = self;

    // With --yes nothing is shown: a player that will not close only gets a warning, and the
    // report goes to standard output.
    if (yes) {
        if (!uninstall::ClosePlayer())
            std::fprintf(stderr, "morvent-uninstall: the player did not close; going on\n");
        uninstall::Report report = uninstall::ReplayLog(options);
        std::fputs(uninstall::FormatReport(report).c_str(), stdout);
        return report.complete() ? 0 : 1;
    }

    auto backend = ui::MakeSdlBackend();
    if (!backend || !ui::Initialize(std::move(*backend))) {
        std::fprintf(stderr, "morvent-uninstall: no display; run with --yes\n");
        return 2;
    }
    int status = 0;
    // Declining the confirmation leaves everything untouched and still exits with 0.
    if (uninstall::Confirm()) {
        uninstall::ClosePlayer();
        // The replay runs on the dialog's worker thread, with a copy of the options that carries
        // the dialog's progress callback.
        uninstall::Report report = uninstall::RunWithProgress([&](auto progress) {
            uninstall::Options o = options;
            o.progress = progress;
            return uninstall::ReplayLog(o);
        });
        std::fputs(uninstall::FormatReport(report).c_str(), stdout);
        status = report.complete() ? 0 : 1;
    }
    ui::Shutdown();
    return status;
}
