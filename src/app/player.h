#pragma once
// The player's entry point behind main(): start-up in its fixed order, the
// single-instance hand-over, the owner and main windows, the message loop and
// shutdown in its fixed order.
//
// Threads: everything here runs on the user-interface thread, except the
// single-instance listener, which only posts messages (command 123, close)
// to the main window.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_resources.h"
#include "app/commands.h"
#include "app/window_hosts.h"
#include "platform/instance.h"
#include "platform/text_string.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/window_system.h"
#include "store/playlist.h"
#include "store/xml_document.h"

namespace morvent {

// The media session behind the main window (app/session.h). Start-up makes
// it through StartOptions::makeSession, so that the window code does not
// itself pull in the decoders; shutdown frees it before the playlist. The
// main window hands it its commands, timer, painting and mouse.
// User-interface thread.
class AppSession {
public:
    virtual ~AppSession() = default;
    // The command table of the main window: true when it handled the command.
    virtual bool Command(const ui::Message& m) = 0;
    // The 100 ms timer of the main window.
    virtual void Timer() = 0;
    virtual void Paint(ui::WindowId window) = 0;
    // The main window's mouse, move and size messages: true when handled.
    virtual bool WindowMessage(const ui::Message& m) = 0;
    // What the menus show of the open file (check marks, disabled items,
    // the audio streams).
    virtual MenuFacts ForMenus() { return {}; }
    // Closes what plays (the window is going away).
    virtual void CloseSession() = 0;
    // Opens the sound output with 6 channels to learn whether multichannel
    // sound works.
    virtual bool MultichannelProbe() = 0;
    // The open file's full path; empty while nothing is open.
    virtual std::string OpenFile() const { return {}; }
};

// Class names; "MorventPlayerClass" also names the single-instance socket and
// is how the uninstaller finds a running player.
inline constexpr const char* kMenuClass = "MorventMenu";
inline constexpr const char* kMainClass = "MorventPlayerClass";
inline constexpr const char* kOwnerClass = "MorventClassOwner";
inline constexpr const char* kAddClass = "MorventClassAdd";
inline constexpr const char* kToolTipClass = "MorventClassToolTip";

// The program's key below HKEY_CURRENT_USER and the values start-up uses.
inline constexpr const char* kProgramKey = "Software\\Morvent Player\\Morvent Player";
inline constexpr const char* kCommandLineValue = "Command Line";
inline constexpr const char* kPlaylistPath =
    "HKEY_CURRENT_USER\\Software\\Morvent Player\\Morvent Player\\MVLPlaylist";
inline constexpr const char* kAssociationTitlePath =
    "HKEY_CLASSES_ROOT\\MorventPlayer\\MorventTitle";

// A forwarded command line longer than this is not read (and is deleted):
// far more than any real list of paths, small enough to refuse a flood.
inline constexpr std::size_t kMaxForwardedCommandLine = 4u << 20;

// Timers of the two windows.
inline constexpr std::uint32_t kMainTimerId = 0;
inline constexpr std::uint32_t kMainTimerPeriodMs = 100;

// Cursor slots: arrow, cursor 376, cursor 377, hand, arrow, hand.
inline constexpr std::size_t kCursorSlots = 6;

// Application-wide state, one instance (App()). Members in creation order;
// shutdown frees them in the order of Shutdown() in player.cpp.
//
// Threads: the user-interface thread, except mainWindow, which the
// single-instance listener and the playback thread read to address their
// posts, and mainWindowExists, which the playback thread reads.
struct AppGlobals {
    std::unique_ptr<XmlDocument> xml;
    Bitmap balanceBitmap;
    Bitmap menuBitmap;
    std::unique_ptr<Playlist> playlist;
    TextString title;
    // The media session: PlayerCore and the AudioOutput with the window's
    // presenter. The subtitle store and the five on-screen layers take their
    // places after it as they are built.
    std::unique_ptr<AppSession> session;
    std::vector<MenuEntry> menuModel;
    std::atomic<ui::WindowId> mainWindow{0};
    ui::WindowId ownerWindow = 0;
    ui::AcceleratorTable accelerators;
    std::array<ui::CursorId, kCursorSlots> cursors{};
    std::unique_ptr<instance::InstanceServer> instanceServer;

    bool openAtStart = false;
    bool ownerActive = false;
    // Read by the playback thread too (whether drawing makes sense).
    std::atomic<bool> mainWindowExists{false};
    bool painted = false;  // the main window has been painted once
    // The skin and the menus as the window code reaches them; never null
    // (the skinless window's and no menus until those are loaded).
    SkinHost* skin = nullptr;
    MenuHost* menus = nullptr;
    // The player's menus behind `menus` while the window system runs.
    std::unique_ptr<MenuHost> menuHost;
    // The loaded skin's window behind `skin`; null while skinless.
    std::unique_ptr<SkinHost> skinWindow;
};

AppGlobals& App();

// Start-up milestones. They change nothing; with MORVENT_TRACE set in the
// environment each one is printed to stderr with the milliseconds since the
// process began, which is how start-up time is measured.
void StartupTrace(const char* milestone);

struct StartOptions {
    // The command line, as the grammar reads it (see command_line.h).
    std::string commandLine;
    int showCommand = ui::kSwShowNormal;
    // "--stats=PATH": per-frame timing lines and a summary (app/session.h).
    std::string statsPath;
    // "--quit-at-end": exit when playback reaches the end of the playlist.
    bool quitAtEnd = false;
    // Makes the media session for the playlist (and installs its hooks);
    // empty: no session, the window stays idle (tests of the window code).
    std::function<std::unique_ptr<AppSession>(Playlist* playlist, const std::string& statsPath,
                                              bool quitAtEnd)>
        makeSession;
    // The window system beneath; empty: SDL2 with the driver SDL chooses.
    std::unique_ptr<ui::Backend> backend;
};

// Runs the player: the exit code of the loop, or 0 when it stops early
// (handed over to a running copy) and 1 when the window system cannot start.
int RunPlayer(StartOptions options);

// "--command NAME": the notice line that carries a command to the running
// player ("command 32813"), and its reading; nullopt for anything but a
// command with a language key.
inline constexpr const char* kCommandNotice = "command ";
std::optional<std::uint32_t> CommandFromNotice(std::string_view line);
// Hands the command named by its language key to the running player: 0 when
// it took it, 1 when no player runs (or it did not take it), 2 for a name
// that is no command. Says what failed on stderr.
int SendCommandToRunningPlayer(std::string_view name);

// The first copy's part of the hand-over (command 123): brings the player to
// the front, reads and deletes "Command Line" and, when it held items,
// replaces the playlist with them and starts the first.
void HandleForwardedCommandLine();

}  // namespace morvent
