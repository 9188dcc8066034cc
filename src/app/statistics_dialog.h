#pragma once
// The Statistics dialog (resource 137): what a user reporting a playback
// problem needs, read from a snapshot that the playback engine provides and
// refreshed while the dialog is open. It opens on "View_Statistics".
//
// Threads: the user-interface thread. The provider is called there too; it
// copies what it reports under the engine's own locks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/dialogs/dialog.h"
#include "platform/ui/window_system.h"

namespace morvent {

inline constexpr int kStatisticsDialogResource = 137;
// How often an open dialog asks for a new snapshot.
inline constexpr std::uint32_t kStatisticsRefreshMs = 500;
inline constexpr std::uint32_t kStatisticsTimerId = 1;

enum StatisticsControl : std::uint32_t {
    kStatFile = 1101,
    kStatContainer = 1102,
    kStatDecoders = 1103,
    kStatPictureSize = 1104,
    kStatDisplaySize = 1105,
    kStatFramesShown = 1106,
    kStatFramesDropped = 1107,
    kStatVideoQueue = 1108,
    kStatAudioQueue = 1109,
    kStatAVOffset = 1110,
    kStatPresenter = 1111,
    kStatPipeline = 1112,
    kStatVideoQueueBar = 1118,
    kStatAudioQueueBar = 1119,
};

struct StatisticsSnapshot {
    bool open = false;      // a file is open; nothing else counts otherwise
    std::string file;       // its full path
    std::string container;  // the container's tag ("AVI ", "MPEG", ...)
    std::string videoDecoder;
    std::string audioDecoder;
    int pictureWidth = 0, pictureHeight = 0;  // as decoded
    int displayWidth = 0, displayHeight = 0;  // as shown on the screen
    std::int64_t framesShown = 0;
    std::int64_t framesDropped = 0;
    int videoQueueFilled = 0, videoQueueSlots = 0;
    int audioQueueFilled = 0, audioQueueSlots = 0;
    // Audio ahead of the picture (positive) or behind it, in 100 ns units;
    // unset while there is no sound or no clock yet.
    std::optional<std::int64_t> avOffset;
    std::string presenterMode;   // "YV12 overlay", "RGB without overlay", ...
    std::string pipelineStatus;  // the pipeline's status lines
};

using StatisticsProvider = std::function<StatisticsSnapshot()>;

// The engine installs its provider once it exists; without one the dialog
// shows that nothing is open.
void SetStatisticsProvider(StatisticsProvider provider);

// Writes a snapshot into an open Statistics dialog.
void FillStatisticsDialog(dialogs::Dialog& dialog, const StatisticsSnapshot& snapshot);

// Runs the Statistics dialog, modal over owner, and its end code. When it is
// already open it is brought to the front instead, and 0 returned.
std::int64_t ShowStatisticsDialog(ui::WindowId owner);

}  // namespace morvent
