#include "app/player.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/about_dialog.h"
#include "app/command_line.h"
#include "app/downloads.h"
#include "app/install_commands.h"
#include "app/menus.h"
#include "app/message_boxes.h"
#include "app/option_commands.h"
#include "app/skin_window.h"
#include "app/statistics_dialog.h"
#include "platform/clock.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/dialogs/message_box.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "platform/sound/sound_backends.h"
#include "platform/ui/sdl_backend.h"
#include "skin/language_table.h"
#include "skin/skin_archive.h"
#include "store/settings.h"
#include "store/storage_path.h"

namespace morvent {

namespace {

// The face of the main window until a skin draws it.
constexpr std::uint32_t kPlainWindowColour = 0x202830;

// Milliseconds since the process began (from the kernel's start time), so
// that a trace includes the time spent loading the program.
double MsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 22 (starttime, clock ticks since boot) follows the ")" of the name.
    std::size_t p = text.rfind(')');
    if (p == std::string::npos)
        return -1;
    unsigned long long start = 0;
    int field = 2;
    std::size_t i = p + 1;
    while (i < text.size() && field < 22) {
        while (i < text.size() && text[i] == ' ') ++i;
        ++field;
        std::size_t end = text.find(' ', i);
        if (field == 22)
            start = std::strtoull(text.c_str() + i, nullptr, 10);
        i = end == std::string::npos ? text.size() : end;
    }
    timespec boot;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    double nowMs = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
    return nowMs - start * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TextString CurrentFolderWithSlash() {
    std::string cwd = shell::CurrentFolder();
    if (cwd.empty() || (cwd.back() != '/'))
        cwd += '/';
    return TextString(std::move(cwd));
}

bool ImportOptionFile(const TextString& path) {
    return Settings().ImportOptions(path);
}

void RefreshMenus() {
    App().menus->RefreshMenus();
}

// Keeps the saved rectangle in step with the window while no skin owns the
// geometry: the window is the saved rectangle itself.
void RememberMainRect() {
    ui::Rect r = ui::WindowRect(App().mainWindow);
    if (r.width() <= 0 || r.height() <= 0)
        return;
    Settings().Left = r.left;
    Settings().Top = r.top;
    Settings().Right = r.right;
    Settings().Bottom = r.bottom;
}

void DropFiles(const ui::Message& m) {
    AppGlobals& app = App();
    if (!m.files || !app.playlist)
        return;
    if (m.wParam & ui::kDropCtrl) {
        // Replacing the list and starting it: what plays now stops first, or
        // the start command would pause it instead.
        if (m.wParam & ui::kDropShift)
            ui::SendMessage(app.mainWindow, ui::kCommand, kCmdStopPlayback, 0);
        app.playlist->setBaseFolder(app.playlist->baseFolder());
        app.playlist->setCurrentIndex(0);
    }
    for (const std::string& path : *m.files) {
        ParseCommandLine("\"" + path + "\"", CurrentFolderWithSlash(), *app.playlist,
                         ImportOptionFile);
    }
    if (app.playlist->currentIndex() < 0 && !app.playlist->isEmpty())
        app.playlist->setCurrentIndex(0);
    if (m.wParam & ui::kDropShift)
        ui::PostCommand(app.mainWindow, kCmdPlayPause);
    RefreshMenus();
    ui::InvalidateWindow(app.mainWindow);
}

// The main window until the command table of the dispatch arrives: start-up
// and shutdown need close, destroy, paint and command 123; every other
// command goes to the command hook.
std::int64_t MainWindowProc(const ui::Message& m) {
    AppGlobals& app = App();
    // An open menu takes the keys before the accelerators do.
    if (app.menus->MainMessage(m))
        return 0;
    if (app.accelerators.Translate(app.mainWindow, m))
        return 0;
    switch (m.kind) {
        case ui::kPaint:
            if (app.session) {
                app.session->Paint(m.window);
            } else if (!app.skin->PaintWindow(m.window)) {
                ui::FillWindow(m.window, kPlainWindowColour);
            }
            if (!app.painted) {
                app.painted = true;
                StartupTrace("Painted");
            }
            return 0;
        case ui::kMove:
        case ui::kSize:
            app.skin->WindowMessage(m);
            // The session keeps the saved rectangle itself while it plays;
            // without one the window's rectangle is simply remembered.
            if (!app.session || !app.session->WindowMessage(m))
                RememberMainRect();
            return 0;
        case ui::kTimer:
            if (m.wParam == kMainTimerId && app.session)
                app.session->Timer();
            return 0;
        case ui::kDropFiles:
            DropFiles(m);
            return 0;
        case ui::kCommand: {
            std::uint32_t id = ui::CommandId(m);
            if (id == kCmdForwardedCommandLine) {
                HandleForwardedCommandLine();
                return 0;
            }
            // The command table has the first say; these two are the
            // player's own until it takes them over.
            if (app.session && app.session->Command(m))
                return 0;
            if (id == kCmdAbout) {
                ShowAboutDialog(m.window);
                return 0;
            }
            if (id == kCmdStatistics) {
                ShowStatisticsDialog(m.window);
                return 0;
            }
            if (id == kCmdExit) {
                app.mainWindowExists = false;
                if (app.session)
                    app.session->CloseSession();
                ui::DestroyWindow(m.window);
            }
            return 0;
        }
        case ui::kDestroy:
            StartupTrace("Destroy");
            app.menus->CloseMenus();
            app.menus->DestroyTooltip();
            app.mainWindowExists = false;
            if (app.session)
                app.session->CloseSession();
            ui::PostQuitMessage(0);
            return 0;
        default: {
            // The skin's controls first, then the picture's own clicks.
            const bool taken = app.skin->WindowMessage(m);
            if (m.kind == ui::kMouseMove)
                app.menus->MainMouseMoved(m);
            if (taken)
                return 0;
            if (app.session && app.session->WindowMessage(m))
                return 0;
            return ui::DefWindowProc(m);
        }
    }
}

// The owner window. The design has an invisible 0 x 0 top-level window that
// owns the main window and carries the taskbar button, so that the skinned,
// shaped main window needs no frame of its own. A Linux desktop has no such
// arrangement: a window manager gives every mapped top-level window its own
// taskbar entry, and an invisible one would be a stray entry or none at all.
// So here the main window carries the taskbar button and the title, and the
// owner stays a window without a face (0 x 0: no desktop window). The
// messages the design routes through the owner still reach this procedure:
// the window system sends activation of the main window to its faceless
// owner as well, minimise and restore requests sent here act on the main
// window (the desktop window the owner stands for), and wheel and
// window-menu requests are passed on to the main window as before.
std::int64_t OwnerWindowProc(const ui::Message& m) {
    AppGlobals& app = App();
    if (app.accelerators.Translate(app.mainWindow, m))
        return 0;
    switch (m.kind) {
        case ui::kMouseWheel:
            return ui::SendMessage(app.mainWindow, m.kind, m.wParam, m.lParam);
        case ui::kTaskbarMenu: {
            int x = 0, y = 0;
            ui::PointerPosition(&x, &y);
            return ui::SendMessage(app.mainWindow, m.kind, m.wParam, ui::MakePoint(x, y));
        }
        case ui::kActivate:
            if (m.wParam == ui::kActive)
                app.ownerActive = true;
            if (m.wParam == ui::kInactive)
                app.ownerActive = false;
            ui::InvalidateWindow(app.mainWindow);
            return ui::DefWindowProc(m);
        case ui::kSysCommand:
            if ((m.wParam & 0xFFF0) == ui::kScMinimize) {
                // The minimise animation starts from the main window.
                ui::Rect r = ui::WindowRect(app.mainWindow);
                ui::MoveWindow(m.window, ui::Rect{r.left, r.top, r.left, r.top}, false);
            }
            return ui::DefWindowProc(m);
        case ui::kTimer:
            app.menus->TooltipTimer();
            return 0;
        case ui::kDestroy:
            app.menus->DestroyTooltip();
            return 0;
        default:
            return ui::DefWindowProc(m);
    }
}

// Registered only: runs the main window's accelerators.
std::int64_t AddWindowProc(const ui::Message& m) {
    App().accelerators.Translate(App().mainWindow, m);
    return 0;
}

bool RegisterClasses(ui::CursorId arrow) {
    const std::uint32_t normal = ui::kCsHRedraw | ui::kCsVRedraw | ui::kCsDblClks;
    bool ok = true;
    ok &= ui::RegisterClass({kMenuClass, MenuWindowProc, normal, arrow});
    ok &= ui::RegisterClass({kMainClass, MainWindowProc, normal, 0});
    ok &= ui::RegisterClass({kOwnerClass, OwnerWindowProc, normal, arrow});
    ok &= ui::RegisterClass({kAddClass, AddWindowProc, normal, arrow});
    ok &= ui::RegisterClass({kToolTipClass, ToolTipWindowProc, 0, 0});
    return ok;
}

// What the single-instance listener received before the main window existed
// to take it, and the command lines handed over, in arrival order. The
// listener thread adds; the user-interface thread takes.
struct InstanceInbox {
    std::mutex lock;
    bool windowReady = false;       // guarded by lock
    int waitingForwards = 0;        // guarded by lock: commands 123 not yet posted
    bool waitingClose = false;      // guarded by lock
    std::deque<std::string> texts;  // guarded by lock: forwarded command lines
    // Guarded by lock: commands of "--command" that came before the window.
    std::vector<std::uint32_t> waitingCommands;
};

InstanceInbox& Inbox() {
    static InstanceInbox inbox;
    return inbox;
}

void OnInstanceMessage(const std::string& line, const std::string& text) {
    InstanceInbox& inbox = Inbox();
    if (line.rfind(kCommandNotice, 0) == 0) {
        // "--command NAME" of another copy: only a named command, so that no
        // internal notice can be posted from outside.
        const std::optional<std::uint32_t> id = CommandFromNotice(line);
        if (!id)
            return;
        std::lock_guard lock(inbox.lock);
        ui::WindowId main = App().mainWindow.load();
        if (!inbox.windowReady || !main)
            inbox.waitingCommands.push_back(*id);
        else
            ui::PostCommand(main, *id);
        return;
    }
    const bool forward = line == instance::kForwardPrefix || line == "123";
    if (!forward && line != "close")
        return;
    std::lock_guard lock(inbox.lock);
    if (line == instance::kForwardPrefix)
        inbox.texts.push_back(text);
    ui::WindowId main = App().mainWindow.load();
    if (!inbox.windowReady || !main) {
        // Start-up is not through yet: the window takes it when it exists.
        if (forward)
            ++inbox.waitingForwards;
        else
            inbox.waitingClose = true;
        return;
    }
    // SendNotifyMessage from another process: queued, not waited for.
    if (forward)
        ui::PostCommand(main, kCmdForwardedCommandLine);
    else
        ui::PostMessage(main, ui::kClose, 0, 0);
}

// The main window exists: what arrived before it is posted now, in order.
void OpenInstanceInbox(ui::WindowId main) {
    InstanceInbox& inbox = Inbox();
    std::lock_guard lock(inbox.lock);
    inbox.windowReady = true;
    for (; inbox.waitingForwards > 0; --inbox.waitingForwards)
        ui::PostCommand(main, kCmdForwardedCommandLine);
    for (std::uint32_t id : inbox.waitingCommands) ui::PostCommand(main, id);
    inbox.waitingCommands.clear();
    if (inbox.waitingClose)
        ui::PostMessage(main, ui::kClose, 0, 0);
    inbox.waitingClose = false;
}

// Claims the single instance; false when another copy already has it.
// Any other failure (no private folder) leaves this copy on its own.
bool ClaimInstance() {
    auto server = instance::InstanceServer::Listen(kMainClass, OnInstanceMessage);
    if (server) {
        App().instanceServer = std::move(*server);
        return true;
    }
    return server.error().what().rfind(instance::kAlreadyRunning, 0) != 0;
}

// The next forwarded command line, oldest first; nullopt when none waits.
std::optional<std::string> TakeForwardedText() {
    InstanceInbox& inbox = Inbox();
    std::lock_guard lock(inbox.lock);
    if (inbox.texts.empty())
        return std::nullopt;
    std::string text = std::move(inbox.texts.front());
    inbox.texts.pop_front();
    return text;
}

NoMenus& NoMenusHost() {
    static NoMenus none;
    return none;
}

SkinlessWindow& Skinless() {
    static SkinlessWindow skinless;
    return skinless;
}

void ShowSkinTroubles(const std::string& errors) {
    std::string text = errors;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "morvent: %s\n", text.c_str());
    if (std::getenv("MORVENT_TEST") || !App().mainWindowExists)
        return;  // nobody to answer a box
    dialogs::MessageBoxRequest request;
    request.text = text;
    request.caption = Text("Troubles").str();
    request.icon = dialogs::MessageIcon::kWarning;
    request.buttonText = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    dialogs::ShowMessageBox(App().mainWindow, request);
}

SkinWindow* Skinned() {
    return dynamic_cast<SkinWindow*>(App().skinWindow.get());
}

void InstallSkinWindow(std::unique_ptr<SkinWindow> window) {
    AppGlobals& app = App();
    app.skinWindow = std::move(window);
    app.skin = app.skinWindow.get();
}

// The skin named in the settings, else the built-in one; without either the
// window stays plain.
void LoadStartSkin(ui::WindowId main) {
    skin::SetTraceHook(StartupTrace);
    std::string errors;
    const std::string named = Settings().SkinName.str();
    if (!named.empty()) {
        auto skin = skin::OpenSkin(named, &errors);
        if (skin) {
            InstallSkinWindow(std::make_unique<SkinWindow>(main, std::move(skin)));
            return;
        }
        std::fprintf(stderr, "morvent: the skin %s did not load; using the built-in one\n",
                     named.c_str());
        errors.clear();
    }
    if (auto base = SkinWindow::MakeBase(main, &errors))
        InstallSkinWindow(std::move(base));
    if (!errors.empty())
        ShowSkinTroubles(errors);
}

void LoadSkinCommand(std::uint32_t id) {
    AppGlobals& app = App();
    std::string errors;
    bool ok = false;
    if (id == CommandIdOf("View_Skin_Base")) {
        if (SkinWindow* w = Skinned()) {
            ok = w->LoadBase(&errors);
        } else if (auto base = SkinWindow::MakeBase(app.mainWindow, &errors)) {
            InstallSkinWindow(std::move(base));
            ok = true;
        }
    } else {
        dialogs::FileDialogRequest request;
        request.title = Text("View_Skin_Load").str();
        while (request.title.size() > 3 && request.title.ends_with("..."))
            request.title.resize(request.title.size() - 3);
        request.filters.push_back({Text("SkinFiles").str(), {"*.mvs", "skin.xml"}});
        request.start = Settings().SkinPath.str();
        request.text = AppTextSource();
        request.rightToLeft = AppRightToLeft();
        const std::vector<std::string> chosen = dialogs::ShowFileDialog(app.mainWindow, request);
        if (chosen.empty())
            return;
        if (SkinWindow* w = Skinned()) {
            ok = w->LoadFile(chosen.front(), &errors);
        } else if (auto skin = skin::OpenSkin(chosen.front(), &errors)) {
            InstallSkinWindow(std::make_unique<SkinWindow>(app.mainWindow, std::move(skin)));
            Settings().SkinName = TextString(chosen.front());
            ok = true;
        }
    }
    if (!ok || !errors.empty())
        ShowSkinTroubles(errors);
    ui::InvalidateWindow(app.mainWindow);
}

bool CreateMainWindows(int showCommand) {
    AppGlobals& app = App();
    PlayerSettings& s = Settings();
    ui::Rect screen = ui::ScreenRect();
    ui::Rect saved = SanitizeSavedRect(ui::Rect{s.Left, s.Top, s.Right, s.Bottom}, screen.width(),
                                       screen.height());
    s.Left = saved.left;
    s.Top = saved.top;
    s.Right = saved.right;
    s.Bottom = saved.bottom;

    app.ownerWindow = ui::CreateWindow(
        kOwnerClass, app.title.str(),
        ui::kWsPopup | ui::kWsVisible | ui::kWsCaption | ui::kWsSysMenu | ui::kWsMinimizeBox, 0,
        ui::Rect{400, 300, 400, 300}, 0);
    StartupTrace("Owner Window Created");
    ui::WindowId main = ui::CreateWindow(kMainClass, app.title.str(), ui::kWsPopup,
                                         ui::kWsExAcceptFiles | ui::kWsExRenderer,
                                         ui::Rect{0, 0, 16, 16}, app.ownerWindow);
    app.mainWindow = main;
    app.mainWindowExists = main != 0;
    StartupTrace("Main Window Created");
    if (main)
        OpenInstanceInbox(main);

    // A window host installed before start-up (a test's) keeps the window.
    if (main && app.skin == &Skinless())
        LoadStartSkin(main);
    StartupTrace("Skin Loaded");

    ui::Rect r = ClampWindowRect(saved, screen.width(), screen.height());
    if (main) {
        if (auto* skinned = dynamic_cast<SkinWindow*>(app.skinWindow.get()))
            skinned->PlaceAt(r);
        else
            ui::MoveWindow(main, r, true);
        ui::SetWindowTopmost(main, Settings().OnTop);
        ui::ShowWindow(main, showCommand);
        ui::UpdateWindow(main);
    }
    RefreshMenus();
    StartupTrace("Menu Updated");
    return main != 0 && ui::IsWindow(main);
}

void LoadCursors() {
    AppGlobals& app = App();
    ui::CursorId arrow = ui::LoadSystemCursor(ui::kCursorArrow);
    ui::CursorId hand = ui::LoadSystemCursor(ui::kCursorHand);
    // Every desktop SDL knows has a hand; cursor 380 stands in where the
    // system cursor cannot be made (SDL reports that when it is applied).
    if (!hand)
        hand = LoadCursorResource(380);
    app.cursors = {arrow, LoadCursorResource(376), LoadCursorResource(377), hand, arrow, hand};
    ui::SetCursor(app.cursors[0]);
}

void ShutdownApp() {
    AppGlobals& app = App();
    StartupTrace("Going to be terminated1");
    // The playlist's worker (when it exists) finishes what it is reading.
    while (app.playlist && app.playlist->isBusy()) SleepMs(100);
    Settings().Save();
    if (app.playlist) {
        storage::writeValue(kPlaylistPath, app.playlist->toText());
        app.playlist->store().save();
    }
    ui::KillTimer(app.mainWindow, kMainTimerId);
    // Freed in this order: menu commands and model, subtitle store, layers
    // L1, L3, L4, L5, L2, PlayerCore, VideoOutput, AudioOutput (closed,
    // then its lock), the playlist, the presenter's device, the title, the
    // skin, the XML document. The objects not built yet take their places.
    app.menus->CloseMenus();
    app.menus->DestroyTooltip();
    app.menuModel.clear();
    app.session.reset();
    if (app.skin == app.skinWindow.get())
        app.skin = &Skinless();
    app.skinWindow.reset();
    app.instanceServer.reset();
    app.playlist.reset();
    app.title = TextString();
    ui::Shutdown();
    app.menus = &NoMenusHost();
    app.menuHost.reset();
    app.mainWindow = 0;
    app.ownerWindow = 0;
    app.xml.reset();
    StartupTrace("Quit");
}

}  // namespace

