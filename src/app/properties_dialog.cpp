/*
 * Fills, reads and applies the file properties dialog. ShowPropertiesDialog snapshots the session
 * into a PropertiesModel: stream facts, decoder chains, skew, subtitle shift and the aspect stored
 * in the file's record. It then runs the modal dialog, whose handler fills it on init, keeps the
 * property-page buttons in step with the chain selections and reads the edits when OK or Cancel
 * ends it. Apply writes those edits into the file's stored settings, and into the player only
 * while the same file is still open, reopening it when the aspect changed. The field parsers and
 * text formatters depend only on their arguments and the language table.
 */
#include "app/properties_dialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "app/message_boxes.h"
#include "app/session.h"
#include "pipeline/sink_link.h"
#include "platform/dialogs/message_box.h"
#include "skin/language_table.h"
#include "store/file_record.h"
#include "store/playlist.h"

namespace morvent {

namespace {

std::string T(const char* key) {
    return Text(key).str();
}

// Longer output is truncated by snprintf to the 256-byte buffer, still null-terminated.
std::string Format(const char* format, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// "H:MM:SS" (or "M:SS" under an hour).
std::string TimeText(std::int64_t units) {
    // Negative times show as 0:00. E.g. 3725 seconds: 3725 / 3600 = 1, 3725 / 60 % 60 = 2, 3725 %
    // 60 = 5, giving "1:02:05"; 125 seconds gives "2:05".
    const std::int64_t s = std::max<std::int64_t>(units, 0) / kUnitsPerSecond;
    if (s >= 3600)
        return Format("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return Format("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

std::string SizeText(std::int64_t bytes) {
    // E.g. 1,572,864 bytes is at least 1 << 20 and below 1 << 30, so it shows 1572864 / 1048576 =
    // 1.5 with the MegaBytes text; under a mebibyte the exact count is shown.
    constexpr std::int64_t kMega = 1 << 20, kGiga = std::int64_t{1} << 30;
    if (bytes < kMega)
        return Format("%lld %s", static_cast<long long>(bytes), T("Bytes").c_str());
    if (bytes < kGiga)
        return Format("%.1f %s", static_cast<double>(bytes) / kMega, T("MegaBytes").c_str());
    return Format("%.2f %s", static_cast<double>(bytes) / kGiga, T("GigaBytes").c_str());
}

std::string BitrateText(std::int64_t kbits, std::int64_t bytes) {
    // A size of zero or less shows the Unknown text in the brackets.
    return Format("%lld %s (%s: %s)", static_cast<long long>(kbits), T("kBits").c_str(),
                  T("Size").c_str(), bytes > 0 ? SizeText(bytes).c_str() : T("Unknown").c_str());
}

struct SubtypeInfo {
    const char* name;
    int bits;
};
// Indexed by the facts' videoSubtype code; bits is the per-pixel size printed in the depth line
// after the plane count.
constexpr SubtypeInfo kSubtypes[] = {{"YV12 ", 12},   {"YUY2 ", 16},  {"YVYU ", 16},
                                     {"UYVY ", 16},   {"RGB32 ", 32}, {"RGB24 ", 24},
                                     {"RGB565 ", 16}, {"RGB555 ", 16}};

const SubtypeInfo* Subtype(int code) {
    // Codes outside the table give null, which the dialog shows as Unknown.
    if (code < 0 || code >= static_cast<int>(std::size(kSubtypes)))
        return nullptr;
    return &kSubtypes[code];
}

std::string AspectText(std::pair<std::int32_t, std::int32_t> r) {
    return std::to_string(r.first) + ":" + std::to_string(r.second);
}

// The ratio the file shows itself in, reduced.
std::pair<std::int32_t, std::int32_t> OwnRatio(const PropertiesModel& m) {
    // Non-positive sizes give 0:0, which leaves out the Original aspect choice.
    return ReducedRatio(m.facts.ownDisplayWidth, m.facts.ownDisplayHeight);
}

void FillChain(dialogs::Dialog& d, std::uint32_t id, const std::vector<std::string>& chain) {
    d.ResetContent(id);
    for (const std::string& name : chain) d.AddString(id, name);
    // The first entry, the decoder in chain order, is selected; an empty chain gets selection -1,
    // which ChainIndex maps to -1 as well.
    d.SetSelection(id, chain.empty() ? -1 : 0);
}

// A value parsed as strtol would, saturated to the int32 range.
std::optional<std::int64_t> LeadingNumber(std::string_view text, int base, std::size_t* used) {
    // Copied because strtoll needs a null-terminated buffer, which a string_view need not be.
    std::string s(text);
    const char* start = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(start, &end, base);
    // No characters consumed means no number; strtoll itself skips leading blanks and takes a
    // sign.
    if (end == start)
        return std::nullopt;
    // used counts every consumed character, leading blanks included, so the caller can resume
    // right after the number.
    if (used)
        *used = static_cast<std::size_t>(end - start);
    // strtoll saturates at the long long limits; the clamp then narrows to int32, so "99999999999"
    // gives INT32_MAX.
    return std::clamp<long long>(v, INT32_MIN, INT32_MAX);
}

}  // namespace

std::pair<std::int32_t, std::int32_t> ReducedRatio(std::int64_t a, std::int64_t b) {
    // E.g. 1920:1080 has gcd 120 and gives 16:9; any side of zero or less gives 0:0.
    if (a <= 0 || b <= 0)
        return {0, 0};
    const std::int64_t g = std::gcd(a, b);
    return {static_cast<std::int32_t>(a / g), static_cast<std::int32_t>(b / g)};
}

std::optional<std::int32_t> ReadSkew(std::string_view text) {
    // E.g. "-25000" clamps to -10000; text with no leading number leaves the skew unset, so Apply
    // keeps the model's value.
    const std::optional<std::int64_t> v = LeadingNumber(text, 10, nullptr);
    if (!v)
        return std::nullopt;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, -kMaxSkewMs, kMaxSkewMs));
}

std::int32_t ReadSubtitleShift(std::string_view text) {
    // Only the first kShiftFieldChars characters count.
    text = text.substr(0, std::min(text.size(), kShiftFieldChars));
    const std::size_t first = text.find_first_not_of(" \t");
    // The sign comes only from the first non-blank character; a '-' anywhere else just separates
    // numbers.
    const bool negative = first != std::string_view::npos && text[first] == '-';
    // Each number saturates well above any real shift, so that the sum
    // below cannot overflow whatever is typed.
    constexpr std::int64_t kTermLimit = 1'000'000'000;
    std::vector<std::int64_t> numbers;
    std::size_t i = 0;
    // At most four numbers are read; digits after the fourth are ignored.
    while (i < text.size() && numbers.size() < 4) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::int64_t n = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            n = std::min(n * 10 + (text[i] - '0'), kTermLimit);
        numbers.push_back(n);
    }
    std::int64_t ms = 0;
    // E.g. "1:02.500" gives 1, 2 and 500: (1 * 60 + 2) * 1000 + 500 = 62500 ms. Text without
    // digits gives 0.
    switch (numbers.size()) {
        case 1:
            ms = numbers[0];
            break;
        case 2:
            ms = numbers[0] * 1000 + numbers[1];
            break;
        case 3:
            ms = (numbers[0] * 60 + numbers[1]) * 1000 + numbers[2];
            break;
        case 4:
            ms = ((numbers[0] * 60 + numbers[1]) * 60 + numbers[2]) * 1000 + numbers[3];
            break;
        default:
            break;
    }
    // Even four terms at kTermLimit stay far inside int64; capping at INT32_MAX before the sign
    // keeps the negation in range.
    ms = std::min<std::int64_t>(ms, INT32_MAX);
    return static_cast<std::int32_t>(negative ? -ms : ms);
}

std::optional<std::pair<std::int32_t, std::int32_t>> ReadAspect(std::string_view text,
                                                                std::int32_t ownX,
                                                                std::int32_t ownY) {
    std::string s(text);
    // Colons become blanks so "16:9" reads as two numbers; base 0 also accepts 0x and leading-zero
    // octal forms.
    std::replace(s.begin(), s.end(), ':', ' ');
    std::size_t used = 0;
    const auto x = LeadingNumber(s, 0, &used);
    if (!x)
        return std::nullopt;
    const auto y = LeadingNumber(std::string_view(s).substr(used), 0, nullptr);
    if (!y)
        return std::nullopt;
    // Each side is raised to 1, then to a tenth of the other, which bounds the ratio near 10:1;
    // 100:1 becomes 100:10, reduced to 10:1, while 4:3 is unchanged.
    std::int64_t a = std::max<std::int64_t>(*x, 1), b = std::max<std::int64_t>(*y, 1);
    const std::int64_t a0 = a, b0 = b;
    a = std::max(a, b0 / 10);
    b = std::max(b, a0 / 10);
    const auto r = ReducedRatio(a, b);
    // Choosing the file's own ratio stores 0:0, so the record keeps following the file.
    if (r == ReducedRatio(ownX, ownY))
        return std::pair<std::int32_t, std::int32_t>{0, 0};
    return r;
}

void FillPropertiesDialog(dialogs::Dialog& d, const PropertiesModel& m) {
    const std::string unknown = T("Unknown");
    const VideoProperties& v = m.facts.video;
    const bool rateKnown = v.frameRateDen > 0 && v.frameRateNum > 0;

    // Length: frames and time when both are known, else the time alone.
    std::string length = v.duration > 0 ? TimeText(v.duration) : unknown;
    // Frames are shown only with a known rate and duration, e.g. 1500 frames over a minute gives
    // "1500" with the Frames text, then "(1:00)".
    if (v.frames > 0 && rateKnown && v.duration > 0)
        length = Format("%lld %s (", static_cast<long long>(v.frames), T("Frames").c_str()) +
                 TimeText(v.duration) + ")";
    d.SetItemText(kPropLength, length);
    d.SetItemText(kPropResolution,
                  v.width > 0 && v.height > 0 ? Format("%ix%i", v.width, v.height) : unknown);
    // The rate is num / den with three decimals, e.g. 30000 / 1001 shows 29.970.
    d.SetItemText(
        kPropFrameRate,
        rateKnown
            ? Format("%2.3f %s (%i %s)", static_cast<double>(v.frameRateNum) / v.frameRateDen,
                     T("FPS").c_str(), static_cast<int>(v.frameRateDen / 10'000), T("MS").c_str())
            : unknown);
    const SubtypeInfo* sub = Subtype(m.facts.videoSubtype);
    // The plane count is always printed as 1; the bits and the name come from the subtype table.
    d.SetItemText(kPropDepth, sub ? Format("%i %s, %i %s ", 1, T("Planes").c_str(), sub->bits,
                                           T("Bits").c_str()) +
                                        sub->name
                                  : unknown);
    d.SetItemText(kPropPixelFormat, sub ? sub->name : unknown);
    if (v.bytes > 0 && v.duration > 0) {
        // Average rate: bytes * 8 over the duration in seconds, in kilobits; 15,000,000 bytes over
        // 60 s gives 2000. Done in double so the product with kUnitsPerSecond cannot overflow
        // int64.
        const std::int64_t kbits = static_cast<std::int64_t>(static_cast<double>(v.bytes) * 8.0 *
                                                             kUnitsPerSecond / v.duration / 1000);
        d.SetItemText(kPropVideoBitrate, BitrateText(kbits, v.bytes));
    } else {
        d.SetItemText(kPropVideoBitrate, unknown);
    }
    FillChain(d, kPropVideoChain, m.videoChain);

    const AudioProperties& a = m.facts.audio;
    const bool audio = m.facts.hasAudio;
    d.SetItemText(kPropSamplingRate,
                  audio && a.sampleRate > 0
                      ? Format("%i %s", static_cast<int>(a.sampleRate), T("HZ").c_str())
                      : unknown);
    std::string channels = unknown;
    if (audio && a.channels > 0) {
        channels = Format("%i", a.channels);
        if (a.channels == 1)
            channels += " (" + T("Mono") + ")";
        else if (a.channels == 2)
            channels += " (" + T("Stereo") + ")";
    }
    d.SetItemText(kPropChannels, channels);
    d.SetItemText(kPropPrecision, audio && a.bitsPerSample > 0
                                      ? Format("%i %s", a.bitsPerSample, T("Bit").c_str())
                                      : unknown);
    if (audio && a.sampleRate > 0 && a.channels > 0 && a.bitsPerSample > 0) {
        // The rate follows from the sample layout, e.g. 44100 * 2 * 16 / 1000 = 1411 kbits;
        // a.bytes only feeds the size in brackets.
        const std::int64_t kbits = std::int64_t{a.sampleRate} * a.channels * a.bitsPerSample / 1000;
        d.SetItemText(kPropAudioBitrate, BitrateText(kbits, a.bytes));
    } else {
        d.SetItemText(kPropAudioBitrate, unknown);
    }
    // Without audio the chain list is emptied, so no audio filter can be selected.
    FillChain(d, kPropAudioChain, audio ? m.audioChain : std::vector<std::string>());

    d.SetItemText(kPropSkew, std::to_string(m.skew));
    d.SetItemText(kPropShift, std::to_string(m.subtitleShift));
    // The shift field is disabled without subtitles; ReadPropertiesEdits then leaves the shift
    // unset.
    d.EnableItem(kPropShift, m.subtitlesLoaded);
    d.EnableItem(kPropShiftLabel, m.subtitlesLoaded);

    // The aspect choices: the file's own, TV, wide screen, the decoder's.
    const auto own = OwnRatio(m);
    const auto native = ReducedRatio(v.displayWidth, v.displayHeight);
    d.ResetContent(kPropAspect);
    // A file without its own ratio gets no Original choice; TV and Wide are always offered.
    if (own.first > 0)
        d.AddString(kPropAspect, AspectText(own) + " (" + T("Original") + ")");
    d.AddString(kPropAspect, "4:3 (" + T("TV") + ")");
    d.AddString(kPropAspect, "16:9 (" + T("Wide") + ")");
    if (native.first > 0)
        d.AddString(kPropAspect, AspectText(native) + " (" + T("Native") + ")");
    // The field shows the record's stored ratio when set, else the file's own; with neither known
    // it is left empty.
    const auto current = m.aspectX > 0 && m.aspectY > 0 ? ReducedRatio(m.aspectX, m.aspectY) : own;
    d.SetItemText(kPropAspect, current.first > 0 ? AspectText(current) : std::string());
}

PropertiesEdits ReadPropertiesEdits(const dialogs::Dialog& d, const PropertiesModel& m) {
    PropertiesEdits e;
    e.skew = ReadSkew(d.ItemText(kPropSkew));
    if (m.subtitlesLoaded)
        e.subtitleShift = ReadSubtitleShift(d.ItemText(kPropShift));
    const auto own = OwnRatio(m);
    // Passing the own ratio lets ReadAspect turn a choice of it into 0:0.
    e.aspect = ReadAspect(d.ItemText(kPropAspect), own.first, own.second);
    return e;
}

namespace {

PropertiesModel ModelOf(Session& session) {
    PropertiesModel m;
    PlayerCore& core = session.Core();
    m.file = core.CurrentFile();
    core.Facts(&m.facts);
    // From the sink upstream: the decoder, whose pages are the useful
    // ones, comes first and is selected.
    m.videoChain = core.DecoderChain(true);
    m.audioChain = core.DecoderChain(false);
    m.skew = core.AudioSkew();
    m.subtitleShift = core.SubtitleShift();
    {
        SubtitleManager& subs = session.Subtitles();
        std::lock_guard lock(subs.Mutex());
        m.subtitlesLoaded = subs.Set() != nullptr;
    }
    if (Playlist* list = session.PlaylistOf()) {
        FileRecordStore& store = list->store();
        // The record is acquired only to read its settings and released at once.
        FileRecord* r = store.acquire(TextString(m.file));
        const FileSettings fs = store.getSettings(r);
        store.release(r);
        m.aspectX = fs.aspectX;
        m.aspectY = fs.aspectY;
    }
    return m;
}

// The chain index of the entry shown at row (the lists keep the back end's order).
int ChainIndex(const PropertiesModel& m, bool video, int row) {
    // Any row outside the chain, including -1 for no selection, gives -1.
    const std::size_t n = (video ? m.videoChain : m.audioChain).size();
    return row >= 0 && static_cast<std::size_t>(row) < n ? row : -1;
}

void UpdatePageButtons(dialogs::Dialog& d, Session& session, const PropertiesModel& m) {
    PlayerCore& core = session.Core();
    // Each page button is enabled only when the selected filter of its chain has property pages.
    d.EnableItem(
        kPropVideoPages,
        !core.FilterPropertyPages(true, ChainIndex(m, true, d.Selection(kPropVideoChain))).empty());
    d.EnableItem(
        kPropAudioPages,
        !core.FilterPropertyPages(false, ChainIndex(m, false, d.Selection(kPropAudioChain)))
             .empty());
}

void ShowPages(dialogs::Dialog& d, Session& session, const PropertiesModel& m, bool video) {
    PlayerCore& core = session.Core();
    if (!core.IsOpen())
        return;
    const std::uint32_t chain = video ? kPropVideoChain : kPropAudioChain;
    const std::string pages =
        core.FilterPropertyPages(video, ChainIndex(m, video, d.Selection(chain)));
    // The pages come back as text, shown in an information box titled with the selected filter's
    // name.
    if (pages.empty())
        return;
    dialogs::MessageBoxRequest request;
    request.text = pages;
    request.caption = d.ItemString(chain, d.Selection(chain));
    request.icon = dialogs::MessageIcon::kInformation;
    request.buttonText = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    dialogs::ShowMessageBox(d.window(), request);
}

void Apply(Session& session, const PropertiesModel& m, const PropertiesEdits& e) {
    PlayerCore& core = session.Core();
    Playlist* list = session.PlaylistOf();
    // The dialog's loop kept playing: the file may have ended and another
    // one begun meanwhile. The edits belong to the file the dialog showed;
    // only while it is still the one open are they applied at once.
    const bool same = core.IsOpen() && core.CurrentFile() == m.file;
    if (same && e.skew)
        core.SetAudioSkew(*e.skew);
    if (same && e.subtitleShift)
        core.SetSubtitleShift(*e.subtitleShift);
    const std::pair<std::int32_t, std::int32_t> held{m.aspectX, m.aspectY};
    // Changed only against the record's stored value, so choosing the stored ratio again (or the
    // own ratio while 0:0 is stored) reopens nothing.
    const bool aspectChanged = e.aspect && *e.aspect != held;
    // The stored settings are written even when another file now plays; an unset skew or shift
    // stores the model's value.
    if (list && !m.file.empty()) {
        FileRecordStore& store = list->store();
        FileRecord* r = store.acquire(TextString(m.file));
        FileSettings fs = store.getSettings(r);
        fs.skewCorrection = e.skew.value_or(m.skew);
        fs.subSkew = e.subtitleShift.value_or(m.subtitleShift);
        if (aspectChanged) {
            fs.aspectX = e.aspect->first;
            fs.aspectY = e.aspect->second;
        }
        store.setSettings(r, fs);
        store.release(r);
    }
    if (aspectChanged && same) {
        // The display size follows the ratio at open: the file is opened
        // again where it stands, and the window takes the new size.
        if (session.PrepareReopen()) {
            session.Reopen();
            session.PostCommand(static_cast<int>(CommandIdOf("View_NormalSize")), 0);
        }
    }
    // Repaints whether or not anything was applied.
    session.Repaint();
}

}  // namespace

std::int64_t ShowPropertiesDialog(ui::WindowId owner, Session& session) {
    if (!session.Core().IsOpen())
        return -1;
    auto tmpl = LoadDialogResource(kPropertiesDialogResource);
    if (!tmpl)
        return -1;
    // Taken once before the dialog runs; the handler and Apply keep using this snapshot even if
    // playback moves on.
    const PropertiesModel model = ModelOf(session);
    PropertiesEdits edits;
    bool closed = false;
    const std::int64_t r = dialogs::RunModal(
        *tmpl, owner,
        [&](dialogs::Dialog& d, const ui::Message& m) {
            switch (m.kind) {
                case dialogs::kInitDialog:
                    FillPropertiesDialog(d, model);
                    UpdatePageButtons(d, session, model);
                    return true;
                case ui::kCommand: {
                    // Only the low 16 bits carry the control id.
                    const std::uint32_t id = ui::CommandId(m) & 0xFFFF;
                    const std::uint32_t code = dialogs::NotificationOf(m);
                    if ((id == kPropVideoChain || id == kPropAudioChain) &&
                        code == dialogs::kSelChange) {
                        UpdatePageButtons(d, session, model);
                        return true;
                    }
                    // Other notifications are not handled here.
                    if (code != dialogs::kClicked)
                        return false;
                    if (id == kPropVideoPages || id == kPropAudioPages) {
                        ShowPages(d, session, model, id == kPropVideoPages);
                        UpdatePageButtons(d, session, model);
                        return true;
                    }
                    if (id == dialogs::kIdOk || id == dialogs::kIdCancel) {
                        // Both buttons keep what was typed.
                        edits = ReadPropertiesEdits(d, model);
                        closed = true;
                        d.End(id);
                        return true;
                    }
                    return false;
                }
                default:
                    return false;
            }
        },
        AppDialogOptions(kPropertiesDialogResource));
    // The edits are applied only when the handler read them at OK or Cancel.
    if (closed)
        Apply(session, model, edits);
    return r;
}

}  // namespace morvent
