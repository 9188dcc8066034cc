#include "app/option_commands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "app/message_boxes.h"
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

constexpr Row Toggle(std::uint32_t id, const char* key, Flag flag, std::uint8_t effects) {
    return {id, key, Kind::kToggle, flag, nullptr, 0, effects, Action::kNone};
}
constexpr Row Inverted(std::uint32_t id, const char* key, Flag flag, std::uint8_t effects) {
    return {id, key, Kind::kInverted, flag, nullptr, 0, effects, Action::kNone};
}
constexpr Row SetBool(std::uint32_t id, const char* key, Flag flag, bool value,
                      std::uint8_t effects) {
    return {id, key, Kind::kSetBool, flag, nullptr, value ? 1 : 0, effects, Action::kNone};
}
constexpr Row SetInt(std::uint32_t id, const char* key, Number number, std::int32_t value,
                     std::uint8_t effects) {
    return {id, key, Kind::kSetInt, nullptr, number, value, effects, Action::kNone};
}
constexpr Row Language(std::uint32_t id, const char* key, std::int32_t index) {
    return {id, key, Kind::kLanguage, nullptr, nullptr, index, kNoEffect, Action::kNone};
}
constexpr Row Owner(std::uint32_t id, const char* key) {
    return {id, key, Kind::kOwner, nullptr, nullptr, 0, kNoEffect, Action::kNone};
}
constexpr Row Act(std::uint32_t id, const char* key, Action action, std::uint8_t effects) {
    return {id, key, Kind::kAction, nullptr, nullptr, 0, effects, action};
}

using P = PlayerSettings;
constexpr std::uint8_t kSubtitleStyle = kSubtitles | kPicture;
// Presenter options: the surface formats are chosen when the presenter is
// set up, which the window layout does again.
constexpr std::uint8_t kPresenter = kPicture | kLayout;

