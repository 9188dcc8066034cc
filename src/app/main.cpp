// The player's entry point: the diagnostic options come first, then the
// remaining arguments become the command line that the grammar of
// app/command_line.h reads (each argument one quoted item).
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/player.h"
#include "app/session.h"
#include "platform/shell.h"

namespace {

constexpr const char* kUsage =
    "Usage: morvent [--stats=PATH] [--quit-at-end] [FILE|FOLDER|PLAYLIST.mvl|OPTIONS.mvo]...\n"
    "       morvent --command NAME\n"
    "Plays the named files as a playlist, starting with the first.\n"
    "\n"
    "Options (before the file names):\n"
    "  --stats=PATH    write one line per presented frame to PATH,\n"
    "                    frame <ms since first frame> <frame time ms> <audible audio ms> <A-V ms>\n"
    "                  and at the end one line\n"
    "                    summary frames=N dropped=N av_mean_ms=X av_max_ms=X wall_s=X\n"
    "                  (av_max_ms counts from the first second on; without sound the\n"
    "                  audible time is the playback clock)\n"
    "  --quit-at-end   exit when playback reaches the end of the playlist\n"
    "  --command NAME  hand one command to the running player and exit; NAME is\n"
    "                  the language key of its menu entry (Playback_PlayPause,\n"
    "                  Playback_Stop, Playback_NextFile, View_Fullscreen, ...)\n"
    "  --help          show this text\n"
    "\n"
    "Without a display, set SDL_VIDEODRIVER=offscreen (and SDL_AUDIODRIVER=dummy\n"
    "without a sound device).\n";

constexpr const char* kStatsOption = "--stats=";

}  // namespace

// Sanitizer builds: fontconfig loses a few hundred bytes of its own while it
// loads its configuration (the first start's About dialog draws text), and
// nothing of ours can free them. LeakSanitizer reads this list at exit; in
// other builds nothing calls it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    morvent::StartOptions options;
    // Only leading options count: a file may well be called "--help".
    std::size_t first = 0;
    for (; first < arguments.size(); ++first) {
        const std::string& a = arguments[first];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--command") {
            if (first + 1 >= arguments.size()) {
                std::fprintf(stderr, "morvent: --command needs a command name\n%s", kUsage);
                return 2;
            }
            return morvent::SendCommandToRunningPlayer(arguments[first + 1]);
        }
        if (a == "--quit-at-end") {
            options.quitAtEnd = true;
        } else if (a.rfind(kStatsOption, 0) == 0) {
            options.statsPath = a.substr(std::char_traits<char>::length(kStatsOption));
            if (options.statsPath.empty()) {
                std::fprintf(stderr, "morvent: --stats needs a path\n%s", kUsage);
                return 2;
            }
        } else if (a == "--") {
            ++first;
            break;
        } else {
            break;
        }
    }
    arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(first));
    options.commandLine = morvent::CommandLineFromArguments(
        arguments, morvent::TextString(morvent::shell::CurrentFolder()));
    options.makeSession = &morvent::Session::Make;
    return morvent::RunPlayer(std::move(options));
}
