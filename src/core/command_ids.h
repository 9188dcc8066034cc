/*
 * Maps menu identifiers to language keys in one constexpr table and answers three questions from
 * it: which identifier a key names, which key an identifier has, and whether an identifier is
 * known at all. CommandIdOf runs only during compilation, so each named constant below is resolved
 * by the compiler, and a misspelt key stops the build. CommandKeyOf and IsKnownCommand are plain
 * linear scans that work both at compile time and at run time. An identifier counts as known when
 * it is in the named table, in kUnnamedCommands, or among the UnlistedCommandId enumerators copied
 * into kUnlistedCommands. Nothing here holds state, so any thread may call these functions in any
 * order.
 */
#pragma once
// The command identifiers of the main window: the one place where their
// numbers are written. Menu entries, accelerators, skin controls, the
// program's own menus and the other threads all send these identifiers in a
// kCommand message; the dispatch table, the option table and the engine name
// them from here. The menu and accelerator resources are data that carry the
// same numbers; a test checks them against this table.
//
// An identifier with a menu entry is named by its language key (the name of
// its menu item) through CommandIdOf, which refuses an unknown key at
// compile time.
#include <cstdint>
#include <string_view>

namespace morvent {

// One row of the named table. Every key in kCommandNames is non-empty, and IsKnownCommand relies
// on that to tell a row it found from an identifier that has no row.
struct CommandName {
    // The number carried in a kCommand message. Both lookups scan every row, so they do not depend
    // on the order of the rows.
    std::uint32_t id;
    std::string_view key;  // the language key of its menu text
};

// clang-format off
inline constexpr CommandName kCommandNames[] = {
    {3, "Help_Install"}, {105, "File_Exit"}, {158, "Help_Content"}, {159, "Subtitles_AutoSize"},
    {161, "Subtitles_TopAligned"}, {170, "Options_VideoPostprocessing_AutoControlOfChecked"},
    {171, "Options_VideoPostprocessing_UseAllChecked"}, {172, "Options_VideoPostprocessing_None"},
    {173, "Options_VideoPostprocessing_CheckUncheckAll"},
    {175, "Options_VideoPostprocessing_DeblockHorizontal"},
    {176, "Options_VideoPostprocessing_DeblockVertical"},
    {180, "Options_VideoFilters_RemoveNoise"}, {184, "View_RuntimeMessages"}, {186, "English"},
    {187, "Subtitles_Fadeout"}, {191, "Options_MorventAVISplitter_EnableInternalAVISplitter"},
    {193, "Options_DirectShow_EnableDirectShowSplitters"}, {194, "View_VolumeBar"},
    {195, "View_SeekingBar"}, {197, "Options_AudioFilters_Bass"},
    {198, "Options_AudioFilters_AccentStereo"},
    {199, "Options_MorventAVISplitter_TryDirectFileAccess"}, {204, "View_MenuOnScreen"},
    {211, "Options_MorventAVISplitter_FileCacheSize_40MB"}, {215, "View_Skin_Load"},
    {219, "Help_WebPage"}, {226, "Russian"}, {231, "Italian"}, {234, "German"}, {235, "Spanish"},
    {236, "Norvegian"}, {237, "Romana"}, {238, "Bulgarian"}, {239, "Polish"}, {240, "Czech"},
    {241, "French"}, {242, "Hungarian"}, {247, "View_Capture_CopyToClipboard"},
    {255, "File_Associations"}, {259, "View_Resize_Proportional"}, {266, "View_AutoSize"},
    {267, "Playlist_AddDirectory"}, {270, "Options_MorventAVISplitter_FileCacheSize_50MB"},
    {271, "Options_MorventAVISplitter_FileCacheSize_60MB"},
    {272, "Options_MorventAVISplitter_FileCacheSize_70MB"},
    {273, "Options_MorventAVISplitter_FileCacheSize_80MB"},
    {276, "Options_MorventAVISplitter_FilePreload_20"},
    {278, "Options_MorventAVISplitter_FilePreload_50"},
    {280, "Options_MorventAVISplitter_FilePreload_10"},
    {281, "Options_MorventAVISplitter_FilePreload_30"},
    {282, "Options_MorventAVISplitter_FilePreload_40"},
    {283, "Options_MorventAVISplitter_FileBlockSize_64"},
    {284, "Options_MorventAVISplitter_FileBlockSize_128"},
    {285, "Options_MorventAVISplitter_FileBlockSize_512"},
    {287, "Options_MorventAVISplitter_FileBlockSize_256"}, {289, "Brazilian"}, {290, "Croatian"},
    {291, "Finnish"}, {292, "Slovak"}, {293, "Swedish"}, {295, "Import"}, {296, "Export"},
    {297, "Playback_RememberPosiotion"}, {298, "Playback_ClickPause"},
    {322, "Options_AudioRestrictions_DenyDolby"}, {323, "Subtitles_OutsideTheScreen"},
    {325, "View_Zoom_In"}, {326, "View_Zoom_Out"}, {327, "View_Zoom_Reset"},
    {328, "View_Zoom_Panorama"}, {329, "Hebrew"}, {330, "Lithuanian"}, {331, "Srpski"},
    {333, "Danish"}, {347, "Options_DirectShow_YV12"}, {348, "Options_DirectShow_YUY2"},
    {350, "Options_DirectShow_YVYU"}, {351, "Options_DirectShow_UYVY"},
    {352, "Options_DirectShow_RGB32"}, {353, "Options_DirectShow_RGB24"},
    {354, "Options_DirectShow_RGB16"}, {355, "Options_DirectShow_RGB15"}, {356, "ToolTips"},
    {360, "Turkish"}, {362, "AudioStream1"}, {363, "AudioStream2"}, {364, "AudioStream3"},
    {365, "AudioStream4"}, {366, "AudioStream5"}, {367, "AudioStream6"}, {368, "AudioStream7"},
    {371, "Audio_Open"}, {372, "Audio_Close"}, {373, "Subtitles_Reload"},
    {382, "Options_AllowYUVOffline"}, {384, "Options_OfflineProtectedMode"},
    {389, "Options_EnableMPEGSplitter"}, {390, "Options_MorventAVISplitter_BuildIndexMode"},
    {396, "Options_DirectShow_ForceAverageFrameRate"}, {398, "View_Capture_Start"},
    {399, "Options_EnableMVRSplitter"}, {400, "View_Capture_Stop"},
    {401, "Options_EnableVIVOSplitter"}, {402, "Options_EnableRealSplitter"},
    {403, "View_Thumbnails"}, {406, "View_Capture_Configure"}, {407, "Playlist_SortByTitle"},
    {32772, "File_Open"}, {32773, "File_Close"}, {32775, "File_Properties"},
    {32777, "Playlist_Load"}, {32779, "Playlist_AddFiles"}, {32780, "Playlist_New"},
    {32783, "Playback_RepeatForever"}, {32784, "View_OnTop"},
    {32786, "Options_SpeedTtroubleshooting_SmoothVideo"},
    {32787, "Options_SpeedTtroubleshooting_JumpKeyFrames"},
    {32788, "Options_SpeedTtroubleshooting_SkipFrames"},
    {32790, "Options_SpeedTtroubleshooting_KeepFastMotion"},
    {32802, "Options_OverlaySurface_AllowUsingOverlays"},
    {32807, "Options_FrameBufferSize_AutoAllocation"},
    {32808, "Options_FrameBufferSize_10pOfMemory"}, {32809, "Options_FrameBufferSize_20pOfMemory"},
    {32810, "Options_FrameBufferSize_30pOfMemory"}, {32811, "Options_FrameBufferSize_50pOfMemory"},
    {32813, "Playback_Stop"}, {32816, "Playback_Rewind"}, {32817, "Playback_PlayPause"},
    {32818, "Playback_NextFile"}, {32819, "Playback_PreviousFile"},
    {32823, "Options_VideoFilters_Grayscale"}, {32824, "Options_VideoFilters_Soften"},
    {32826, "Options_VideoFilters_Negative"}, {32827, "Options_VideoFilters_Histogram"},
    {32828, "Options_VideoFilters_AutoLevel"}, {32830, "Options_AudioFilters_VoiceRemoval"},
    {32831, "Options_AudioFilters_SwapChannels"}, {32835, "View_NormalSize"},
    {32836, "View_DoubleSize"}, {32838, "View_HalfSize"}, {32842, "Playlist_DeleteFile"},
    {32843, "Options_FullscreenVideoMode"}, {32846, "Options_VideoFilters_FlipVertical"},
    {32847, "Options_VideoFilters_FlipHorizontal"}, {32849, "Playlist_SortByFullPath"},
    {32850, "Playlist_Reverse"}, {32851, "Playlist_Randomize"}, {32853, "Help_About"},
    {32859, "View_Fullscreen"}, {32861, "View_Statistics"},
    {32869, "Options_OverlaySurface_AllowRGBHighColor"},
    {32871, "Options_OverlaySurface_AllowYUY2UYVY"},
    {32872, "Options_OverlaySurface_AllowRGBTrueColor"}, {32873, "Options_VideoFilters_Sharpen"},
    {32874, "Options_DirectShow_TroubleshootingGreenBlackArtifacts"},
    {32875, "Options_LoadDefaults"}, {32876, "Playback_NextFrame"},
    {32877, "Playback_OneSecondBack"}, {32878, "Playback_OneSecondForward"},
    {32879, "Options_DisableAudio"}, {32881, "Subtitles_Open"}, {32882, "Subtitles_Close"},
    {32883, "Subtitles_AutoLoad"}, {32884, "Subtitles_Transparent"}, {32885, "Subtitles_Shadow"},
    {32898, "Options_AudioRestrictions_HalfSampleRate"},
    {32899, "Options_AudioRestrictions_DenyStereo"},
    {32900, "Options_AudioRestrictions_Use8bitDepth"}, {32902, "Options_EnableVolumeControl"},
    {32906, "Options_VideoFilters_DoubleContrast"},
    {32907, "Options_VideoFilters_DoubleSaturation"},
    {32924, "Options_YUVRGBConversion_HighQuality"},
    {32925, "Options_YUVRGBConversion_LowQuality"}, {32926, "Subtitles_SelectFont"},
    {32927, "Subtitles_SelectColor"}, {32929, "Options_DirectShow_AllowAutoAudioSynchronization"},
    {32930, "View_FadeoutPause"}, {32931, "View_FullscreenAsDefault"},
    {32932, "Options_OverlaySurface_AllowDoubleBuffering"},
    {32933, "Options_MorventAVISplitter_PreloadIndex"},
    {32935, "Options_MorventAVISplitter_FileCacheSize_15MB"},
    {32936, "Options_MorventAVISplitter_FileCacheSize_20MB"},
    {32937, "Options_MorventAVISplitter_FileCacheSize_25MB"},
    {32938, "Options_MorventAVISplitter_FileCacheSize_30MB"},
    {32939, "Options_DirectShow_ShortestFilterConnection"},
    {32940, "Options_DirectShow_AddGraphToROT"}, {32950, "Options_NonOverlayResize_Nearest"},
    {32951, "Options_NonOverlayResize_Bilinear"}, {32953, "View_MultiWindowMode"},
    {32954, "Options_OverlaySurface_AllowYV12"}, {32965, "View_Brightness"},
    {32966, "View_Contrast"}, {32967, "View_Saturation"}, {32969, "View_DefaultColors"},
    {32977, "Options_AudioFilters_AutoVolume"}, {32980, "Options_VideoFilters_DisableAll"},
    {32981, "Options_AudeoFilters_DisableAll"}, {33018, "View_Skin_Base"},
    {33022, "View_Capture_ResizeCopy"}, {33023, "View_Capture_ScreenShot"},
    {33024, "View_Capture_SelectFolder"},
};

// Identifiers that carry no text of their own: keyboard-only commands of
// older skins and internal notices. They are accepted and handed to an owner
// when one registers.
inline constexpr std::uint32_t kUnnamedCommands[] = {1, 113, 114, 115, 116, 117, 118, 119, 121, 156, 196, 224, 391, 397};
// clang-format on

consteval std::uint32_t CommandIdOf(std::string_view key) {
    // A linear scan in table order, so if a key appeared twice the first row's identifier would
    // win. Each call is evaluated by the compiler, so the scan costs compile time only.
    for (const CommandName& c : kCommandNames) {
        if (c.key == key)
            return c.id;
    }
    // Reached only when no row matched. A throw expression cannot be evaluated inside a constant
    // evaluation, so a call with an unknown key makes the using constant ill-formed and the
    // compiler reports it there. Nothing is ever thrown at run time.
    throw "no command has this language key";
}

// The language key of an identifier; empty for one without a menu text.
constexpr std::string_view CommandKeyOf(std::uint32_t id) {
    // A linear scan with one comparison per row at worst, and the first row with this identifier
    // wins. Unlike CommandIdOf it can also run at run time, where a caller pays for the whole scan
    // on every miss.
    for (const CommandName& c : kCommandNames) {
        if (c.id == id)
            return c.key;
    }
    // The identifiers in kUnnamedCommands and kUnlistedCommands end up here as well, as does any
    // unknown number. An empty result alone therefore does not mean the identifier is unknown;
    // IsKnownCommand checks the other two lists.
    return {};
}

// The identifiers the program sends or handles by name.
inline constexpr std::uint32_t kCmdExit = CommandIdOf("File_Exit");
// Each constant is resolved by CommandIdOf during compilation. For example, Playback_Stop yields
// 32813, Playback_PlayPause yields 32817, and Help_About yields 32853. A key renamed in the table
// but not here fails the build instead of sending a wrong identifier.
inline constexpr std::uint32_t kCmdHelpContent = CommandIdOf("Help_Content");
// File_Open resolves to 32772 and File_Close to 32773, while File_Exit above is 105. Commands of
// one menu do not share a numeric range, so they can only be grouped through their keys.
inline constexpr std::uint32_t kCmdFileOpen = CommandIdOf("File_Open");
inline constexpr std::uint32_t kCmdClose = CommandIdOf("File_Close");
inline constexpr std::uint32_t kCmdStopPlayback = CommandIdOf("Playback_Stop");
inline constexpr std::uint32_t kCmdRewindStart = CommandIdOf("Playback_Rewind");
inline constexpr std::uint32_t kCmdPlayPause = CommandIdOf("Playback_PlayPause");
inline constexpr std::uint32_t kCmdNextEntry = CommandIdOf("Playback_NextFile");
inline constexpr std::uint32_t kCmdPreviousEntry = CommandIdOf("Playback_PreviousFile");
inline constexpr std::uint32_t kCmdAbout = CommandIdOf("Help_About");
inline constexpr std::uint32_t kCmdFullscreen = CommandIdOf("View_Fullscreen");
inline constexpr std::uint32_t kCmdStatistics = CommandIdOf("View_Statistics");
inline constexpr std::uint32_t kCmdStepFrame = CommandIdOf("Playback_NextFrame");
inline constexpr std::uint32_t kCmdSecondBack = CommandIdOf("Playback_OneSecondBack");
inline constexpr std::uint32_t kCmdSecondForward = CommandIdOf("Playback_OneSecondForward");
// Playlist commands span both ranges of the table: Playlist_Load is 32777, but
// Playlist_AddDirectory is 267 and Playlist_SortByTitle is 407. A test of the form id above some
// base cannot pick out playlist commands.
inline constexpr std::uint32_t kCmdPlaylistLoad = CommandIdOf("Playlist_Load");
inline constexpr std::uint32_t kCmdPlaylistAddFiles = CommandIdOf("Playlist_AddFiles");
inline constexpr std::uint32_t kCmdPlaylistNew = CommandIdOf("Playlist_New");
inline constexpr std::uint32_t kCmdPlaylistAddDirectory = CommandIdOf("Playlist_AddDirectory");
inline constexpr std::uint32_t kCmdPlaylistDeleteFile = CommandIdOf("Playlist_DeleteFile");
inline constexpr std::uint32_t kCmdPlaylistSortByTitle = CommandIdOf("Playlist_SortByTitle");
inline constexpr std::uint32_t kCmdPlaylistSortByFullPath = CommandIdOf("Playlist_SortByFullPath");
inline constexpr std::uint32_t kCmdPlaylistReverse = CommandIdOf("Playlist_Reverse");
inline constexpr std::uint32_t kCmdPlaylistRandomize = CommandIdOf("Playlist_Randomize");

// Identifiers without a menu entry: the keys of the video and playlist views
// (accelerators), and notices that threads and the window code post.
enum UnlistedCommandId : std::uint32_t {
    // None of these values equals an identifier in kCommandNames or kUnnamedCommands. If one did,
    // CommandKeyOf would give it that row's menu key, and the dispatch would treat a thread notice
    // as that menu command.
    kCmdWorkerDone = 110,            // the playlist's worker finished a job
    kCmdForwardedCommandLine = 123,  // a second copy left its command line
    kCmdMouseMoved = 124,            // the user moves the mouse
    // Showing and hiding share this one identifier, and the wanted state travels in the argument.
    // A handler therefore has to read the argument, not only the identifier.
    kCmdCursor = 32863,              // argument 1 show the cursor, 0 hide it
    // The keys of the video and playlist views run as Esc, Enter and Ctrl+F5 at 32971 to 32973,
    // then Insert at 32982 up to F1 at 32992 in steps of one. Ctrl+Left and Ctrl+Right lie apart,
    // at 33007 and 33008.
    kCmdKeyEsc = 32971,
    kCmdKeyEnter = 32972,
    kCmdKeyCtrlF5 = 32973,
    kCmdKeyInsert = 32982,
    kCmdKeyDelete = 32983,
    kCmdKeyHome = 32984,
    kCmdKeyEnd = 32985,
    kCmdKeyPageUp = 32986,
    kCmdKeyPageDown = 32987,
    kCmdKeyUp = 32988,
    kCmdKeyDown = 32989,
    kCmdKeyLeft = 32990,
    kCmdKeyRight = 32991,
    kCmdKeyF1 = 32992,
    kCmdKeyCtrlLeft = 33007,
    kCmdKeyCtrlRight = 33008,
    // The playback thread has a new picture for the window (private to the
    // player; no resource sends it).
    kCmdFrameReady = 0x7E01,
};
// An enum cannot be iterated, so each enumerator is repeated here for IsKnownCommand. An
// enumerator added above but left out of this array is rejected as unknown even though it has a
// name, and one listed twice is harmless.
inline constexpr std::uint32_t kUnlistedCommands[] = {kCmdWorkerDone,  kCmdForwardedCommandLine,
                                                      kCmdMouseMoved,  kCmdCursor,
                                                      kCmdKeyEsc,      kCmdKeyEnter,
                                                      kCmdKeyCtrlF5,   kCmdKeyInsert,
                                                      kCmdKeyDelete,   kCmdKeyHome,
                                                      kCmdKeyEnd,      kCmdKeyPageUp,
                                                      kCmdKeyPageDown, kCmdKeyUp,
                                                      kCmdKeyDown,     kCmdKeyLeft,
                                                      kCmdKeyRight,    kCmdKeyF1,
                                                      kCmdKeyCtrlLeft, kCmdKeyCtrlRight,
                                                      kCmdFrameReady};

// Whether the identifier is one of the main window's commands.
constexpr bool IsKnownCommand(std::uint32_t id) {
    // First the named table, through CommandKeyOf: a non-empty key means the identifier has a row.
    // For example, 32772 returns File_Open and the function ends here.
    if (!CommandKeyOf(id).empty())
        return true;
    // Next come the identifiers without text. For example, 113 has no row, so the first check gave
    // an empty key; without this loop it would be refused.
    for (std::uint32_t u : kUnnamedCommands)
        if (u == id)
            return true;
    // Last come the UnlistedCommandId enumerators. For example, kCmdKeyEsc, 32971, has neither a
    // row nor a place in kUnnamedCommands, so only this loop accepts it.
    for (std::uint32_t u : kUnlistedCommands)
        if (u == id)
            return true;
    // Any other number is unknown, including 0, which appears in none of the three lists. A
    // constant argument can be checked at compile time, for example in a static_assert, because
    // the function is constexpr.
    return false;
}

}  // namespace morvent
