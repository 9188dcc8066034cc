#pragma once
// Settings: the one process-wide record of user options. It is loaded at
// start-up from XML kept in the registry value XMLPlayerSettings, written back
// at exit, exported to and imported from option files (".mvo"), and reset to
// defaults on request. Every part of the player reads its options here, through
// the accessor Settings().
//
// Stored layout: the root element ("SETTINGS" in the registry, "Settings" in
// option files) carries most keys as attributes; the child elements
// "VideoMode", "AudioFilters", "VideFilters", "PostFilters" and "MainRect"
// group the rest. Members are named after their keys.
//
// Threads: the user-interface thread loads, saves, changes and reads the
// record. Other threads never read it: what they need while a file plays is
// published into LiveOptions (core/live_options.h), one atomic word a field,
// by PublishLiveOptions after every change. Decoding options are read when a
// file is opened, which happens on the user-interface thread.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/live_options.h"
#include "platform/text_string.h"
#include "store/xml_document.h"

namespace morvent {

// The Windows LOGFONTA record with its field layout, stored as 60 bytes,
// integers little-endian.
struct LogFontA {
    std::int32_t lfHeight = 0;
    std::int32_t lfWidth = 0;
    std::int32_t lfEscapement = 0;
    std::int32_t lfOrientation = 0;
    std::int32_t lfWeight = 0;
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 0;
    std::uint8_t lfOutPrecision = 0;
    std::uint8_t lfClipPrecision = 0;
    std::uint8_t lfQuality = 0;
    std::uint8_t lfPitchAndFamily = 0;
    char lfFaceName[32] = {};

    static constexpr std::size_t kStoredSize = 60;
    std::array<std::uint8_t, kStoredSize> ToBytes() const;
    // The face name always ends with a zero byte afterwards, whatever the
    // stored bytes held.
    static LogFontA FromBytes(std::span<const std::uint8_t, kStoredSize> bytes);
    friend bool operator==(const LogFontA&, const LogFontA&) = default;
};
static_assert(sizeof(LogFontA) == LogFontA::kStoredSize);

class PlayerSettings {
public:
    // The version this program writes; a different stored version restarts
    // the start counter.
    static constexpr std::int32_t kVersion = 1600;
    // Longest text value taken from storage (paths and names); a longer one
    // is ignored in favour of the default.
    static constexpr std::size_t kMaxTextLength = 1024;
    static constexpr std::size_t kColorCount = 16;
    // Where the settings live: the string value XMLPlayerSettings.
    static constexpr const char* kStoragePath =
        "HKEY_CURRENT_USER\\Software\\Morvent Player\\Morvent Player\\XMLPlayerSettings";
    static constexpr const char* kRegistryKey =
        "HKEY_CURRENT_USER\\Software\\Morvent Player\\Morvent Player";

    // Booleans read by the not-false rule (true unless stored as "false").
    bool AutoSetSize = true, AllowHighColor = true, AllowTrueColor = true, AllowYUY2Color = true,
         AllowYV12Color = true, AutoSub = true, VControl = true, Flipping = true, SafeAud = true,
         PreloadIndex = true, AutoSubSize = true, Messages = true, ShowVolume = true,
         ShowBar = true, UseAVI = true, UseDShow = true, ShowMenu = true, SizeProp = true,
         live = true, YV12 = true, YUY2 = true, YVYU = true, UYVY = true, RGB32 = true,
         RGB24 = true, RGB16 = true, RGB15 = true, YUVOffline = true, Tooltips = true,
         OfflineProtectedMode = true, MPEGSplitter = true, MVRSplitter = true, VIVOSplitter = true,
         RealSplitter = true, AverageFrameRateMode = true, Thumbnails = true, PreloadFiles = true;
    bool DeblockHC = true, DeblockVC = true;  // in "PostFilters"

    // Booleans read by the true-only rule (true only when stored as "true").
    bool Repeat = false, OnTop = false, LockOverlay = false, SafeInput = false, DisAudio = false,
         TransSub = false, CountSub = false, AMono = false, A8Bit = false, AHalf = false,
         DefFull = false, Fadeout = false, FullRender = false, ROT = false, MultiWindow = false,
         SubOnTop = false, FadeSub = false, FileDirect = false, StopProp = false,
         ResizeCapture = false, RememberPos = false, ClickPause = false, OutsideScreen = false,
         Panarama = false, BuildIndexMode = false, SearchKeys = false, LockClocks = false;
    // In "AudioFilters".
    bool AVolume = false, Bass = false, HiStereo = false, NoiseGate = false, Swap = false,
         VoiceR = false;
    // In "VideFilters".
    bool AutoLevels = false, Soften = false, DContrast = false, DSat = false, FHorizontal = false,
         FVertical = false, Gray = false, Histogram = false, Negative = false, Noise = false;
    // The sharpen video filter: a menu switch only, never stored, so every
    // start (and LoadDefaults) turns it off; ReadFrom leaves it as it is.
    // Read by the playback thread once per frame like the other filters.
    bool Sharpen = false;
    // True-only when stored; when missing, whether the processor has MMX.
    bool NormalMode = true;

