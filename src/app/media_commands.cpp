/*
 * Owns a fixed set of menu commands about the open media: subtitles, attached audio, subtitle font
 * and colour, the choice of picture adjustment, the full-screen video mode and help. The
 * constructor registers Run as owner of each identifier in Owned, and the destructor clears them
 * again, because each owner holds this. Subtitle and audio choices are remembered per file through
 * the playlist's FileRecordStore, and a change of attached audio reopens the playing file where it
 * stands. Failures go to stderr and, when a window and a user are present, also to a message box.
 */
#include "app/media_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/message_boxes.h"
#include "app/option_commands.h"
#include "app/player.h"
#include "app/properties_dialog.h"
#include "app/session.h"
#include "core/command_ids.h"
#include "platform/dialogs/choosers.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/dialogs/message_box.h"
#include "platform/display/display.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "skin/language_table.h"
#include "store/file_record.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {

namespace fs = std::filesystem;

namespace {

// Confirmations on screen (0x00BBGGRR).
constexpr std::uint32_t kConfirmColour = 0x80FF80;

ui::WindowId Main() {
    return App().mainWindow.load();
}

// For example, 'Open subtitles...' becomes 'Open subtitles'; a text that is only '...' is kept,
// since the size must exceed 3.
std::string DialogTitle(const char* key) {
    // Menu texts end in "..." to say that a dialog follows; a title does not.
    std::string title = Text(key).str();
    if (title.size() > 3 && title.ends_with("..."))
        title.resize(title.size() - 3);
    return title;
}

// Each extension yields a lower-case and an upper-case pattern: 'srt' gives '*.srt' and '*.SRT',
// while mixed case such as '*.Srt' is not produced.
std::vector<std::string> WithUpperCase(std::initializer_list<const char*> extensions) {
    std::vector<std::string> patterns;
    for (const char* e : extensions) {
        std::string lower = std::string("*.") + e;
        std::string upper = lower;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        patterns.push_back(lower);
        patterns.push_back(upper);
    }
    return patterns;
}

std::string FolderOf(const std::string& path) {
    // '/v/a.mkv' gives '/v', while a bare 'a.mkv' has no parent and is returned unchanged.
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? path : folder;
}

// 0x00BBGGRR (as the settings keep colours) and 0xRRGGBB.
std::uint32_t SwapRedBlue(std::uint32_t c) {
    // Swaps the lowest and the third byte and keeps the middle one: 0x112233 becomes 0x332211, and
    // applying it twice gives the input back.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

std::string ModeText(const display::DisplayMode& m) {
    // snprintf cuts the text at the buffer's end rather than writing past it.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d x %d, %d bits, %d Hz", m.width, m.height, m.bitsPerPixel,
                  m.refreshRate);
    return buf;
}

}  // namespace

std::vector<std::string> SubtitlePatterns() {
    return WithUpperCase({"srt", "sub", "ssa", "ass", "smi", "sami", "js", "jss", "mpl", "dks",
                          "rt", "smil", "txt"});
}

std::vector<std::string> AudioPatterns() {
    return WithUpperCase(
        {"mp3", "wav", "ac3", "ogg", "oga", "opus", "mka", "aac", "m4a", "flac", "wma", "mp2"});
}

std::string InstallManual() {
    const auto bytes = resources::Find("TEXT/MANUAL");
    // With no embedded manual the result is empty, which HelpContent reports.
    if (bytes.empty())
        return {};
    const fs::path folder = fs::path(shell::DataHome() + kManualFolder);
    const fs::path file = folder / "index.html";
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::error_code ec;
    // A copy from an earlier version is replaced; the same one is left alone.
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        const std::string old((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        if (old == text)
            return file.string();
    }
    fs::create_directories(folder, ec);
    // The text is written to a .part file and then renamed over index.html, so a failed write
    // never leaves a half-written index.html.
    const fs::path partial = folder / "index.html.part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.good())
            return {};
    }
    fs::rename(partial, file, ec);
    // Returns an empty result when the rename fails, and the path otherwise.
    return ec ? std::string() : file.string();
}

int SelectorOf(std::uint32_t id) {
    if (id == CommandIdOf("View_Brightness"))
        return kAdjustBrightness;
    if (id == CommandIdOf("View_Contrast"))
        return kAdjustContrast;
    if (id == CommandIdOf("View_Saturation"))
        return kAdjustSaturation;
    // Identifiers other than the three picture commands map to the volume.
    return kAdjustVolume;
}