AppGlobals& App() {
    static AppGlobals app;
    [[maybe_unused]] static const bool hostsSet = [] {
        app.skin = &Skinless();
        app.menus = &NoMenusHost();
        return true;
    }();
    return app;
}

void StartupTrace(const char* milestone) {
    static const bool enabled = getenv("MORVENT_TRACE") != nullptr;
    if (enabled)
        std::fprintf(stderr, "trace %.1f %s\n", MsSinceProcessStart(), milestone);
}

namespace {

// Reads and deletes the registry value "Command Line"; nullopt when there is
// none. The value is always deleted, so that a stale or oversized one cannot
// come back at the next hand-over.
std::optional<std::string> TakeCommandLineValue() {
    auto key = registry::OpenKey(registry::Root::kCurrentUser, kProgramKey);
    if (!key)
        return std::nullopt;
    auto info = registry::QueryValueInfo(*key, kCommandLineValue);
    if (!info)
        return std::nullopt;
    std::optional<std::string> text;
    if (info->size <= kMaxForwardedCommandLine) {
        if (auto value = registry::QueryValue(*key, kCommandLineValue)) {
            const auto& d = value->data;
            text.emplace(d.begin(), d.end());
            text->resize(std::min(text->size(), text->find('\0')));
        }
    }
    registry::DeleteValue(*key, kCommandLineValue);
    return text;
}

}  // namespace

