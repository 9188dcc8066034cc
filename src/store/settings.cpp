/*
 * Reads and writes PlayerSettings as XML through three key tables (kBools, kInts, kTexts). Each
 * row pairs a stored attribute name and its group element with a member pointer, so ReadFrom and
 * WriteTo walk the same rows and a new key needs only one row. Load takes the stored text, parses
 * it, keeps a copy of damaged text and falls back to a partial parse, then hands the root to
 * ReadFrom. Save and ExportOptions build a fresh document and fill it with WriteTo. The color set
 * and subtitle font travel as hex text of little-endian bytes, and PublishLiveOptions copies the
 * playing-time fields into LiveOptions.
 */
#include "store/settings.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "store/storage_path.h"

namespace morvent {

namespace {

using S = PlayerSettings;

// The child elements that group some keys; nullptr stands for the root.
constexpr const char* kRoot = nullptr;
// Rows name their group through these constants. WriteTo finds a row's group by comparing pointers
// with kElements, so a row must use the constant and not a literal with the same spelling. The
// "VideFilters" spelling is the stored element name.
constexpr const char* kVideoMode = "VideoMode";
constexpr const char* kAudioFilters = "AudioFilters";
constexpr const char* kVideFilters = "VideFilters";
constexpr const char* kPostFilters = "PostFilters";
constexpr const char* kMainRect = "MainRect";
// Every child element in the order they are written.
constexpr const char* kElements[] = {kVideoMode, kAudioFilters, kVideFilters, kPostFilters,
                                     kMainRect};

// One stored boolean. element picks the group (kRoot is the root itself), name is the attribute,
// and member is the field that ReadFrom and WriteTo reach through this->*member.
struct BoolKey {
    const char* element;
    const char* name;
    bool S::*member;
    bool notFalse;  // the reading rule: true unless "false", or true only if "true"
};

// The last column decides what a missing or unrecognised value reads as. A missing "ShowBar"
// (not-false) reads true, while a missing "Repeat" (true-only) reads false. WriteTo sets the
// attributes in this row order.
constexpr BoolKey kBools[] = {
    {kRoot, "AutoSetSize", &S::AutoSetSize, true},
    {kRoot, "AllowHighColor", &S::AllowHighColor, true},
    {kRoot, "AllowTrueColor", &S::AllowTrueColor, true},
    {kRoot, "AllowYUY2Color", &S::AllowYUY2Color, true},
    {kRoot, "AllowYV12Color", &S::AllowYV12Color, true},
    {kRoot, "AutoSub", &S::AutoSub, true},
    {kRoot, "VControl", &S::VControl, true},
    {kRoot, "Flipping", &S::Flipping, true},
    {kRoot, "SafeAud", &S::SafeAud, true},
    {kRoot, "PreloadIndex", &S::PreloadIndex, true},
    {kRoot, "AutoSubSize", &S::AutoSubSize, true},
    {kRoot, "Messages", &S::Messages, true},
    {kRoot, "ShowVolume", &S::ShowVolume, true},
    {kRoot, "ShowBar", &S::ShowBar, true},
    {kRoot, "UseAVI", &S::UseAVI, true},
    {kRoot, "UseDShow", &S::UseDShow, true},
    {kRoot, "ShowMenu", &S::ShowMenu, true},
    {kRoot, "SizeProp", &S::SizeProp, true},
    {kRoot, "live", &S::live, true},
    {kRoot, "YV12", &S::YV12, true},
    {kRoot, "YUY2", &S::YUY2, true},
    {kRoot, "YVYU", &S::YVYU, true},
    {kRoot, "UYVY", &S::UYVY, true},
    {kRoot, "RGB32", &S::RGB32, true},
    {kRoot, "RGB24", &S::RGB24, true},
    {kRoot, "RGB16", &S::RGB16, true},
    {kRoot, "RGB15", &S::RGB15, true},
    {kRoot, "YUVOffline", &S::YUVOffline, true},
    {kRoot, "Tooltips", &S::Tooltips, true},
    {kRoot, "OfflineProtectedMode", &S::OfflineProtectedMode, true},
    {kRoot, "MPEGSplitter", &S::MPEGSplitter, true},
    {kRoot, "MVRSplitter", &S::MVRSplitter, true},
    {kRoot, "VIVOSplitter", &S::VIVOSplitter, true},
    {kRoot, "RealSplitter", &S::RealSplitter, true},
    {kRoot, "AverageFrameRateMode", &S::AverageFrameRateMode, true},
    {kRoot, "Thumbnails", &S::Thumbnails, true},
    {kRoot, "PreloadFiles", &S::PreloadFiles, true},
    {kRoot, "Repeat", &S::Repeat, false},
    {kRoot, "OnTop", &S::OnTop, false},
    {kRoot, "LockOverlay", &S::LockOverlay, false},
    {kRoot, "SafeInput", &S::SafeInput, false},
    {kRoot, "DisAudio", &S::DisAudio, false},
    {kRoot, "TransSub", &S::TransSub, false},
    {kRoot, "CountSub", &S::CountSub, false},
    {kRoot, "AMono", &S::AMono, false},
    {kRoot, "A8Bit", &S::A8Bit, false},
    {kRoot, "AHalf", &S::AHalf, false},
    {kRoot, "DefFull", &S::DefFull, false},
    {kRoot, "Fadeout", &S::Fadeout, false},
    {kRoot, "FullRender", &S::FullRender, false},
    {kRoot, "ROT", &S::ROT, false},
    {kRoot, "MultiWindow", &S::MultiWindow, false},
    {kRoot, "SubOnTop", &S::SubOnTop, false},
    {kRoot, "FadeSub", &S::FadeSub, false},
    {kRoot, "FileDirect", &S::FileDirect, false},
    {kRoot, "StopProp", &S::StopProp, false},
    {kRoot, "ResizeCapture", &S::ResizeCapture, false},
    {kRoot, "RememberPos", &S::RememberPos, false},
    {kRoot, "ClickPause", &S::ClickPause, false},
    {kRoot, "OutsideScreen", &S::OutsideScreen, false},
    {kRoot, "Panarama", &S::Panarama, false},
    {kRoot, "BuildIndexMode", &S::BuildIndexMode, false},
    {kRoot, "SearchKeys", &S::SearchKeys, false},
    {kRoot, "LockClocks", &S::LockClocks, false},
    {kAudioFilters, "AVolume", &S::AVolume, false},
    {kAudioFilters, "Bass", &S::Bass, false},
    {kAudioFilters, "HiStereo", &S::HiStereo, false},
    {kAudioFilters, "NoiseGate", &S::NoiseGate, false},
    {kAudioFilters, "Swap", &S::Swap, false},
    {kAudioFilters, "VoiceR", &S::VoiceR, false},
    {kVideFilters, "AutoLevels", &S::AutoLevels, false},
    {kVideFilters, "Soften", &S::Soften, false},
    {kVideFilters, "DContrast", &S::DContrast, false},
    {kVideFilters, "DSat", &S::DSat, false},
    {kVideFilters, "FHorizontal", &S::FHorizontal, false},
    {kVideFilters, "FVertical", &S::FVertical, false},
    {kVideFilters, "Gray", &S::Gray, false},
    {kVideFilters, "Histogram", &S::Histogram, false},
    {kVideFilters, "Negative", &S::Negative, false},
    {kVideFilters, "Noise", &S::Noise, false},
    {kPostFilters, "DeblockHC", &S::DeblockHC, true},
    {kPostFilters, "DeblockVC", &S::DeblockVC, true},
};

// One stored integer with its default and an accepted range. ReadFrom applies the default both
// when the attribute is missing and when the value read lies outside the range.
struct IntKey {
    const char* element;
    const char* name;
    std::int32_t S::*member;
    std::int32_t defaultValue;  // when missing or empty
    // Values outside [low, high] take the default. Choices that index a
    // table of their user are bounded so that a damaged file cannot make
    // them point past it; the rest are open.
    std::int32_t low = INT32_MIN;
    // With the open bounds INT32_MIN..INT32_MAX, every value read is kept. For a bounded row such
    // as SkipFrame 0..3, a stored "7" reads as the default 1.
    std::int32_t high = INT32_MAX;
};

// ShowCounter, Version and Language have rules of their own (ReadFrom).
constexpr IntKey kInts[] = {
    {kRoot, "SkipFrame", &S::SkipFrame, 1, 0, 3},
    {kRoot, "BufSize", &S::BufSize, 1, 0, 4},
    {kRoot, "Volume", &S::Volume, 100},
    {kRoot, "SubCol", &S::SubCol, 0xFFFFFF},
    {kRoot, "CacheSize", &S::CacheSize, 9},
    {kRoot, "ReSize", &S::ReSize, 0},
    {kRoot, "CBrightness", &S::CBrightness, 50, 0, 100},
    {kRoot, "CContrast", &S::CContrast, 50, 0, 100},
    {kRoot, "CSaturation", &S::CSaturation, 50, 0, 100},
    {kRoot, "StepVolume", &S::StepVolume, 4},
    {kRoot, "Preload", &S::Preload, 5},
    {kRoot, "BlockRead", &S::BlockRead, 0},
    {kRoot, "CaptureResolution", &S::CaptureResolution, 0},
    {kRoot, "CaptureBitrate", &S::CaptureBitrate, 0},
    {kRoot, "PostProcessingMode", &S::PostProcessingMode, 2},
    {kRoot, "Arrange", &S::Arrange, 12},
    {kVideoMode, "Width", &S::Width, 0},
    {kVideoMode, "Height", &S::Height, 0},
    {kVideoMode, "Color", &S::Color, 1},
    {kVideoMode, "Rate", &S::Rate, 0},
    {kMainRect, "Left", &S::Left, 101},
    {kMainRect, "Top", &S::Top, 145},
    {kMainRect, "Right", &S::Right, 501},
    {kMainRect, "Bottom", &S::Bottom, 445},
};

struct TextKey {
    const char* name;
    TextString S::*member;
};

// Every text key lives on the root. ReadFrom drops a value longer than kMaxTextLength to empty
// rather than cutting it.
constexpr TextKey kTexts[] = {
    {"SkinName", &S::SkinName}, {"FilePath", &S::FilePath},       {"OptionsPath", &S::OptionsPath},
    {"ListPath", &S::ListPath}, {"SubPath", &S::SubPath},         {"SkinPath", &S::SkinPath},
    {"ShotPath", &S::ShotPath}, {"InstallPath", &S::InstallPath},
    {"DownloadSite", &S::DownloadSite},
};

// The registry values that loading defaults removes besides the settings.
constexpr const char* kDefaultsDeleted[] = {"Options", "Playlist", "Customs", "Displacement"};

// The Language fallback that ReadFrom and Load use. It is atomic, so SetDefaultLanguage may be
// called from any thread before Load.
std::atomic<std::int32_t> g_defaultLanguage{0};

// Integers are written in decimal and read as decimal, the way "%d" scans:
// leading whitespace, an optional sign, digits; no digits reads as 0, and
// values beyond 32 bits wrap.
std::int32_t ReadDecimal(std::string_view s) {
    // Skips the whitespace that isspace accepts in the C locale: space and tab through carriage
    // return.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // The digits accumulate in unsigned arithmetic, so overflow wraps with defined behaviour.
    // "4294967297" reads as 1, and "abc" reads as 0 because no digit is consumed.
    std::uint32_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10u + static_cast<std::uint32_t>(s[i] - '0');
    // Negation is also done unsigned. For " -12x", v becomes 12, then 0-12 is 4294967284, which
    // casts to -12. "-2147483648" yields INT32_MIN without overflow.
    if (negative)
        v = 0u - v;
    return static_cast<std::int32_t>(v);
}

// Missing and empty read alike: XmlNode gives empty text for both.
std::int32_t ReadInt(XmlNode e, const char* name, std::int32_t defaultValue) {
    // Only fully empty text takes the default. Text with no digits, such as "x" or spaces, is not
    // empty and reads as 0.
    const TextString v = e.GetAttribute(name);
    return v.empty() ? defaultValue : ReadDecimal(v);
}

// For a grouped key, this returns the child element. When that child is missing, its null handle
// reads as empty, so every key of the group takes its default.
XmlNode Group(XmlNode root, const char* element) {
    return element ? root.FindChild(element) : root;
}

// The shot folder when none is stored: the user's pictures folder.
TextString DefaultShotPath() {
    return storage::specialFolder(storage::kFolderPictures, storage::tempFolder());
}

// Byte i holds bits 8i..8i+7. The color 0xC4D7FF is written as FF D7 C4 00, and GetLe32 rebuilds
// it the same way on any host byte order.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

// ---------------------------------------------------------------- LogFontA

std::array<std::uint8_t, LogFontA::kStoredSize> LogFontA::ToBytes() const {
    // Fixed layout: five 32-bit integers at bytes 0..19, eight single bytes at 20..27 and the
    // 32-byte face name at 28..59. That makes 60 bytes, matching kStoredSize, with no dependence
    // on struct padding.
    std::array<std::uint8_t, kStoredSize> out{};
    const std::int32_t ints[] = {lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight};
    for (int i = 0; i < 5; ++i) PutLe32(&out[4 * i], static_cast<std::uint32_t>(ints[i]));
    const std::uint8_t bytes[] = {lfItalic,       lfUnderline,     lfStrikeOut, lfCharSet,
                                  lfOutPrecision, lfClipPrecision, lfQuality,   lfPitchAndFamily};
    std::memcpy(&out[20], bytes, sizeof bytes);
    std::memcpy(&out[28], lfFaceName, sizeof lfFaceName);
    return out;
}

// Reads back the ToBytes layout field by field, so the bytes of any block of exactly 60 bytes land
// in the same fields that wrote them.
LogFontA LogFontA::FromBytes(std::span<const std::uint8_t, kStoredSize> b) {
    LogFontA f;
    std::int32_t* ints[] = {&f.lfHeight, &f.lfWidth, &f.lfEscapement, &f.lfOrientation,
                            &f.lfWeight};
    for (int i = 0; i < 5; ++i) *ints[i] = static_cast<std::int32_t>(GetLe32(&b[4 * i]));
    std::uint8_t* bytes[] = {&f.lfItalic,  &f.lfUnderline,     &f.lfStrikeOut,
                             &f.lfCharSet, &f.lfOutPrecision,  &f.lfClipPrecision,
                             &f.lfQuality, &f.lfPitchAndFamily};
    for (int i = 0; i < 8; ++i) *bytes[i] = b[20 + i];
    std::memcpy(f.lfFaceName, &b[28], sizeof f.lfFaceName);
    // Whoever reads the face name expects a C string; a block with 32
    // non-zero bytes there would send it past the record.
    f.lfFaceName[sizeof f.lfFaceName - 1] = '\0';
    return f;
}

// ---------------------------------------------------------- PlayerSettings

LogFontA PlayerSettings::DefaultSubFont() {
    LogFontA f;
    f.lfHeight = -21;
    f.lfWeight = 700;
    f.lfCharSet = 1;
    f.lfOutPrecision = 3;
    f.lfClipPrecision = 2;
    f.lfQuality = 1;
    f.lfPitchAndFamily = 0x22;
    // "Verdana" and its terminating zero fit in the 32-byte face name, which lfFaceName's zero
    // initialisation has already cleared.
    std::strcpy(f.lfFaceName, "Verdana");
    return f;
}

// Each key is read on its own, so one bad value affects only its own field. The CSaturation fix-up
// must follow the integer loop, and the ShotPath default must follow the text loop, since each
// loop overwrites those fields.
void PlayerSettings::ReadFrom(XmlNode root) {
    for (const BoolKey& k : kBools) {
        const TextString v = Group(root, k.element).GetAttribute(k.name);
        this->*k.member = k.notFalse ? v.IsNotFalse() : v.IsTrue();
    }
    const TextString normal = root.GetAttribute("NormalMode");
    // A missing NormalMode asks the processor. A present one reads true only when stored as
    // "true".
    NormalMode = normal.empty() ? HasMmx() : normal.IsTrue();

    for (const IntKey& k : kInts) {
        std::int32_t v = ReadInt(Group(root, k.element), k.name, k.defaultValue);
        // The range check comes after ReadInt, so both a bad number and a missing one end at
        // k.defaultValue.
        if (v < k.low || v > k.high)
            v = k.defaultValue;
        this->*k.member = v;
    }
    // A stored saturation of 0 is how older files said "untouched".
    if (CSaturation == 0)
        CSaturation = 50;
    // Language is not range-checked: any stored number is kept, and only a missing or empty value
    // takes DefaultLanguage().
    Language = ReadInt(root, "Language", DefaultLanguage());

    // The start counter runs on only while the stored version is ours.
    const std::int32_t counter = ReadInt(root, "ShowCounter", 0);
    // With stored version 1600 and counter 3 the result is 4, and a missing Version gives 0. The
    // INT32_MAX case stays put so the counter never wraps negative.
    if (ReadInt(root, "Version", 0) == kVersion) {
        ShowCounter = counter == INT32_MAX ? counter : counter + 1;
    } else {
        ShowCounter = 0;
    }

    for (const TextKey& k : kTexts) {
        const TextString v = root.GetAttribute(k.name);
        // A text that is too long becomes empty, so for ShotPath the default folder below replaces
        // it too.
        this->*k.member = v.size() <= kMaxTextLength ? v : TextString();
    }
    if (ShotPath.empty())
        ShotPath = DefaultShotPath();

    // A block is used only when it has exactly its size in hex pairs.
    const TextString colors = root.GetAttribute("ColorsSet");
    // 16 colors × 4 bytes × 2 hex characters = 128 characters. Any other length, including a
    // missing attribute, restores all of kDefaultColors rather than a partial set.
    if (colors.size() == 2 * 4 * kColorCount) {
        const std::vector<std::uint8_t> b = colors.ToBytes();
        for (std::size_t i = 0; i < kColorCount; ++i) ColorsSet[i] = GetLe32(&b[4 * i]);
    } else {
        ColorsSet = kDefaultColors;
    }
    const TextString font = root.GetAttribute("SubFont");
    // 60 bytes × 2 = 120 hex characters. Anything else gives DefaultSubFont.
    if (font.size() == 2 * LogFontA::kStoredSize) {
        const std::vector<std::uint8_t> b = font.ToBytes();
        SubFont = LogFontA::FromBytes(
            std::span<const std::uint8_t, LogFontA::kStoredSize>(b.data(), LogFontA::kStoredSize));
    } else {
        SubFont = DefaultSubFont();
    }
}

void PlayerSettings::WriteTo(XmlNode root) const {
    // Version is always written as kVersion, so the next ReadFrom counts this start into
    // ShowCounter.
    root.SetAttribute("Version", TextString::FromInt(kVersion));
    root.SetAttribute("ShowCounter", TextString::FromInt(ShowCounter));
    XmlNode groups[std::size(kElements)];
    // Each group element is looked up, or created, once before any key is written. An existing
    // element is reused rather than duplicated, and all five groups exist afterwards even when
    // empty.
    for (std::size_t i = 0; i < std::size(kElements); ++i) {
        groups[i] = root.FindChild(kElements[i]);
        if (groups[i].IsNull())
            groups[i] = root.AddChild(kElements[i]);
    }
    // Matches by pointer identity with kElements. kRoot (nullptr) matches none and falls through
    // to root.
    auto group = [&](const char* element) {
        for (std::size_t i = 0; i < std::size(kElements); ++i) {
            if (kElements[i] == element)
                return groups[i];
        }
        return root;
    };
    for (const BoolKey& k : kBools)
        group(k.element).SetAttribute(k.name, TextString::FromBool(this->*k.member));
    root.SetAttribute("NormalMode", TextString::FromBool(NormalMode));
    for (const IntKey& k : kInts)
        group(k.element).SetAttribute(k.name, TextString::FromInt(this->*k.member));
    root.SetAttribute("Language", TextString::FromInt(Language));
    for (const TextKey& k : kTexts) root.SetAttribute(k.name, this->*k.member);
    // Sixteen colors as 4 little-endian bytes each, 64 bytes in all, in the layout ReadFrom checks
    // for.
    std::uint8_t colors[4 * kColorCount];
    for (std::size_t i = 0; i < kColorCount; ++i) PutLe32(&colors[4 * i], ColorsSet[i]);
    root.SetAttribute("ColorsSet", TextString::FromBytes(colors, sizeof colors));
    const auto font = SubFont.ToBytes();
    root.SetAttribute("SubFont", TextString::FromBytes(font.data(), font.size()));
}

bool PlayerSettings::Load() {
    const TextString text = storage::readValue(kStoragePath);
    // With nothing stored, only NormalMode, ShotPath and Language are set. The other fields keep
    // whatever they hold, which on the first call are the member defaults, and ShowCounter is not
    // advanced.
    if (text.empty()) {
        NormalMode = HasMmx();
        if (ShotPath.empty())
            ShotPath = DefaultShotPath();
        Language = DefaultLanguage();
        return false;
    }
    XmlDocument doc;
    const bool parsed = doc.Parse(text);
    if (!parsed) {
        // A damaged text (cut short, a byte gone wrong) keeps every option
        // that still reads; the rest take their defaults. The original is
        // kept beside it, since the next save replaces it.
        storage::keepDamagedCopy(kStoragePath, text);
        doc.ParseKeepingWhatReads(text);
    }
    ReadFrom(doc.Root());
    // Returns false for damaged text even though the keys that still parse have been applied.
    return parsed;
}

bool PlayerSettings::Save() const {
    XmlDocument doc;
    doc.Reset("SETTINGS");
    WriteTo(doc.Root());
    return storage::writeValue(kStoragePath, doc.Serialize(60));
}

void PlayerSettings::LoadDefaults() {
    // Each name is appended to kRegistryKey, so with "Options" the value deleted is the program
    // key's "\\Options".
    for (const char* name : kDefaultsDeleted)
        storage::deleteValue(TextString(kRegistryKey) + "\\" + name);
    XmlDocument empty;
    // An empty document's root has no attributes, so every key reads as missing. ShowCounter
    // becomes 0 because Version is missing, and Language becomes DefaultLanguage().
    ReadFrom(empty.Root());
    Sharpen = false;  // not stored, so ReadFrom leaves it alone
}

bool PlayerSettings::ExportOptions(const TextString& path) const {
    XmlDocument doc;
    doc.Reset("Settings");
    WriteTo(doc.Root());
    return storage::writeValue(path, doc.Serialize(60));
}

bool PlayerSettings::ImportOptions(const TextString& path) {
    const TextString text = storage::readValue(path);
    XmlDocument doc;
    // An unreadable or damaged file would read as an empty root and reset
    // every option; keep the current ones instead.
    if (text.empty() || !doc.Parse(text))
        return false;
    // The file's Version and ShowCounter are read as well, so importing also sets the start
    // counter from the file.
    ReadFrom(doc.Root());
    return true;
}

void PlayerSettings::SetDefaultLanguage(std::int32_t language) {
    g_defaultLanguage = language;
}

std::int32_t PlayerSettings::DefaultLanguage() {
    return g_defaultLanguage;
}

std::int32_t PlayerSettings::LanguageFromResource(std::span<const std::uint8_t> text) {
    // The resource is a short text; anything longer than a number is damaged.
    constexpr std::size_t kMaxResourceText = 64;
    // At most 64 bytes are copied. strlen then cuts the string at the first zero byte, so "12\0\0"
    // reaches ToInt as "12" and gives 12.
    std::string s(reinterpret_cast<const char*>(text.data()),
                  std::min(text.size(), kMaxResourceText));
    s.resize(std::strlen(s.c_str()));
    return TextString(s).ToInt();
}

bool PlayerSettings::HasMmx() {
#if defined(__x86_64__) || defined(_M_X64)
    return true;
#elif defined(__i386__)
    return __builtin_cpu_supports("mmx");
#else
    return false;
#endif
}

// The order here is the fixed switch order that users of this table rely on. Sharpen is in the
// list even though it is never stored.
const std::array<bool PlayerSettings::*, 11> PlayerSettings::kVideoFilterSwitches = {
    &PlayerSettings::FVertical, &PlayerSettings::FHorizontal, &PlayerSettings::Negative,
    &PlayerSettings::Histogram, &PlayerSettings::Gray,        &PlayerSettings::AutoLevels,
    &PlayerSettings::Soften,    &PlayerSettings::Sharpen,     &PlayerSettings::DContrast,
    &PlayerSettings::DSat,      &PlayerSettings::Noise};
const std::array<bool PlayerSettings::*, 6> PlayerSettings::kAudioFilterSwitches = {
    &PlayerSettings::AVolume,   &PlayerSettings::Bass, &PlayerSettings::HiStereo,
    &PlayerSettings::NoiseGate, &PlayerSettings::Swap, &PlayerSettings::VoiceR};

// Because the list includes Sharpen, the menu-only sharpen switch alone makes this true.
bool PlayerSettings::AnyVideoFilter() const {
    for (bool PlayerSettings::*f : kVideoFilterSwitches)
        if (this->*f)
            return true;
    return false;
}

bool PlayerSettings::AnyAudioFilter() const {
    for (bool PlayerSettings::*f : kAudioFilterSwitches)
        if (this->*f)
            return true;
    return false;
}

PlayerSettings& Settings() {
    // A function-local static, constructed on the first call (thread-safe since C++11). Its fields
    // hold the member defaults until Load runs.
    static PlayerSettings instance;
    return instance;
}

// Every field a playing thread reads must be copied here. A new field in LiveOptions needs a line
// in this function, or it keeps its old value.
void PublishLiveOptions(const PlayerSettings& s, LiveOptions& live) {
    live.SkipFrame = s.SkipFrame;
    live.Fadeout = s.Fadeout;
    live.Tooltips = s.Tooltips;
    live.RememberPos = s.RememberPos;
    live.ShowVolume = s.ShowVolume;
    live.Messages = s.Messages;
    live.ShowBar = s.ShowBar;
    live.VControl = s.VControl;
    live.Volume = s.Volume;
    live.SafeAud = s.SafeAud;
    live.CBrightness = s.CBrightness;
    live.CContrast = s.CContrast;
    live.CSaturation = s.CSaturation;
    live.FVertical = s.FVertical;
    live.FHorizontal = s.FHorizontal;
    live.Negative = s.Negative;
    live.Histogram = s.Histogram;
    live.Gray = s.Gray;
    live.AutoLevels = s.AutoLevels;
    live.Soften = s.Soften;
    live.Sharpen = s.Sharpen;
    live.DContrast = s.DContrast;
    live.DSat = s.DSat;
    live.Noise = s.Noise;
    live.DeblockHC = s.DeblockHC;
    live.DeblockVC = s.DeblockVC;
    live.PostProcessingMode = s.PostProcessingMode;
    live.VoiceR = s.VoiceR;
    live.Swap = s.Swap;
    live.AVolume = s.AVolume;
    live.Bass = s.Bass;
    live.HiStereo = s.HiStereo;
}

// Binds the process-wide Settings() record to the process-wide Live() instance for callers that
// use the globals.
void PublishLiveOptions() {
    PublishLiveOptions(Settings(), Live());
}

}  // namespace morvent