// clang-format off
constexpr Row kRows[] = {
    // Keyboard-only and internal identifiers without a behaviour of their own.
    Owner(1, ""),
    Owner(113, ""), Owner(114, ""), Owner(115, ""), Owner(116, ""), Owner(117, ""),
    Owner(118, ""), Owner(119, ""), Owner(121, ""), Owner(156, ""), Owner(196, ""),
    Owner(224, ""), Owner(391, ""), Owner(397, ""),

    // File and help.
    Act(295, "Import", Action::kImport, kNoEffect),
    Act(296, "Export", Action::kExport, kNoEffect),
    Owner(255, "File_Associations"),
    Owner(32775, "File_Properties"),
    Owner(3, "Help_Install"),
    Owner(158, "Help_Content"),
    Owner(219, "Help_WebPage"),

    // Playback.
    Toggle(32783, "Playback_RepeatForever", &P::Repeat, kNoEffect),
    Toggle(297, "Playback_RememberPosiotion", &P::RememberPos, kNoEffect),
    Toggle(298, "Playback_ClickPause", &P::ClickPause, kNoEffect),
    Owner(371, "Audio_Open"),
    Owner(372, "Audio_Close"),

    // Subtitles.
    Owner(32881, "Subtitles_Open"),
    Owner(32882, "Subtitles_Close"),
    Owner(373, "Subtitles_Reload"),
    Toggle(32883, "Subtitles_AutoLoad", &P::AutoSub, kNoEffect),
    Owner(32926, "Subtitles_SelectFont"),
    Owner(32927, "Subtitles_SelectColor"),
    Toggle(32884, "Subtitles_Transparent", &P::TransSub, kSubtitleStyle),
    Toggle(32885, "Subtitles_Shadow", &P::CountSub, kSubtitleStyle),
    Toggle(187, "Subtitles_Fadeout", &P::FadeSub, kSubtitleStyle),
    Toggle(159, "Subtitles_AutoSize", &P::AutoSubSize, kSubtitleStyle),
    Toggle(161, "Subtitles_TopAligned", &P::SubOnTop, kSubtitleStyle),
    Toggle(323, "Subtitles_OutsideTheScreen", &P::OutsideScreen, kSubtitleStyle | kLayout),

    // View.
    Toggle(32931, "View_FullscreenAsDefault", &P::DefFull, kNoEffect),
    Toggle(32784, "View_OnTop", &P::OnTop, kLayout),
    Owner(32838, "View_HalfSize"),
    Owner(32835, "View_NormalSize"),
    Owner(32836, "View_DoubleSize"),
    Toggle(266, "View_AutoSize", &P::AutoSetSize, kNoEffect),
    Toggle(259, "View_Resize_Proportional", &P::SizeProp, kLayout),
    Owner(325, "View_Zoom_In"),
    Owner(326, "View_Zoom_Out"),
    Owner(327, "View_Zoom_Reset"),
    Toggle(328, "View_Zoom_Panorama", &P::Panarama, kPicture | kLayout),
    Owner(32965, "View_Brightness"),
    Owner(32966, "View_Contrast"),
    Owner(32967, "View_Saturation"),
    Act(32969, "View_DefaultColors", Action::kDefaultColors, kPicture),
    Toggle(194, "View_VolumeBar", &P::ShowVolume, kNoEffect),
    Toggle(195, "View_SeekingBar", &P::ShowBar, kPicture),
    Toggle(204, "View_MenuOnScreen", &P::ShowMenu, kPicture),
    Toggle(184, "View_RuntimeMessages", &P::Messages, kPicture),
    Toggle(32930, "View_FadeoutPause", &P::Fadeout, kNoEffect),
    Toggle(403, "View_Thumbnails", &P::Thumbnails, kNoEffect),
    Toggle(32953, "View_MultiWindowMode", &P::MultiWindow, kNoEffect),
    Owner(33023, "View_Capture_ScreenShot"),
    Owner(247, "View_Capture_CopyToClipboard"),
    Toggle(33022, "View_Capture_ResizeCopy", &P::ResizeCapture, kNoEffect),
    Owner(33024, "View_Capture_SelectFolder"),
    Owner(398, "View_Capture_Start"),
    Owner(400, "View_Capture_Stop"),
    Owner(406, "View_Capture_Configure"),
    Owner(215, "View_Skin_Load"),
    Owner(33018, "View_Skin_Base"),
    Toggle(356, "ToolTips", &P::Tooltips, kNoEffect),

    // The languages; the index is the value of "Language".
    Language(186, "English", 0),    Language(226, "Russian", 1),
    Language(231, "Italian", 2),    Language(234, "German", 3),
    Language(235, "Spanish", 4),    Language(236, "Norvegian", 5),
    Language(237, "Romana", 6),     Language(238, "Bulgarian", 7),
    Language(239, "Polish", 8),     Language(240, "Czech", 9),
    Language(241, "French", 10),    Language(242, "Hungarian", 11),
    Language(289, "Brazilian", 12), Language(290, "Croatian", 13),
    Language(291, "Finnish", 14),   Language(292, "Slovak", 15),
    Language(293, "Swedish", 16),   Language(329, "Hebrew", 17),
    Language(333, "Danish", 18),    Language(330, "Lithuanian", 19),
    Language(331, "Srpski", 20),    Language(360, "Turkish", 21),

    // Video filters, applied from the next frame.
    Toggle(32823, "Options_VideoFilters_Grayscale", &P::Gray, kPicture),
    Toggle(32824, "Options_VideoFilters_Soften", &P::Soften, kPicture),
    Toggle(32826, "Options_VideoFilters_Negative", &P::Negative, kPicture),
    Toggle(32827, "Options_VideoFilters_Histogram", &P::Histogram, kPicture),
    Toggle(32828, "Options_VideoFilters_AutoLevel", &P::AutoLevels, kPicture),
    Toggle(32846, "Options_VideoFilters_FlipVertical", &P::FVertical, kPicture),
    Toggle(32847, "Options_VideoFilters_FlipHorizontal", &P::FHorizontal, kPicture),
    Toggle(32873, "Options_VideoFilters_Sharpen", &P::Sharpen, kPicture),
    Toggle(32906, "Options_VideoFilters_DoubleContrast", &P::DContrast, kPicture),
    Toggle(32907, "Options_VideoFilters_DoubleSaturation", &P::DSat, kPicture),
    Toggle(180, "Options_VideoFilters_RemoveNoise", &P::Noise, kPicture),
    Act(32980, "Options_VideoFilters_DisableAll", Action::kVideoFiltersOff, kPicture),

    // Post-processing.
    SetInt(170, "Options_VideoPostprocessing_AutoControlOfChecked", &P::PostProcessingMode, 2,
           kPicture),
    SetInt(171, "Options_VideoPostprocessing_UseAllChecked", &P::PostProcessingMode, 1, kPicture),
    SetInt(172, "Options_VideoPostprocessing_None", &P::PostProcessingMode, 0, kPicture),
    Act(173, "Options_VideoPostprocessing_CheckUncheckAll", Action::kDeblockAll, kPicture),
    Toggle(175, "Options_VideoPostprocessing_DeblockHorizontal", &P::DeblockHC, kPicture),
    Toggle(176, "Options_VideoPostprocessing_DeblockVertical", &P::DeblockVC, kPicture),

    // Audio filters run in the feed thread on every block: no reopen.
    Toggle(32977, "Options_AudioFilters_AutoVolume", &P::AVolume, kNoEffect),
    Toggle(197, "Options_AudioFilters_Bass", &P::Bass, kNoEffect),
    Toggle(198, "Options_AudioFilters_AccentStereo", &P::HiStereo, kNoEffect),
    Toggle(32830, "Options_AudioFilters_VoiceRemoval", &P::VoiceR, kNoEffect),
    Toggle(32831, "Options_AudioFilters_SwapChannels", &P::Swap, kNoEffect),
    Act(32981, "Options_AudeoFilters_DisableAll", Action::kAudioFiltersOff, kNoEffect),

    // Audio restrictions act on the output format chosen at open.
    Toggle(32898, "Options_AudioRestrictions_HalfSampleRate", &P::AHalf, kReopen),
    Toggle(32899, "Options_AudioRestrictions_DenyStereo", &P::AMono, kReopen),
    Toggle(32900, "Options_AudioRestrictions_Use8bitDepth", &P::A8Bit, kReopen),
    // Checked when multichannel output is refused.
    Inverted(322, "Options_AudioRestrictions_DenyDolby", &P::live, kReopen),
    Toggle(32879, "Options_DisableAudio", &P::DisAudio, kReopen),
    Toggle(32902, "Options_EnableVolumeControl", &P::VControl, kVolume),

    // Speed troubleshooting: the playback thread reads it for every frame.
    SetInt(32786, "Options_SpeedTtroubleshooting_SmoothVideo", &P::SkipFrame, 3, kNoEffect),
    SetInt(32787, "Options_SpeedTtroubleshooting_JumpKeyFrames", &P::SkipFrame, 1, kNoEffect),
    SetInt(32788, "Options_SpeedTtroubleshooting_SkipFrames", &P::SkipFrame, 0, kNoEffect),
    SetInt(32790, "Options_SpeedTtroubleshooting_KeepFastMotion", &P::SkipFrame, 2, kNoEffect),

    // Frame buffer: the video queue is sized at open.
    SetInt(32807, "Options_FrameBufferSize_AutoAllocation", &P::BufSize, 0, kReopen),
    SetInt(32808, "Options_FrameBufferSize_10pOfMemory", &P::BufSize, 1, kReopen),
    SetInt(32809, "Options_FrameBufferSize_20pOfMemory", &P::BufSize, 2, kReopen),
    SetInt(32810, "Options_FrameBufferSize_30pOfMemory", &P::BufSize, 3, kReopen),
    SetInt(32811, "Options_FrameBufferSize_50pOfMemory", &P::BufSize, 4, kReopen),

    // Colour conversion and software resizing of the window path.
    SetBool(32924, "Options_YUVRGBConversion_HighQuality", &P::NormalMode, true, kPicture),
    SetBool(32925, "Options_YUVRGBConversion_LowQuality", &P::NormalMode, false, kPicture),
    SetInt(32950, "Options_NonOverlayResize_Nearest", &P::ReSize, 0, kPicture),
    SetInt(32951, "Options_NonOverlayResize_Bilinear", &P::ReSize, 1, kPicture),

    // Overlay surfaces. "LockOverlay" refuses every overlay format, so the
    // menu shows it as the permission.
    Inverted(32802, "Options_OverlaySurface_AllowUsingOverlays", &P::LockOverlay, kPresenter),
    Toggle(32954, "Options_OverlaySurface_AllowYV12", &P::AllowYV12Color, kPresenter),
    Toggle(32871, "Options_OverlaySurface_AllowYUY2UYVY", &P::AllowYUY2Color, kPresenter),
    Toggle(32869, "Options_OverlaySurface_AllowRGBHighColor", &P::AllowHighColor, kPresenter),
    Toggle(32872, "Options_OverlaySurface_AllowRGBTrueColor", &P::AllowTrueColor, kPresenter),
    Toggle(32932, "Options_OverlaySurface_AllowDoubleBuffering", &P::Flipping, kPresenter),
    Toggle(382, "Options_AllowYUVOffline", &P::YUVOffline, kPresenter),
    Toggle(384, "Options_OfflineProtectedMode", &P::OfflineProtectedMode, kPresenter),

    // The file reader and its byte cache, both made at open.
    Toggle(191, "Options_MorventAVISplitter_EnableInternalAVISplitter", &P::UseAVI, kReopen),
    Toggle(199, "Options_MorventAVISplitter_TryDirectFileAccess", &P::FileDirect, kReopen),
    Toggle(32933, "Options_MorventAVISplitter_PreloadIndex", &P::PreloadIndex, kReopen),
    Toggle(390, "Options_MorventAVISplitter_BuildIndexMode", &P::BuildIndexMode, kReopen),
    // Cache size choice c gives 1.5 MB (c = 1) up to 8.0 MB (c = 9).
    SetInt(32935, "Options_MorventAVISplitter_FileCacheSize_15MB", &P::CacheSize, 1, kReopen),
    SetInt(32936, "Options_MorventAVISplitter_FileCacheSize_20MB", &P::CacheSize, 2, kReopen),
    SetInt(32937, "Options_MorventAVISplitter_FileCacheSize_25MB", &P::CacheSize, 3, kReopen),
    SetInt(32938, "Options_MorventAVISplitter_FileCacheSize_30MB", &P::CacheSize, 4, kReopen),
    SetInt(211, "Options_MorventAVISplitter_FileCacheSize_40MB", &P::CacheSize, 5, kReopen),
    SetInt(270, "Options_MorventAVISplitter_FileCacheSize_50MB", &P::CacheSize, 6, kReopen),
    SetInt(271, "Options_MorventAVISplitter_FileCacheSize_60MB", &P::CacheSize, 7, kReopen),
    SetInt(272, "Options_MorventAVISplitter_FileCacheSize_70MB", &P::CacheSize, 8, kReopen),
    SetInt(273, "Options_MorventAVISplitter_FileCacheSize_80MB", &P::CacheSize, 9, kReopen),
    // Preload in tenths of the cache.
    SetInt(280, "Options_MorventAVISplitter_FilePreload_10", &P::Preload, 1, kReopen),
    SetInt(276, "Options_MorventAVISplitter_FilePreload_20", &P::Preload, 2, kReopen),
    SetInt(281, "Options_MorventAVISplitter_FilePreload_30", &P::Preload, 3, kReopen),
    SetInt(282, "Options_MorventAVISplitter_FilePreload_40", &P::Preload, 4, kReopen),
    SetInt(278, "Options_MorventAVISplitter_FilePreload_50", &P::Preload, 5, kReopen),
    // Block size: 64 KB times 2 to the power of the choice.
    SetInt(283, "Options_MorventAVISplitter_FileBlockSize_64", &P::BlockRead, 0, kReopen),
    SetInt(284, "Options_MorventAVISplitter_FileBlockSize_128", &P::BlockRead, 1, kReopen),
    SetInt(287, "Options_MorventAVISplitter_FileBlockSize_256", &P::BlockRead, 2, kReopen),
    SetInt(285, "Options_MorventAVISplitter_FileBlockSize_512", &P::BlockRead, 3, kReopen),

    // The decoding graph, built at open.
    Toggle(193, "Options_DirectShow_EnableDirectShowSplitters", &P::UseDShow, kReopen),
    // Copies every decoded picture out of the decoder's buffer before it is used.
    Toggle(32874, "Options_DirectShow_TroubleshootingGreenBlackArtifacts", &P::SafeInput,
           kReopen),
    // The audio feed reads it for every block.
    Toggle(32929, "Options_DirectShow_AllowAutoAudioSynchronization", &P::SafeAud, kNoEffect),
    Toggle(396, "Options_DirectShow_ForceAverageFrameRate", &P::AverageFrameRateMode, kReopen),
    // "FullRender" lets the framework render the whole graph; the menu offers
    // the direct connection instead.
    Inverted(32939, "Options_DirectShow_ShortestFilterConnection", &P::FullRender, kReopen),
    Toggle(32940, "Options_DirectShow_AddGraphToROT", &P::ROT, kReopen),
    Toggle(347, "Options_DirectShow_YV12", &P::YV12, kReopen),
    Toggle(348, "Options_DirectShow_YUY2", &P::YUY2, kReopen),
    Toggle(350, "Options_DirectShow_YVYU", &P::YVYU, kReopen),
    Toggle(351, "Options_DirectShow_UYVY", &P::UYVY, kReopen),
    Toggle(352, "Options_DirectShow_RGB32", &P::RGB32, kReopen),
    Toggle(353, "Options_DirectShow_RGB24", &P::RGB24, kReopen),
    Toggle(354, "Options_DirectShow_RGB16", &P::RGB16, kReopen),
    Toggle(355, "Options_DirectShow_RGB15", &P::RGB15, kReopen),
    Toggle(389, "Options_EnableMPEGSplitter", &P::MPEGSplitter, kReopen),
    Toggle(399, "Options_EnableMVRSplitter", &P::MVRSplitter, kReopen),
    Toggle(401, "Options_EnableVIVOSplitter", &P::VIVOSplitter, kReopen),
    Toggle(402, "Options_EnableRealSplitter", &P::RealSplitter, kReopen),

    Owner(32843, "Options_FullscreenVideoMode"),
    Act(32875, "Options_LoadDefaults", Action::kLoadDefaults, kNoEffect),
};