std::optional<std::uint32_t> CommandFromNotice(std::string_view line) {
    if (line.rfind(kCommandNotice, 0) != 0)
        return std::nullopt;
    line.remove_prefix(std::string_view(kCommandNotice).size());
    std::uint32_t id = 0;
    if (line.empty() || line.size() > 5)
        return std::nullopt;
    for (char c : line) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (CommandKeyOf(id).empty())
        return std::nullopt;
    return id;
}

int SendCommandToRunningPlayer(std::string_view name) {
    const std::optional<std::uint32_t> id = CommandByName(name);
    if (!id) {
        std::fprintf(stderr,
                     "morvent: unknown command \"%.*s\" (commands are named by the language key "
                     "of their menu entry, e.g. Playback_PlayPause)\n",
                     static_cast<int>(name.size()), name.data());
        return 2;
    }
    if (!instance::IsRunning(kMainClass)) {
        std::fprintf(stderr, "morvent: no player is running to take %.*s\n",
                     static_cast<int>(name.size()), name.data());
        return 1;
    }
    if (!instance::Notify(kMainClass, std::string(kCommandNotice) + std::to_string(*id))) {
        std::fprintf(stderr, "morvent: the running player did not take %.*s\n",
                     static_cast<int>(name.size()), name.data());
        return 1;
    }
    return 0;
}