const std::vector<std::uint32_t>& MediaCommands::Owned() {
    // Built once on the first call; the constructor and the destructor walk the same list, so
    // owners are set and cleared in pairs.
    static const std::vector<std::uint32_t> ids = {
        CommandIdOf("File_Properties"),      CommandIdOf("Subtitles_Open"),
        CommandIdOf("Subtitles_Close"),      CommandIdOf("Subtitles_Reload"),
        CommandIdOf("Audio_Open"),           CommandIdOf("Audio_Close"),
        CommandIdOf("Subtitles_SelectFont"), CommandIdOf("Subtitles_SelectColor"),
        CommandIdOf("View_Brightness"),      CommandIdOf("View_Contrast"),
        CommandIdOf("View_Saturation"),      CommandIdOf("Options_FullscreenVideoMode"),
        CommandIdOf("Help_Content"),         CommandIdOf("Help_WebPage"),
    };
    return ids;
}

MediaCommands::MediaCommands(Session& session) : m_session(session) {
    for (std::uint32_t id : Owned()) SetCommandOwner(id, [this](std::uint32_t c) { Run(c); });
}

MediaCommands::~MediaCommands() {
    for (std::uint32_t id : Owned()) SetCommandOwner(id, nullptr);
}

// CommandIdOf appears in case labels, so each identifier is a compile-time constant; unknown ids
// do nothing.
void MediaCommands::Run(std::uint32_t id) {
    switch (id) {
        case CommandIdOf("File_Properties"):
            return Properties();
        case CommandIdOf("Subtitles_Open"):
            return OpenSubtitles();
        case CommandIdOf("Subtitles_Close"):
            return CloseSubtitles();
        case CommandIdOf("Subtitles_Reload"):
            return ReloadSubtitles();
        case CommandIdOf("Audio_Open"):
            return OpenAudio();
        case CommandIdOf("Audio_Close"):
            return CloseAudio();
        case CommandIdOf("Subtitles_SelectFont"):
            return SelectFont();
        case CommandIdOf("Subtitles_SelectColor"):
            return SelectColour();
        case CommandIdOf("View_Brightness"):
        case CommandIdOf("View_Contrast"):
        case CommandIdOf("View_Saturation"):
            return ChooseAdjustment(id);
        case CommandIdOf("Options_FullscreenVideoMode"):
            return FullScreenMode();
        case CommandIdOf("Help_Content"):
            return HelpContent();
        case CommandIdOf("Help_WebPage"):
            return HelpWebPage();
        default:
            return;
    }
}

std::string MediaCommands::CurrentPath() const {
    PlayerCore& core = m_session.Core();
    // An open file wins. Otherwise the playlist's current entry is used, and the result is empty
    // when the index is negative or past the end.
    if (core.IsOpen())
        return core.CurrentFile();
    Playlist* list = m_session.PlaylistOf();
    if (!list || list->currentIndex() < 0 ||
        static_cast<std::size_t>(list->currentIndex()) >= list->count())
        return {};
    return list->fullPath(list->currentIndex()).str();
}

void MediaCommands::ChangeEntryRecord(const std::string& path, bool audio,
                                      const std::string& value) {
    Playlist* list = m_session.PlaylistOf();
    if (!list || path.empty())
        return;
    FileRecordStore& store = list->store();
    // The record is acquired, its settings copied, changed, written back and released. audio picks
    // attachedAudioFile and otherwise subtitlesFile, and an empty value clears the field.
    FileRecord* r = store.acquire(TextString(path));
    FileSettings fs = store.getSettings(r);
    (audio ? fs.attachedAudioFile : fs.subtitlesFile) = TextString(value);
    store.setSettings(r, fs);
    store.release(r);
}

void MediaCommands::Trouble(const std::string& text, const char* captionKey) {
    std::fprintf(stderr, "morvent: %s\n", text.c_str());
    // The text always reaches stderr; the box appears only when the main window exists and the run
    // is attended.
    if (!App().mainWindowExists || m_session.Unattended())
        return;
    dialogs::MessageBoxRequest request;
    request.text = text;
    request.caption = Text(captionKey).str();
    request.icon = dialogs::MessageIcon::kError;
    request.buttonText = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    dialogs::ShowMessageBox(Main(), request);
}

void MediaCommands::Properties() {
    PlayerCore& core = m_session.Core();
    if (!core.IsOpen())
        return;
    // The full-screen cursor countdown stands still while the dialog is up.
    core.Shared().dialogOpen = true;
    ShowPropertiesDialog(Main(), m_session);
    core.Shared().dialogOpen = dialogs::ModalDepth() > 0;
    // After the dialog closes, presentPending is zeroed and the picture is redrawn.
    core.Shared().presentPending = 0;
    m_session.RedrawPicture();
}

