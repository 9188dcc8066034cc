#include "app/option_commands.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "app/message_boxes.h"
#include "core/command_ids.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/dialogs/message_box.h"
#include "skin/language_table.h"
#include "store/settings.h"

namespace morvent {

namespace {

enum class Kind : std::uint8_t {
    kToggle,    // negate a switch
    kInverted,  // negate a switch that the menu shows the other way round
    kSetBool,   // radio choice on a switch
    kSetInt,    // radio choice on a number
    kLanguage,  // choose a language table
    kOwner,     // a feature that lives elsewhere
    kAction,    // one of the actions below
};

enum class Action : std::uint8_t {
    kNone,
    kImport,
    kExport,
    kLoadDefaults,
    kDefaultColors,
    kVideoFiltersOff,
    kAudioFiltersOff,
    kDeblockAll,  // check both deblocking passes, or uncheck both when both are on
};

// What a change needs afterwards.
enum Effect : std::uint8_t {
    kNoEffect = 0,
    kReopen = 1,     // changes how the file is decoded: reopen it at once
    kPicture = 2,    // changes how the picture looks: draw the paused picture again
    kVolume = 4,     // the volume applied changes
    kSubtitles = 8,  // the subtitle style changes (also redraws the picture)
    kLayout = 16,    // the window layout or the picture's place changes
};

using Flag = bool PlayerSettings::*;
using Number = std::int32_t PlayerSettings::*;

struct Row {
    std::uint32_t id;
    const char* key;
    Kind kind;
    Flag flag;
    Number number;
    std::int32_t value;  // kSetBool, kSetInt: the value chosen; kLanguage: the index
    std::uint8_t effects;
    Action action;
};

consteval Row Toggle(const char* key, Flag flag, std::uint8_t effects) {
    return {CommandIdOf(key), key, Kind::kToggle, flag, nullptr, 0, effects, Action::kNone};
}
consteval Row Inverted(const char* key, Flag flag, std::uint8_t effects) {
    return {CommandIdOf(key), key, Kind::kInverted, flag, nullptr, 0, effects, Action::kNone};
}
consteval Row SetBool(const char* key, Flag flag, bool value, std::uint8_t effects) {
    return {CommandIdOf(key), key,           Kind::kSetBool, flag,
            nullptr,          value ? 1 : 0, effects,        Action::kNone};
}
consteval Row SetInt(const char* key, Number number, std::int32_t value, std::uint8_t effects) {
    return {CommandIdOf(key), key, Kind::kSetInt, nullptr, number, value, effects, Action::kNone};
}
consteval Row Language(const char* key, std::int32_t index) {
    return {CommandIdOf(key), key,   Kind::kLanguage, nullptr,
            nullptr,          index, kNoEffect,       Action::kNone};
}
consteval Row Owner(const char* key) {
    return {CommandIdOf(key), key, Kind::kOwner, nullptr, nullptr, 0, kNoEffect, Action::kNone};
}
consteval Row Act(const char* key, Action action, std::uint8_t effects) {
    return {CommandIdOf(key), key, Kind::kAction, nullptr, nullptr, 0, effects, action};
}

using P = PlayerSettings;
constexpr std::uint8_t kSubtitleStyle = kSubtitles | kPicture;
// Presenter options: the surface formats are chosen when the presenter is
// set up, which the window layout does again.
constexpr std::uint8_t kPresenter = kPicture | kLayout;

// clang-format off
constexpr Row kRows[] = {
    // File and help.
    Act("Import", Action::kImport, kNoEffect),
    Act("Export", Action::kExport, kNoEffect),
    Owner("File_Associations"),
    Owner("File_Properties"),
    Owner("Help_Install"),
    Owner("Help_Content"),
    Owner("Help_WebPage"),

    // Playback.
    Toggle("Playback_RepeatForever", &P::Repeat, kNoEffect),
    Toggle("Playback_RememberPosiotion", &P::RememberPos, kNoEffect),
    Toggle("Playback_ClickPause", &P::ClickPause, kNoEffect),
    Owner("Audio_Open"),
    Owner("Audio_Close"),

    // Subtitles.
    Owner("Subtitles_Open"),
    Owner("Subtitles_Close"),
    Owner("Subtitles_Reload"),
    Toggle("Subtitles_AutoLoad", &P::AutoSub, kNoEffect),
    Owner("Subtitles_SelectFont"),
    Owner("Subtitles_SelectColor"),
    Toggle("Subtitles_Transparent", &P::TransSub, kSubtitleStyle),
    Toggle("Subtitles_Shadow", &P::CountSub, kSubtitleStyle),
    Toggle("Subtitles_Fadeout", &P::FadeSub, kSubtitleStyle),
    Toggle("Subtitles_AutoSize", &P::AutoSubSize, kSubtitleStyle),
    Toggle("Subtitles_TopAligned", &P::SubOnTop, kSubtitleStyle),
    Toggle("Subtitles_OutsideTheScreen", &P::OutsideScreen, kSubtitleStyle | kLayout),

    // View.
    Toggle("View_FullscreenAsDefault", &P::DefFull, kNoEffect),
    Toggle("View_OnTop", &P::OnTop, kLayout),
    Owner("View_HalfSize"),
    Owner("View_NormalSize"),
    Owner("View_DoubleSize"),
    Toggle("View_AutoSize", &P::AutoSetSize, kNoEffect),
    Toggle("View_Resize_Proportional", &P::SizeProp, kLayout),
    Owner("View_Zoom_In"),
    Owner("View_Zoom_Out"),
    Owner("View_Zoom_Reset"),
    Toggle("View_Zoom_Panorama", &P::Panarama, kPicture | kLayout),
    Owner("View_Brightness"),
    Owner("View_Contrast"),
    Owner("View_Saturation"),
    Act("View_DefaultColors", Action::kDefaultColors, kPicture),
    Toggle("View_VolumeBar", &P::ShowVolume, kNoEffect),
    Toggle("View_SeekingBar", &P::ShowBar, kPicture),
    Toggle("View_MenuOnScreen", &P::ShowMenu, kPicture),
    Toggle("View_RuntimeMessages", &P::Messages, kPicture),
    Toggle("View_FadeoutPause", &P::Fadeout, kNoEffect),
    // The list panel changes its rows (thumbnail rows are taller).
    Toggle("View_Thumbnails", &P::Thumbnails, kLayout),
    Toggle("View_MultiWindowMode", &P::MultiWindow, kNoEffect),
    Owner("View_Capture_ScreenShot"),
    Owner("View_Capture_CopyToClipboard"),
    Toggle("View_Capture_ResizeCopy", &P::ResizeCapture, kNoEffect),
    Owner("View_Capture_SelectFolder"),
    Owner("View_Capture_Start"),
    Owner("View_Capture_Stop"),
    Owner("View_Capture_Configure"),
    Owner("View_Skin_Load"),
    Owner("View_Skin_Base"),
    Toggle("ToolTips", &P::Tooltips, kNoEffect),

    // The languages; the index is the value of "Language".
    Language("English", 0),    Language("Russian", 1),
    Language("Italian", 2),    Language("German", 3),
    Language("Spanish", 4),    Language("Norvegian", 5),
    Language("Romana", 6),     Language("Bulgarian", 7),
    Language("Polish", 8),     Language("Czech", 9),
    Language("French", 10),    Language("Hungarian", 11),
    Language("Brazilian", 12), Language("Croatian", 13),
    Language("Finnish", 14),   Language("Slovak", 15),
    Language("Swedish", 16),   Language("Hebrew", 17),
    Language("Danish", 18),    Language("Lithuanian", 19),
    Language("Srpski", 20),    Language("Turkish", 21),

    // Video filters, applied from the next frame.
    Toggle("Options_VideoFilters_Grayscale", &P::Gray, kPicture),
    Toggle("Options_VideoFilters_Soften", &P::Soften, kPicture),
    Toggle("Options_VideoFilters_Negative", &P::Negative, kPicture),
    Toggle("Options_VideoFilters_Histogram", &P::Histogram, kPicture),
    Toggle("Options_VideoFilters_AutoLevel", &P::AutoLevels, kPicture),
    Toggle("Options_VideoFilters_FlipVertical", &P::FVertical, kPicture),
    Toggle("Options_VideoFilters_FlipHorizontal", &P::FHorizontal, kPicture),
    Toggle("Options_VideoFilters_Sharpen", &P::Sharpen, kPicture),
    Toggle("Options_VideoFilters_DoubleContrast", &P::DContrast, kPicture),
    Toggle("Options_VideoFilters_DoubleSaturation", &P::DSat, kPicture),
    Toggle("Options_VideoFilters_RemoveNoise", &P::Noise, kPicture),
    Act("Options_VideoFilters_DisableAll", Action::kVideoFiltersOff, kPicture),

    // Post-processing.
    SetInt("Options_VideoPostprocessing_AutoControlOfChecked", &P::PostProcessingMode, 2,
           kPicture),
    SetInt("Options_VideoPostprocessing_UseAllChecked", &P::PostProcessingMode, 1, kPicture),
    SetInt("Options_VideoPostprocessing_None", &P::PostProcessingMode, 0, kPicture),
    Act("Options_VideoPostprocessing_CheckUncheckAll", Action::kDeblockAll, kPicture),
    Toggle("Options_VideoPostprocessing_DeblockHorizontal", &P::DeblockHC, kPicture),
    Toggle("Options_VideoPostprocessing_DeblockVertical", &P::DeblockVC, kPicture),

    // Audio filters run in the feed thread on every block: no reopen.
    Toggle("Options_AudioFilters_AutoVolume", &P::AVolume, kNoEffect),
    Toggle("Options_AudioFilters_Bass", &P::Bass, kNoEffect),
    Toggle("Options_AudioFilters_AccentStereo", &P::HiStereo, kNoEffect),
    Toggle("Options_AudioFilters_VoiceRemoval", &P::VoiceR, kNoEffect),
    Toggle("Options_AudioFilters_SwapChannels", &P::Swap, kNoEffect),
    Act("Options_AudeoFilters_DisableAll", Action::kAudioFiltersOff, kNoEffect),

    // Audio restrictions act on the output format chosen at open.
    Toggle("Options_AudioRestrictions_HalfSampleRate", &P::AHalf, kReopen),
    Toggle("Options_AudioRestrictions_DenyStereo", &P::AMono, kReopen),
    Toggle("Options_AudioRestrictions_Use8bitDepth", &P::A8Bit, kReopen),
    // Checked when multichannel output is refused.
    Inverted("Options_AudioRestrictions_DenyDolby", &P::live, kReopen),
    Toggle("Options_DisableAudio", &P::DisAudio, kReopen),
    Toggle("Options_EnableVolumeControl", &P::VControl, kVolume),

    // Speed troubleshooting: the playback thread reads it for every frame.
    SetInt("Options_SpeedTtroubleshooting_SmoothVideo", &P::SkipFrame, 3, kNoEffect),
    SetInt("Options_SpeedTtroubleshooting_JumpKeyFrames", &P::SkipFrame, 1, kNoEffect),
    SetInt("Options_SpeedTtroubleshooting_SkipFrames", &P::SkipFrame, 0, kNoEffect),
    SetInt("Options_SpeedTtroubleshooting_KeepFastMotion", &P::SkipFrame, 2, kNoEffect),

    // Frame buffer: the video queue is sized at open.
    SetInt("Options_FrameBufferSize_AutoAllocation", &P::BufSize, 0, kReopen),
    SetInt("Options_FrameBufferSize_10pOfMemory", &P::BufSize, 1, kReopen),
    SetInt("Options_FrameBufferSize_20pOfMemory", &P::BufSize, 2, kReopen),
    SetInt("Options_FrameBufferSize_30pOfMemory", &P::BufSize, 3, kReopen),
    SetInt("Options_FrameBufferSize_50pOfMemory", &P::BufSize, 4, kReopen),

    // Colour conversion and software resizing of the window path.
    SetBool("Options_YUVRGBConversion_HighQuality", &P::NormalMode, true, kPicture),
    SetBool("Options_YUVRGBConversion_LowQuality", &P::NormalMode, false, kPicture),
    SetInt("Options_NonOverlayResize_Nearest", &P::ReSize, 0, kPicture),
    SetInt("Options_NonOverlayResize_Bilinear", &P::ReSize, 1, kPicture),

    // Overlay surfaces. "LockOverlay" refuses every overlay format, so the
    // menu shows it as the permission.
    Inverted("Options_OverlaySurface_AllowUsingOverlays", &P::LockOverlay, kPresenter),
    Toggle("Options_OverlaySurface_AllowYV12", &P::AllowYV12Color, kPresenter),
    Toggle("Options_OverlaySurface_AllowYUY2UYVY", &P::AllowYUY2Color, kPresenter),
    Toggle("Options_OverlaySurface_AllowRGBHighColor", &P::AllowHighColor, kPresenter),
    Toggle("Options_OverlaySurface_AllowRGBTrueColor", &P::AllowTrueColor, kPresenter),
    Toggle("Options_OverlaySurface_AllowDoubleBuffering", &P::Flipping, kPresenter),
    Toggle("Options_AllowYUVOffline", &P::YUVOffline, kPresenter),
    Toggle("Options_OfflineProtectedMode", &P::OfflineProtectedMode, kPresenter),

    // The file reader and its byte cache, both made at open.
    Toggle("Options_MorventAVISplitter_EnableInternalAVISplitter", &P::UseAVI, kReopen),
    Toggle("Options_MorventAVISplitter_TryDirectFileAccess", &P::FileDirect, kReopen),
    Toggle("Options_MorventAVISplitter_PreloadIndex", &P::PreloadIndex, kReopen),
    Toggle("Options_MorventAVISplitter_BuildIndexMode", &P::BuildIndexMode, kReopen),
    // Cache size choice c gives 1.5 MB (c = 1) up to 8.0 MB (c = 9).
    SetInt("Options_MorventAVISplitter_FileCacheSize_15MB", &P::CacheSize, 1, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_20MB", &P::CacheSize, 2, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_25MB", &P::CacheSize, 3, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_30MB", &P::CacheSize, 4, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_40MB", &P::CacheSize, 5, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_50MB", &P::CacheSize, 6, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_60MB", &P::CacheSize, 7, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_70MB", &P::CacheSize, 8, kReopen),
    SetInt("Options_MorventAVISplitter_FileCacheSize_80MB", &P::CacheSize, 9, kReopen),
    // Preload in tenths of the cache.
    SetInt("Options_MorventAVISplitter_FilePreload_10", &P::Preload, 1, kReopen),
    SetInt("Options_MorventAVISplitter_FilePreload_20", &P::Preload, 2, kReopen),
    SetInt("Options_MorventAVISplitter_FilePreload_30", &P::Preload, 3, kReopen),
    SetInt("Options_MorventAVISplitter_FilePreload_40", &P::Preload, 4, kReopen),
    SetInt("Options_MorventAVISplitter_FilePreload_50", &P::Preload, 5, kReopen),
    // Block size: 64 KB times 2 to the power of the choice.
    SetInt("Options_MorventAVISplitter_FileBlockSize_64", &P::BlockRead, 0, kReopen),
    SetInt("Options_MorventAVISplitter_FileBlockSize_128", &P::BlockRead, 1, kReopen),
    SetInt("Options_MorventAVISplitter_FileBlockSize_256", &P::BlockRead, 2, kReopen),
    SetInt("Options_MorventAVISplitter_FileBlockSize_512", &P::BlockRead, 3, kReopen),

    // The decoding graph, built at open.
    Toggle("Options_DirectShow_EnableDirectShowSplitters", &P::UseDShow, kReopen),
    // Copies every decoded picture out of the decoder's buffer before it is used.
    Toggle("Options_DirectShow_TroubleshootingGreenBlackArtifacts", &P::SafeInput,
           kReopen),
    // The audio feed reads it for every block.
    Toggle("Options_DirectShow_AllowAutoAudioSynchronization", &P::SafeAud, kNoEffect),
    Toggle("Options_DirectShow_ForceAverageFrameRate", &P::AverageFrameRateMode, kReopen),
    // "FullRender" lets the framework render the whole graph; the menu offers
    // the direct connection instead.
    Inverted("Options_DirectShow_ShortestFilterConnection", &P::FullRender, kReopen),
    Toggle("Options_DirectShow_AddGraphToROT", &P::ROT, kReopen),
    Toggle("Options_DirectShow_YV12", &P::YV12, kReopen),
    Toggle("Options_DirectShow_YUY2", &P::YUY2, kReopen),
    Toggle("Options_DirectShow_YVYU", &P::YVYU, kReopen),
    Toggle("Options_DirectShow_UYVY", &P::UYVY, kReopen),
    Toggle("Options_DirectShow_RGB32", &P::RGB32, kReopen),
    Toggle("Options_DirectShow_RGB24", &P::RGB24, kReopen),
    Toggle("Options_DirectShow_RGB16", &P::RGB16, kReopen),
    Toggle("Options_DirectShow_RGB15", &P::RGB15, kReopen),
    Toggle("Options_EnableMPEGSplitter", &P::MPEGSplitter, kReopen),
    Toggle("Options_EnableMVRSplitter", &P::MVRSplitter, kReopen),
    Toggle("Options_EnableVIVOSplitter", &P::VIVOSplitter, kReopen),
    Toggle("Options_EnableRealSplitter", &P::RealSplitter, kReopen),

    Owner("Options_FullscreenVideoMode"),
    Act("Options_LoadDefaults", Action::kLoadDefaults, kNoEffect),
};

// clang-format on

// The colour of confirmations on screen (light green, 0x00BBGGRR).
constexpr std::uint32_t kConfirmColour = 0x80FF80;
constexpr std::int32_t kNeutralColour = 50;

// Owners by command; the user-interface thread only.
std::map<std::uint32_t, CommandOwner>& Owners() {
    static std::map<std::uint32_t, CommandOwner> owners;
    return owners;
}

// The identifiers without a text of their own are owned elsewhere too.
constexpr auto kUnnamedRows = [] {
    std::array<Row, std::size(kUnnamedCommands)> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = {kUnnamedCommands[i], "",           Kind::kOwner, nullptr, nullptr, 0,
                   kNoEffect,           Action::kNone};
    return rows;
}();

const Row* FindRow(std::uint32_t id) {
    for (const Row& row : kRows) {
        if (row.id == id)
            return &row;
    }
    for (const Row& row : kUnnamedRows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

bool Tracing() {
    return std::getenv("MORVENT_TRACE") != nullptr;
}

// "Language" may hold any number read from storage; the tables take an
// unknown one as English, and so does the menu.
int ClampedLanguage(std::int32_t language) {
    return language >= 0 && language < kLanguageCount ? language : 0;
}

// After options were replaced in bulk (import, defaults): bring what
// depends on them up to date.
void AfterBulkChange(OptionCommandHost& host) {
    const int language = ClampedLanguage(Settings().Language);
    if (language != ActiveLanguage())
        LoadLanguages(language);
    host.RefreshMenus();
    host.SubtitlesChanged();
    host.VolumeChanged();
    host.ApplyLayout();
    host.RedrawPicture();
}

std::string DialogTitle(const char* key) {
    // Menu texts end in "..." to say that a dialog follows; the dialog's
    // own title does not.
    std::string title = Text(key).str();
    if (title.size() > 3 && title.ends_with("..."))
        title.resize(title.size() - 3);
    return title;
}

dialogs::FileDialogRequest OptionFileRequest(const char* titleKey, bool save) {
    dialogs::FileDialogRequest request;
    request.title = DialogTitle(titleKey);
    request.filters.push_back({Text("OptionFiles").str(), {"*.mvo"}});
    request.start = Settings().OptionsPath.str();
    request.save = save;
    request.text = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    return request;
}

void RememberOptionsFolder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty() && folder.size() <= PlayerSettings::kMaxTextLength)
        Settings().OptionsPath = TextString(folder);
}

void ShowFileTrouble(ui::WindowId owner, const std::string& path, const char* captionKey) {
    dialogs::MessageBoxRequest request;
    request.text = Text("CantOpenFile").str() + " " + path;
    request.caption = Text(captionKey).str();
    request.icon = dialogs::MessageIcon::kError;
    request.buttonText = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    dialogs::ShowMessageBox(owner, request);
}

bool Import(OptionCommandHost& host, ui::WindowId mainWindow) {
    const std::vector<std::string> chosen =
        dialogs::ShowFileDialog(mainWindow, OptionFileRequest("Import", false));
    if (chosen.empty())
        return false;
    // Options that change decoding must not switch under a playing file.
    if (host.FileOpen())
        host.StopPlayback();
    const std::string& path = chosen.front();
    if (!Settings().ImportOptions(TextString(path))) {
        ShowFileTrouble(mainWindow, path, "OpeningTroubles");
        return false;
    }
    RememberOptionsFolder(path);
    AfterBulkChange(host);
    return true;
}

bool Export(ui::WindowId mainWindow) {
    const std::vector<std::string> chosen =
        dialogs::ShowFileDialog(mainWindow, OptionFileRequest("Export", true));
    if (chosen.empty())
        return false;
    std::string path = chosen.front();
    // A name typed without an extension would not show under the option
    // file filter when it is imported again.
    if (std::filesystem::path(path).extension().empty())
        path += kOptionFileExtension;
    if (!Settings().ExportOptions(TextString(path))) {
        ShowFileTrouble(mainWindow, path, "Troubles");
        return false;
    }
    RememberOptionsFolder(path);
    return true;
}

// Whether the action was carried out (not cancelled or refused).
bool RunAction(const Row& row, OptionCommandHost& host, ui::WindowId mainWindow) {
    PlayerSettings& s = Settings();
    switch (row.action) {
        case Action::kNone:
            return true;
        case Action::kImport:
            return Import(host, mainWindow);
        case Action::kExport:
            return Export(mainWindow);
        case Action::kLoadDefaults:
            // Defaults would switch readers and formats under the open file.
            if (host.FileOpen()) {
                ShowAppMessage(AppMessage::kCantChangeOption, mainWindow);
                return false;
            }
            s.LoadDefaults();
            AfterBulkChange(host);
            return true;
        case Action::kDefaultColors:
            s.CBrightness = s.CContrast = s.CSaturation = kNeutralColour;
            host.ShowMessage(Text("View_DefaultColors"), kConfirmColour);
            break;
        case Action::kVideoFiltersOff:
            for (bool P::*f : P::kVideoFilterSwitches) s.*f = false;
            break;
        case Action::kAudioFiltersOff:
            for (bool P::*f : P::kAudioFilterSwitches) s.*f = false;
            break;
        case Action::kDeblockAll: {
            const bool on = !(s.DeblockHC && s.DeblockVC);
            s.DeblockHC = s.DeblockVC = on;
            break;
        }
    }
    host.RefreshMenus();
    if (row.effects & kPicture)
        host.RedrawPicture();
    return true;
}

void ChooseLanguage(const Row& row, OptionCommandHost& host) {
    Settings().Language = row.value;
    if (ActiveLanguage() != row.value) {
        LoadLanguages(row.value);
        const LanguageInfo& info = kLanguages[row.value];
        TextString message = Text("View_Language");
        message += ": ";
        message += Text(info.name).str();
        host.ShowMessage(message, kConfirmColour);
    }
    host.RefreshMenus();
}

void ChangeOption(const Row& row) {
    PlayerSettings& s = Settings();
    switch (row.kind) {
        case Kind::kToggle:
        case Kind::kInverted:
            s.*row.flag = !(s.*row.flag);
            break;
        case Kind::kSetBool:
            s.*row.flag = row.value != 0;
            break;
        case Kind::kSetInt:
            s.*row.number = row.value;
            break;
        default:
            break;
    }
}

// False when the change was refused.
bool RunSetting(const Row& row, OptionCommandHost& host) {
    const bool reopen = (row.effects & kReopen) && host.FileOpen();
    if (reopen && !host.PrepareReopen())
        return false;  // the file cannot seek: the option stays as it was
    ChangeOption(row);
    if (reopen)
        host.Reopen();
    host.RefreshMenus();
    if (row.effects & kSubtitles)
        host.SubtitlesChanged();
    if (row.effects & kLayout)
        host.ApplyLayout();
    if (row.effects & (kPicture | kSubtitles))
        host.RedrawPicture();
    if (row.effects & kVolume)
        host.VolumeChanged();
    return true;
}

}  // namespace

bool RunOptionCommand(std::uint32_t id, OptionCommandHost& host, ui::WindowId mainWindow) {
    const Row* row = FindRow(id);
    if (!row)
        return false;
    bool done = true;
    switch (row->kind) {
        case Kind::kOwner:
            break;
        case Kind::kLanguage:
            ChooseLanguage(*row, host);
            break;
        case Kind::kAction:
            done = RunAction(*row, host, mainWindow);
            break;
        default:
            done = RunSetting(*row, host);
            break;
    }
    if (!done)
        return true;
    auto& owners = Owners();
    auto it = owners.find(id);
    if (it != owners.end()) {
        // Copied: an owner may replace itself while it runs.
        CommandOwner owner = it->second;
        owner(id);
    } else if (row->kind == Kind::kOwner && Tracing()) {
        std::fprintf(stderr, "command %u (%s): nothing handles it yet\n", id, row->key);
    }
    return true;
}

bool OptionChecked(std::uint32_t id) {
    const Row* row = FindRow(id);
    if (!row)
        return false;
    const PlayerSettings& s = Settings();
    switch (row->kind) {
        case Kind::kToggle:
            return s.*row->flag;
        case Kind::kInverted:
            return !(s.*row->flag);
        case Kind::kSetBool:
            return s.*row->flag == (row->value != 0);
        case Kind::kSetInt:
            return s.*row->number == row->value;
        case Kind::kLanguage:
            return ClampedLanguage(s.Language) == row->value;
        case Kind::kAction:
        case Kind::kOwner:
            return false;
    }
    return false;
}

const char* CommandLanguageKey(std::uint32_t id) {
    // Every key of the table is a string literal, so the view ends in a NUL.
    const std::string_view key = CommandKeyOf(id);
    return key.empty() ? "" : key.data();
}

bool IsOptionCommand(std::uint32_t id) {
    return FindRow(id) != nullptr;
}

void SetCommandOwner(std::uint32_t id, CommandOwner owner) {
    if (!FindRow(id))
        return;
    if (owner)
        Owners()[id] = std::move(owner);
    else
        Owners().erase(id);
}

bool IsOwnerCommand(std::uint32_t id) {
    const Row* row = FindRow(id);
    return row && row->kind == Kind::kOwner;
}

bool HasCommandOwner(std::uint32_t id) {
    return Owners().contains(id);
}

}  // namespace morvent