void HandleForwardedCommandLine() {
    AppGlobals& app = App();
    ui::SendMessage(app.ownerWindow, ui::kSysCommand, ui::kScMinimize, 0);
    ui::SendMessage(app.ownerWindow, ui::kSysCommand, ui::kScRestore, 0);

    // A copy hands its command line over the socket; the registry value
    // is read only for a bare command 123 (a copy that left its line there).
    std::optional<std::string> handed = TakeForwardedText();
    if (handed)
        StartupTrace(("Forwarded " + *handed).c_str());
    else
        handed = TakeCommandLineValue();
    const std::string text = handed.value_or(std::string());
    if (!text.empty() && app.playlist) {
        ui::SendMessage(app.mainWindow, ui::kCommand, kCmdClose, 0);
        app.playlist->setBaseFolder(app.playlist->baseFolder());
        ParseCommandLine(text, CurrentFolderWithSlash(), *app.playlist, ImportOptionFile);
        if (!app.playlist->isEmpty()) {
            app.playlist->setCurrentIndex(0);
            Settings().FilePath = app.playlist->fullPath(0);
            ui::SendMessage(app.mainWindow, ui::kCommand, kCmdPlayPause, 0);
            if (Settings().DefFull)
                ui::PostCommand(app.mainWindow, kCmdFullscreen);
        }
    }
    RefreshMenus();
    ui::InvalidateWindow(app.mainWindow);
}

