#pragma once
// The file properties dialog (resource 138, "File_Properties"): the open
// file's video and audio streams, the filters of each decoding chain with
// their property pages, and three per-file values the user may edit: the
// audio skew, the subtitle shift and the aspect ratio. OK and Cancel both
// apply the edits (closing the window is Cancel): the values are stored in
// the file's record and applied to the playing file.
//
// The readings of the edit fields and the texts are plain functions, tested
// without a window.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/player_core.h"
#include "platform/dialogs/dialog.h"
#include "platform/ui/window_system.h"

namespace morvent {

class Session;

inline constexpr int kPropertiesDialogResource = 138;

enum PropertiesControl : std::uint32_t {
    kPropAudioPages = 4,
    kPropVideoPages = 5,
    kPropLength = 1025,
    kPropResolution = 1023,
    kPropFrameRate = 1026,
    kPropDepth = 1038,
    kPropPixelFormat = 1039,
    kPropVideoBitrate = 1040,
    kPropVideoChain = 1034,
    kPropSamplingRate = 1041,
    kPropChannels = 1042,
    kPropPrecision = 1043,
    kPropAudioBitrate = 1044,
    kPropAudioChain = 1032,
    kPropSkew = 1046,
    kPropAspect = 1035,
    kPropShiftLabel = 1045,
    kPropShift = 1047,
};

// The audio skew the dialog accepts, in milliseconds either way.
inline constexpr std::int32_t kMaxSkewMs = 10000;
// Characters of the subtitle shift field that are read.
inline constexpr std::size_t kShiftFieldChars = 19;

// What the dialog shows and starts its edits from.
struct PropertiesModel {
    std::string file;  // the file the dialog describes
    StreamFacts facts;
    std::vector<std::string> videoChain;  // from the sink upstream: the decoder first
    std::vector<std::string> audioChain;
    std::int32_t skew = 0;           // ms
    std::int32_t subtitleShift = 0;  // ms
    bool subtitlesLoaded = false;
    std::int32_t aspectX = 0, aspectY = 0;  // the record's; 0:0 the file's own
};

// What the user left in the fields when the dialog closed.
struct PropertiesEdits {
    std::optional<std::int32_t> skew;           // clamped; unset: not a number
    std::optional<std::int32_t> subtitleShift;  // unset: subtitles not loaded
    // The ratio to store (0:0 the file's own); unset: not two numbers.
    std::optional<std::pair<std::int32_t, std::int32_t>> aspect;
};

// The skew field: a leading decimal number, clamped to +-kMaxSkewMs.
std::optional<std::int32_t> ReadSkew(std::string_view text);
// The subtitle shift field, in milliseconds: up to four numbers read as
// milliseconds; seconds and ms; minutes, seconds and ms; hours, minutes,
// seconds and ms. A '-' at the first non-blank makes it negative; anything
// but digits separates. Saturates instead of overflowing.
std::int32_t ReadSubtitleShift(std::string_view text);
// The aspect field "X:Y": both raised to at least 1 and to at least a tenth
// of the other, reduced; the file's own ratio (ownX:ownY) gives 0:0.
std::optional<std::pair<std::int32_t, std::int32_t>> ReadAspect(std::string_view text,
                                                                std::int32_t ownX,
                                                                std::int32_t ownY);
// a:b reduced by the greatest common divisor (0:0 stays).
std::pair<std::int32_t, std::int32_t> ReducedRatio(std::int64_t a, std::int64_t b);

// Fills an open dialog; the language texts come from the active table.
void FillPropertiesDialog(dialogs::Dialog& dialog, const PropertiesModel& model);
// Reads the edits of an open dialog.
PropertiesEdits ReadPropertiesEdits(const dialogs::Dialog& dialog, const PropertiesModel& model);

// Runs the dialog over owner for the session's open file; -1 when nothing is
// open. The edits are applied before it returns.
std::int64_t ShowPropertiesDialog(ui::WindowId owner, Session& session);

}  // namespace morvent
