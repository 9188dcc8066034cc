// The player's entry point: the diagnostic options come first, then the
// remaining arguments become the command line that the grammar of
// app/command_line.h reads (each argument one quoted item).
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/install_commands.h"
#include "app/player.h"
#include "app/session.h"
#include "platform/display/display.h"
#include "platform/shell.h"

namespace {

// Printed in full for --help, and appended to each usage error on stderr.
constexpr const char* kUsage =
    "Usage: morvent [--stats=PATH] [--quit-at-end] [--renderer=WHICH] "
    "[FILE|FOLDER|PLAYLIST.mvl|OPTIONS.mvo]...\n"
    "       morvent --command NAME\n"
    "Plays the named files as a playlist, starting with the first.\n"
    "\n"
    "Options (before the file names):\n"
    "  --stats=PATH    write one line per presented frame to PATH,\n"
    "                    frame <ms since first frame> <frame time ms> <audible audio ms> <A-V ms>\n"
    "                  and at the end one line\n"
    "                    summary frames=N dropped=N av_mean_ms=X av_max_ms=X wall_s=X\n"
    "                            renderer=NAME presenter=MODE\n"
    "                  (av_max_ms counts from the first second on; without sound the\n"
    "                  audible time is the playback clock)\n"
    "  --quit-at-end   exit when playback reaches the end of the playlist\n"
    "  --renderer=auto|gpu|software\n"
    "                  what draws the video: auto takes the GPU unless its GL driver\n"
    "                  rasterises on the processor (llvmpipe, softpipe, swrast), then\n"
    "                  SDL's software renderer; the environment variable\n"
    "                  MORVENT_RENDERER overrides this option\n"
    "  --command NAME  hand one command to the running player and exit; NAME is\n"
    "                  the language key of its menu entry (Playback_PlayPause,\n"
    "                  Playback_Stop, Playback_NextFile, View_Fullscreen, ...)\n"
    "  --help          show this text\n"
    "\n"
    "Installation (nothing is played; each form exits when done):\n"
    "  --install [--prefix DIR]  install for this user (default folder:\n"
    "                  $XDG_DATA_HOME/Morvent Player); the log goes to DIR/Install.log\n"
    "  --associate EXT...  make the player the desktop's handler of these\n"
    "                  extensions (avi, mkv, ...), keeping the previous handlers\n"
    "  --release EXT...    give the extensions back to their previous handlers\n"
    "\n"
    "Without a display, set SDL_VIDEODRIVER=offscreen (and SDL_AUDIODRIVER=dummy\n"
    "without a sound device).\n";

// Prefixes of the options that carry their value after '='; they are matched by a starts-with test
// below.
constexpr const char* kStatsOption = "--stats=";
constexpr const char* kRendererOption = "--renderer=";

}  // namespace

// Sanitizer builds: fontconfig loses a few hundred bytes of its own while it
// loads its configuration (the first start's About dialog draws text), and
// nothing of ours can free them. LeakSanitizer reads this list at exit; in
// other builds nothing calls it.
extern "C" const char* __lsan_default_suppressions() {
    // The list holds one suppression per line, and libfontconfig is the only entry.
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    // argv[0] is dropped, so arguments holds only what follows the program name.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The installation forms take the whole command line.
    if (!arguments.empty() && arguments[0] == "--install") {
        std::string prefix;
        // Only two forms are accepted: '--install' alone or '--install --prefix DIR'. A bare
        // '--install --prefix' or any extra item exits with status 2.
        if (arguments.size() == 3 && arguments[1] == "--prefix") {
            prefix = arguments[2];
        } else if (arguments.size() != 1) {
            std::fprintf(stderr, "morvent: --install takes only --prefix DIR\n%s", kUsage);
            return 2;
        }
        // A relative prefix is made absolute against the current folder: 'opt' in /home/u becomes
        // /home/u/opt.
        if (!prefix.empty() && prefix[0] != '/')
            prefix = morvent::shell::CurrentFolder() + "/" + prefix;
        return morvent::InstallFromCommandLine(prefix);
    }
    if (!arguments.empty() && (arguments[0] == "--associate" || arguments[0] == "--release")) {
        if (arguments.size() < 2) {
            std::fprintf(stderr, "morvent: %s needs at least one extension\n",
                         arguments[0].c_str());
            return 2;
        }
        // Every item after the first is taken as an extension, and the first word decides between
        // associating and releasing.
        return morvent::AssociateFromCommandLine({arguments.begin() + 1, arguments.end()},
                                                 arguments[0] == "--associate");
    }
    morvent::StartOptions options;
    // Only leading options count: a file may well be called "--help".
    std::size_t first = 0;
    // The scan stops at the first argument that is not a recognised option; that argument and
    // everything after it become the file list.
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
            // Exits with the status of the hand-over, and anything after the name is ignored.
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
        } else if (a.rfind(kRendererOption, 0) == 0) {
            morvent::display::RendererPreference p;
            const std::string value = a.substr(std::char_traits<char>::length(kRendererOption));
            // An unknown renderer value ends start-up with status 2; a valid one is stored before
            // RunPlayer starts.
            if (!morvent::display::ParseRendererPreference(value.c_str(), &p)) {
                std::fprintf(stderr, "morvent: --renderer takes auto, gpu or software\n%s", kUsage);
                return 2;
            }
            morvent::display::SetRendererPreference(p);
        } else if (a == "--") {
            // '--' ends the options and is skipped itself, so a following '--help' is taken as a
            // file name.
            ++first;
            break;
        } else {
            break;
        }
    }
    // Drops the consumed options: with '--quit-at-end a.mkv', first is 1 and only 'a.mkv' remains.
    arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(first));
    // The remaining items are converted together with the current folder.
    options.commandLine = morvent::CommandLineFromArguments(
        arguments, morvent::TextString(morvent::shell::CurrentFolder()));
    // RunPlayer receives Session::Make as a factory rather than a ready session.
    options.makeSession = &morvent::Session::Make;
    return morvent::RunPlayer(std::move(options));
}