int RunPlayer(StartOptions options) {
    AppGlobals& app = App();
    // 1. The XML document lives until exit.
    app.xml = std::make_unique<XmlDocument>();

    // 2. The single instance is claimed first of all, atomically, so that
    // of copies started together exactly one becomes the player.
    bool running = !ClaimInstance();

    // 3. Bitmaps. A missing one leaves its member empty; the parts that draw
    // with it check.
    if (auto b = LoadBitmapResource("ID_BALANCE"))
        app.balanceBitmap = std::move(*b);
    if (auto b = LoadBitmapResource("ID_MENU"))
        app.menuBitmap = std::move(*b);

    // 4. The playlist, based in the current folder.
    app.playlist = std::make_unique<Playlist>();
    app.playlist->setBaseFolder(CurrentFolderWithSlash());
    // The information gatherer reports from its own thread: post, never send.
    app.playlist->setWorkerNotify([](int command) { ui::PostCommand(App().mainWindow, command); });

    // 5. Settings, then the saved playlist with the remembered file current.
    PlayerSettings::SetDefaultLanguage(
        PlayerSettings::LanguageFromResource(resources::Find("STRING/227")));
    Settings().Load();
    PublishLiveOptions();
    app.playlist->loadText(storage::directoryPart(Settings().FilePath),
                           storage::readValue(kPlaylistPath));
    for (std::size_t i = 0; i < app.playlist->count(); ++i) {
        if (app.playlist->fullPath(static_cast<std::int64_t>(i)) == Settings().FilePath) {
            app.playlist->setCurrentIndex(static_cast<std::int64_t>(i));
            break;
        }
    }
    StartupTrace("Setings Loaded");

    // 6. A command line replaces the saved playlist, even one of blanks only.
    if (!options.commandLine.empty()) {
        app.playlist->setBaseFolder(CurrentFolderWithSlash());
        ParseCommandLine(options.commandLine, CurrentFolderWithSlash(), *app.playlist,
                         ImportOptionFile);
        if (!app.playlist->isEmpty()) {
            app.openAtStart = true;
            app.playlist->setCurrentIndex(0);
            Settings().FilePath = app.playlist->fullPath(0);
        }
    }

    // 7. Language tables.
    LoadLanguages(Settings().Language);
    StartupTrace("Language Loaded");

    // 8. Hand over to the running copy; nothing is saved. The command line
    // travels over the socket itself, so that every copy's hand-over arrives
    // once, in order; the copy ends once the player has taken it.
    if (!Settings().MultiWindow && running) {
        const TextString forwarded =
            options.commandLine.empty()
                ? TextString()
                : BuildForwardedCommandLine(options.commandLine, CurrentFolderWithSlash());
        if (instance::Forward(kMainClass, forwarded.str())) {
            app.playlist.reset();
            app.xml.reset();
            return 0;
        }
        // The player went away meanwhile: this copy takes its place.
        running = !ClaimInstance();
        std::fprintf(stderr,
                     "morvent: the running player did not take the files; playing them here\n");
    }

    // 9. The title.
    app.title = FormatTitle(PlayerSettings::kVersion);

    // 10. The media session (PlayerCore, the presenter, AudioOutput); the
    // subtitle store and the layers L1 to L5 follow as they arrive.
    if (options.makeSession)
        app.session = options.makeSession(app.playlist.get(), options.statsPath, options.quitAtEnd);
    StartupTrace("Filters Created");

    // 11. The menu model from menu resource 109.
    if (auto menu = LoadMenuResource(109))
        app.menuModel = std::move(*menu);
    // A menu host installed before start-up (a test's) stays.
    if (app.menus == &NoMenusHost()) {
        app.menuHost = std::make_unique<PlayerMenus>();
        app.menus = app.menuHost.get();
    }

    // 12. The window system and the classes.
    std::unique_ptr<ui::Backend> backend = std::move(options.backend);
    if (!backend) {
        auto sdl = ui::MakeSdlBackend();
        if (!sdl) {
            std::fprintf(stderr, "morvent: %s (without a display, set SDL_VIDEODRIVER=offscreen)\n",
                         sdl.error().what().c_str());
            app.session.reset();
            app.playlist.reset();
            app.xml.reset();
            return 1;
        }
        backend = std::move(*sdl);
    }
    if (!ui::Initialize(std::move(backend))) {
        app.session.reset();
        app.playlist.reset();
        app.xml.reset();
        return 1;
    }
    ui::CursorId arrow = ui::LoadSystemCursor(ui::kCursorArrow);
    RegisterClasses(arrow);
    StartupTrace("Class registered");

    // 13. The windows; the result is not needed.
    CreateMainWindows(options.showCommand);
    RegisterInstallCommands();
    StartupTrace("Instance Initialized");
    SetUpDownloads(app.mainWindow);

    SetCommandOwner(CommandIdOf("View_Skin_Load"), LoadSkinCommand);
    SetCommandOwner(CommandIdOf("View_Skin_Base"), LoadSkinCommand);

    // 14. Accelerators.
    if (auto accel = LoadAcceleratorResource(109))
        app.accelerators = std::move(*accel);

    // 15. Open the file named on the command line, or show the idle face.
    if (!app.playlist->isEmpty() && app.openAtStart) {
        ui::PostCommand(app.mainWindow, kCmdPlayPause);
        if (Settings().DefFull)
            ui::PostCommand(app.mainWindow, kCmdFullscreen);
    } else {
        ui::InvalidateWindow(app.mainWindow);
    }

    // 16. First starts of a version: About, and the multichannel probe.
    {
        PlayerSettings& s = Settings();
        TextString associated = storage::readValue(kAssociationTitlePath);
        bool known = s.ShowCounter != 0 && (associated == app.title || s.ShowCounter >= 10);
        if (!known) {
            ui::PostCommand(app.mainWindow, kCmdAbout);
            s.live = false;
            bool works = app.session ? app.session->MultichannelProbe() : DeviceTakesChannels(6);
            if (works)
                s.live = true;
        }
    }

    // 17. Menus.
    RefreshMenus();

    // 18. Cursors.
    LoadCursors();

    // 19. The heartbeat.
    ui::SetTimer(app.mainWindow, kMainTimerId, kMainTimerPeriodMs);

    // 20. The presenter makes its own device when it opens a window; there
    // is no process-wide display object to create here.
    StartupTrace("Go");

    // 21. The loop.
    int code = ui::RunMessageLoop();
    ShutdownApp();
    return code;
}

}  // namespace morvent