void MediaCommands::OpenSubtitles() {
    PlayerCore& core = m_session.Core();
    // The timing of frame-based formats needs the open video's frame rate.
    if (!core.IsOpen())
        return;
    dialogs::FileDialogRequest request;
    request.title = DialogTitle("Subtitles_Open");
    request.filters.push_back({Text("SubFiles").str(), SubtitlePatterns()});
    request.filters.push_back({Text("AllFiles").str(), {"*"}});
    request.start = FolderOf(core.CurrentFile());
    request.text = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    const std::vector<std::string> chosen = dialogs::ShowFileDialog(Main(), request);
    // The dialog is modal and the file can be closed while it is up, so IsOpen is checked again.
    if (chosen.empty() || !core.IsOpen())
        return;
    const std::string& path = chosen.front();
    std::int64_t rate = 0, scale = 0;
    core.TimeBase(&rate, &scale);
    // A missing or non-positive time base falls back to kFallbackFrameRate with a scale of 1.
    if (rate <= 0 || scale <= 0) {
        rate = kFallbackFrameRate;
        scale = 1;
    }
    if (!m_session.Subtitles().Load(path, rate, scale)) {
        // On failure nothing is recorded for the file, but the picture is still redrawn.
        Trouble(Text("CantOpenFile").str() + " " + path, "Troubles");
        m_session.RedrawPicture();
        return;
    }
    // Remembered for the file: it comes back when the file is played again.
    ChangeEntryRecord(core.CurrentFile(), false, path);
    m_session.RedrawPicture();
}

void MediaCommands::CloseSubtitles() {
    SubtitleManager& subs = m_session.Subtitles();
    // The subtitles are cleared first and then marked changed under their mutex.
    subs.Clear();
    {
        std::lock_guard lock(subs.Mutex());
        subs.SetChanged(true);
    }
    // Closed for good: the file no longer names them.
    if (m_session.Core().IsOpen())
        ChangeEntryRecord(m_session.Core().CurrentFile(), false, "");
    m_session.RedrawPicture();
}

void MediaCommands::ReloadSubtitles() {
    PlayerCore& core = m_session.Core();
    if (!core.IsOpen())
        return;
    SubtitleManager& subs = m_session.Subtitles();
    std::string loaded;
    std::int64_t rate = 0, scale = 0;
    {
        // The name, rate and scale are copied under the lock, and the load itself runs after the
        // lock is released.
        std::lock_guard lock(subs.Mutex());
        if (subs.Set()) {
            loaded = subs.FileName();
            rate = subs.Rate();
            scale = subs.Scale();
        }
    }
    if (!loaded.empty()) {
        // The file as it is now on disk (it may have been edited meanwhile).
        if (!subs.Load(loaded, rate, scale))
            Trouble(Text("CantOpenFile").str() + " " + loaded, "Troubles");
    } else {
        // With no subtitles loaded, the file's remembered subtitle path, empty if none or without
        // a list, is handed to LoadSubtitles.
        Playlist* list = m_session.PlaylistOf();
        std::string stored;
        if (list) {
            FileRecordStore& store = list->store();
            FileRecord* r = store.acquire(TextString(core.CurrentFile()));
            stored = store.getSettings(r).subtitlesFile.str();
            store.release(r);
        }
        m_session.LoadSubtitles(core.CurrentFile(), stored);
    }
    m_session.RedrawPicture();
}

void MediaCommands::OpenAudio() {
    // Also works without an open file, on the playlist's current entry; with no entry there is no
    // dialog.
    const std::string media = CurrentPath();
    if (media.empty())
        return;
    dialogs::FileDialogRequest request;
    request.title = DialogTitle("Audio_Open");
    request.filters.push_back({Text("AudioFiles").str(), AudioPatterns()});
    request.filters.push_back({Text("AllFiles").str(), {"*"}});
    request.start = FolderOf(media);
    request.text = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    const std::vector<std::string> chosen = dialogs::ShowFileDialog(Main(), request);
    if (chosen.empty())
        return;
    const std::string& audio = chosen.front();
    std::error_code ec;
    // Only an existing regular file is recorded.
    if (!fs::is_regular_file(audio, ec)) {
        Trouble(Text("CantOpenFile").str() + " " + audio, "Troubles");
        return;
    }
    PlayerCore& core = m_session.Core();
    // The sound comes from a second source in the graph: the file is
    // opened again with it, where it stands.
    if (core.IsOpen()) {
        // If the reopen cannot be prepared, nothing is recorded.
        if (!m_session.PrepareReopen())
            return;
        // The record changes before Reopen, so the file is opened again with the new sound source.
        ChangeEntryRecord(media, true, audio);
        m_session.Reopen();
    } else {
        ChangeEntryRecord(media, true, audio);
    }
    m_session.RefreshMenus();
}