    // Starts of this version: 0 on the first start.
    std::int32_t ShowCounter = 0;
    std::int32_t SkipFrame = 1;  // 0..3
    std::int32_t BufSize = 1;    // 0..4
    std::int32_t Volume = 100;
    std::int32_t SubCol = 0xFFFFFF;
    std::int32_t CacheSize = 9;
    std::int32_t ReSize = 0;
    std::int32_t CBrightness = 50, CContrast = 50, CSaturation = 50;  // 0..100
    std::int32_t StepVolume = 4;
    std::int32_t Language = 0;
    std::int32_t Preload = 5;
    std::int32_t BlockRead = 0;
    std::int32_t CaptureResolution = 0, CaptureBitrate = 0;
    std::int32_t PostProcessingMode = 2;
    std::int32_t Arrange = 12;
    std::int32_t Width = 0, Height = 0, Color = 1, Rate = 0;        // in "VideoMode"
    std::int32_t Left = 101, Top = 145, Right = 501, Bottom = 445;  // in "MainRect"

    TextString SkinName, FilePath, OptionsPath, ListPath, SubPath, SkinPath, ShotPath, InstallPath;
    // The HTTPS address the codec base and decoder packages are fetched from;
    // empty: the built-in site.
    TextString DownloadSite;

    std::array<std::uint32_t, kColorCount> ColorsSet = kDefaultColors;  // COLORREF each
    LogFontA SubFont = DefaultSubFont();

    static constexpr std::array<std::uint32_t, kColorCount> kDefaultColors = {
        0xDDFFDD, 0xC4D7FF, 0xFFCEFF, 0xFFFFBF, 0xD8E7E9, 0xC1FCFF, 0xCAECFB, 0xC0FEE3,
        0xD5FFFF, 0xE8E8D0, 0xC4C4FF, 0xFFFFFF, 0xE0E0E0, 0xD3F1E6, 0xDADCEB, 0xF7F3D2};
    static LogFontA DefaultSubFont();

    // Reads the stored settings. Returns true when stored settings were found
    // and parsed. With nothing stored, NormalMode, ShotPath and Language take
    // their defaults and the rest keeps its values; with damaged text every
    // key takes its default.
    bool Load();
    // Writes every key under a root "SETTINGS" to the registry; the result of
    // the write. The registry replaces the value in one transaction, so a
    // process killed while saving leaves the old or the new settings.
    bool Save() const;
    // Reads every key from an element (a null handle reads as empty): each
    // missing or malformed value takes its default. Also advances the start
    // counter: stored + 1 when the stored version is ours, else 0.
    void ReadFrom(XmlNode element);
    // Writes every key into an element in the stored layout.
    void WriteTo(XmlNode element) const;
    // Deletes the registry values "Options", "Playlist", "Customs" and
    // "Displacement" of the program's key and gives every key its default,
    // Sharpen included.
    void LoadDefaults();

    // Option files: a document with root "Settings". Import reads the root of
    // the file whatever its name; a file that cannot be read or parsed
    // changes nothing and returns false.
    bool ExportOptions(const TextString& path) const;
    bool ImportOptions(const TextString& path);

    // The language default, taken at start-up from the program's string
    // resource 227 (see LanguageFromResource) before Load runs.
    static void SetDefaultLanguage(std::int32_t language);
    static std::int32_t DefaultLanguage();
    // The number in a string resource's text ("%i"); 0 when there is none.
    static std::int32_t LanguageFromResource(std::span<const std::uint8_t> text);
    // Whether the processor offers MMX; every x86-64 processor does.
    static bool HasMmx();

    // The user's filter switches, in their fixed order.
    static const std::array<bool PlayerSettings::*, 11> kVideoFilterSwitches;
    static const std::array<bool PlayerSettings::*, 6> kAudioFilterSwitches;
    bool AnyVideoFilter() const;
    bool AnyAudioFilter() const;
};

// The one instance.
PlayerSettings& Settings();

// Copies the fields other threads read while playing into `live`. The
// user-interface thread calls it after every change of the settings.
void PublishLiveOptions(const PlayerSettings& settings, LiveOptions& live);
// The same for the process-wide instances.
void PublishLiveOptions();

}  // namespace morvent