// The names of the commands the main window handles itself (playback, keys,
// playlist), for CommandLanguageKey.
struct KeyName {
    std::uint32_t id;
    const char* key;
};
constexpr KeyName kOtherKeys[] = {
    {105, "File_Exit"}, {32772, "File_Open"}, {32773, "File_Close"},
    {32813, "Playback_Stop"}, {32816, "Playback_Rewind"}, {32817, "Playback_PlayPause"},
    {32818, "Playback_NextFile"}, {32819, "Playback_PreviousFile"},
    {32876, "Playback_NextFrame"}, {32877, "Playback_OneSecondBack"},
    {32878, "Playback_OneSecondForward"},
    {362, "AudioStream1"}, {363, "AudioStream2"}, {364, "AudioStream3"}, {365, "AudioStream4"},
    {366, "AudioStream5"}, {367, "AudioStream6"}, {368, "AudioStream7"},
    {32859, "View_Fullscreen"}, {32861, "View_Statistics"}, {32853, "Help_About"},
    {32777, "Playlist_Load"}, {32779, "Playlist_AddFiles"}, {32780, "Playlist_New"},
    {267, "Playlist_AddDirectory"}, {32842, "Playlist_DeleteFile"},
    {407, "Playlist_SortByTitle"}, {32849, "Playlist_SortByFullPath"},
    {32850, "Playlist_Reverse"}, {32851, "Playlist_Randomize"},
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

const Row* FindRow(std::uint32_t id) {
    for (const Row& row : kRows) {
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
    if (const Row* row = FindRow(id))
        return row->key;
    for (const KeyName& k : kOtherKeys) {
        if (k.id == id)
            return k.key;
    }
    return "";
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

bool HasCommandOwner(std::uint32_t id) {
    return Owners().contains(id);
}

}  // namespace morvent