void MediaCommands::CloseAudio() {
    const std::string media = CurrentPath();
    Playlist* list = m_session.PlaylistOf();
    if (media.empty() || !list)
        return;
    {
        FileRecordStore& store = list->store();
        FileRecord* r = store.acquire(TextString(media));
        // With nothing attached, the method returns before any reopen.
        const bool attached = !store.getSettings(r).attachedAudioFile.empty();
        store.release(r);
        if (!attached)
            return;
    }
    PlayerCore& core = m_session.Core();
    if (core.IsOpen()) {
        if (!m_session.PrepareReopen())
            return;
        ChangeEntryRecord(media, true, "");
        m_session.Reopen();
    } else {
        ChangeEntryRecord(media, true, "");
    }
    m_session.RefreshMenus();
}

void MediaCommands::SelectFont() {
    auto tmpl = LoadDialogResource(kFontDialogResource);
    if (!tmpl)
        return;
    PlayerSettings& s = Settings();
    LogFontA& f = s.SubFont;
    dialogs::FontChoice initial;
    // strnlen bounds the face name by the array size, even without a terminator.
    initial.family = std::string(f.lfFaceName, strnlen(f.lfFaceName, sizeof f.lfFaceName));
    // The height's sign is dropped, so both -18 and 18 give 18 pixels; a weight of 700 or more
    // counts as bold.
    initial.pixels = f.lfHeight < 0 ? -f.lfHeight : f.lfHeight;
    initial.bold = f.lfWeight >= 700;
    initial.italic = f.lfItalic != 0;
    const auto chosen =
        dialogs::ShowFontDialog(Main(), *tmpl, AppDialogOptions(kFontDialogResource), initial);
    if (!chosen)
        return;
    // The record holds 31 bytes of name; a longer one is cut at a character.
    std::string face = chosen->family;
    // The name is cut to one byte under the array size. Then trailing UTF-8 continuation bytes
    // (10xxxxxx) and the lead byte before them are removed, so no partial character remains, while
    // an ASCII last byte is kept.
    if (face.size() >= sizeof f.lfFaceName) {
        face.resize(sizeof f.lfFaceName - 1);
        while (!face.empty() && (static_cast<unsigned char>(face.back()) & 0xC0) == 0x80)
            face.pop_back();
        if (!face.empty() && (static_cast<unsigned char>(face.back()) & 0x80))
            face.pop_back();
    }
    // Zero-filling first leaves a terminator after the copied name.
    std::memset(f.lfFaceName, 0, sizeof f.lfFaceName);
    std::memcpy(f.lfFaceName, face.data(), face.size());
    // A negative height is the character height in pixels.
    f.lfHeight = -chosen->pixels;
    f.lfWeight = chosen->bold ? 700 : 400;
    f.lfItalic = chosen->italic ? 1 : 0;
    SubtitleManager& subs = m_session.Subtitles();
    {
        std::lock_guard lock(subs.Mutex());
        // The subtitles are marked changed under their mutex before the redraw.
        subs.SetChanged(true);
    }
    m_session.RedrawPicture();
}

void MediaCommands::SelectColour() {
    auto tmpl = LoadDialogResource(kColourDialogResource);
    if (!tmpl)
        return;
    PlayerSettings& s = Settings();
    const auto chosen =
        dialogs::ShowColourDialog(Main(), *tmpl, AppDialogOptions(kColourDialogResource),
                                  SwapRedBlue(static_cast<std::uint32_t>(s.SubCol)));
    if (!chosen)
        return;
    s.SubCol = static_cast<std::int32_t>(SwapRedBlue(*chosen));
    SubtitleManager& subs = m_session.Subtitles();
    {
        std::lock_guard lock(subs.Mutex());
        subs.SetChanged(true);
    }
    m_session.RedrawPicture();
}

void MediaCommands::ChooseAdjustment(std::uint32_t id) {
    // The bar and the Up/Down keys act on this value from now on.
    const int selector = SelectorOf(id);
    m_session.Dispatch().SetSelector(selector);
    const PlayerSettings& s = Settings();
    // The current value of the chosen target, shown in the on-screen message under the command's
    // language key.
    const std::int32_t value = selector == kAdjustBrightness   ? s.CBrightness
                               : selector == kAdjustContrast   ? s.CContrast
                               : selector == kAdjustSaturation ? s.CSaturation
                                                               : s.Volume;
    if (OverlayHooks* overlays = m_session.Overlays())
        overlays->ShowTitledMessage(CommandLanguageKey(id), std::to_string(value), kConfirmColour);
    // VolumeChanged is raised as Adjust does, whatever the selector.
    m_session.VolumeChanged();
    m_session.RefreshMenus();
}

void MediaCommands::FullScreenMode() {
    auto tmpl = LoadDialogResource(kVideoModeDialogResource);
    if (!tmpl)
        return;
    // Each size, depth and rate once, largest first as the display lists them.
    std::vector<display::DisplayMode> modes;
    std::set<std::tuple<int, int, int, int>> seen;
    for (const display::DisplayMode& m : display::ListDisplayModes()) {
        // The set drops repeats of the same width, height, depth and rate, and modes keeps the
        // first of each in the display's order.
        if (seen.insert({m.width, m.height, m.bitsPerPixel, m.refreshRate}).second)
            modes.push_back(m);
    }
    PlayerSettings& s = Settings();
    int chosen = -1;
    const std::int64_t r = dialogs::RunModal(
        *tmpl, Main(),
        [&](dialogs::Dialog& d, const ui::Message& m) {
            if (m.kind == dialogs::kInitDialog) {
                // Row 0 keeps the desktop's mode, so mode i sits at row i+1.
                d.AddString(kVideoModeList, Text("VideoMode_Keep").str());
                int selected = 0;
                for (std::size_t i = 0; i < modes.size(); ++i) {
                    d.AddString(kVideoModeList, ModeText(modes[i]));
                    const display::DisplayMode& mode = modes[i];
                    // A Color of 1 marks keep-desktop, so no mode matches and row 0 stays
                    // selected; a saved 1920 x 1080, 32 bits, 60 Hz selects its own row.
                    if (s.Color != 1 && mode.width == s.Width && mode.height == s.Height &&
                        mode.bitsPerPixel == s.Color && mode.refreshRate == s.Rate)
                        selected = static_cast<int>(i) + 1;
                }
                d.SetSelection(kVideoModeList, selected);
                return true;
            }
            // Only an OK click records the selection; other messages return false and get the
            // default handling.
            if (m.kind == ui::kCommand && (m.wParam & 0xFFFF) == dialogs::kIdOk &&
                dialogs::NotificationOf(m) == dialogs::kClicked) {
                chosen = d.Selection(kVideoModeList);
                d.End(dialogs::kIdOk);
                return true;
            }
            return false;
        },
        AppDialogOptions(kVideoModeDialogResource));
    // Cancel or no selection leaves the settings unchanged.
    if (r != dialogs::kIdOk || chosen < 0)
        return;
    if (chosen == 0) {
        s.Color = 1;  // keep the desktop's mode
    } else {
        // The chosen row maps back to modes[chosen - 1].
        const display::DisplayMode& mode = modes[static_cast<std::size_t>(chosen - 1)];
        s.Width = mode.width;
        s.Height = mode.height;
        s.Color = mode.bitsPerPixel;
        s.Rate = mode.refreshRate;
    }
    m_session.RefreshMenus();
    // The new mode is applied at once only in full screen; otherwise only the settings and menus
    // change.
    if (m_session.FullScreen())
        m_session.ApplyLayout();
}

void MediaCommands::HelpContent() {
    const std::string manual = InstallManual();
    // An empty path means the manual could not be written, and the message names where it was
    // expected.
    if (manual.empty()) {
        Trouble(
            Text("CantOpenFile").str() + " " + shell::DataHome() + kManualFolder + "/index.html",
            "Troubles");
        return;
    }
    // The manual is opened through the desktop, and the message names xdg-open as the tool.
    if (!shell::OpenWithDesktop(manual))
        Trouble(Text("CantOpenFile").str() + " " + manual + " (xdg-open)", "Troubles");
}

void MediaCommands::HelpWebPage() {
    // The home page is opened the same way, through the desktop.
    if (!shell::OpenWithDesktop(kHomePageAddress))
        Trouble(Text("CantOpenFile").str() + " " + kHomePageAddress + " (xdg-open)", "Troubles");
}

}  // namespace morvent
