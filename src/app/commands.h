#pragma once
// The main window's command dispatch: every menu choice, accelerator key and
// skin control arrives as a command identifier and is routed here in a fixed
// order: the skin's state numbers, the skins list (301-320), the audio
// streams (362-369), then one fixed table from identifier to handler. The
// table holds the playback and keyboard commands; the playlist commands
// (app/playlist_commands.h) and the option toggles and feature entry points
// (app/option_commands.h) follow it. Besides commands it handles the 100 ms
// timer and the mouse in the video area.
//
// Threads: the user-interface thread only. It reaches the playback thread
// through PlayerCore's shared values and through Seek, Close and Reopen,
// which stop and join that thread first.
#include <cstdint>

#include "core/command_ids.h"
#include "platform/clock.h"
#include "platform/ui/message.h"

namespace morvent {

class Session;

// Routing ranges.
inline constexpr std::uint32_t kFirstSkinCommand = 301, kLastSkinCommand = 320;
inline constexpr std::uint32_t kFirstAudioStreamCommand = 362, kLastAudioStreamCommand = 369;

// The adjustment selector: what Up/Down, Home/End, PageUp/PageDown and
// Insert/Delete change in the video view.
enum Adjustment : int {
    kAdjustVolume = 0,
    kAdjustBrightness = 1,
    kAdjustSaturation = 2,
    kAdjustContrast = 3
};

// A mouse movement within this many milliseconds of the previous one counts
// as the user moving the mouse (command 124), not a stray event.
inline constexpr std::int32_t kMouseMoveWindowMs = 300;
// After entering full screen, this many of those movements are ignored: the
// mode change itself moves the pointer under it.
inline constexpr int kIgnoredMovesAfterFullScreen = 4;
// The cursor shows for this long (100-ns units) after a movement in full screen.
inline constexpr std::int64_t kCursorShowTime = 5'000'000;
// How far PageUp/PageDown move in the playlist view.
inline constexpr std::int64_t kPageEntries = 20;

// Whether the dispatch's own table has a route for id (the playback and key
// commands).
bool HasCommandRoute(std::uint32_t id);

class CommandDispatch {
public:
    explicit CommandDispatch(Session& session);
    CommandDispatch(const CommandDispatch&) = delete;
    CommandDispatch& operator=(const CommandDispatch&) = delete;

    // Routes one kCommand message; false for an identifier nobody knows (and
    // for 105 and 123, which the window procedure keeps).
    bool Command(const ui::Message& m);
    // The main window's 100 ms timer.
    void Timer();
    // Mouse messages of the main window; true when handled.
    bool Mouse(const ui::Message& m);

    // Adds delta to the value the selector chooses, clamped to 0..100, and
    // raises the volume-changed request (the bar and the sound follow).
    void Adjust(int delta);
    int Selector() const { return m_selector; }
    // The menu entries choose what the bar and the keys adjust.
    void SetSelector(int selector) { m_selector = selector; }
    // The video view: a skin may declare its current view one or the other;
    // without that it is the video view exactly while a file is open.
    bool VideoView() const;
    // Entering full screen: the first few mouse movements are ignored.
    void IgnoreMovesAfterFullScreen() { m_ignoreMoves = kIgnoredMovesAfterFullScreen; }

    // The keys that act on the playlist in its view and adjust the picture
    // or the volume in the video view (Up, Down, Home, End, PageUp,
    // PageDown, Insert, Delete).
    void Key(const ui::Message& m);
    // Command 124: the user moves the mouse; in full screen the cursor shows
    // for a while.
    void MouseMoved(Session& session);

private:
    void MovePlaylistSelection(std::int64_t to);

    Session& m_session;
    HighResClock m_clock{1000, 1};  // milliseconds
    std::int32_t m_lastSecond = 0;  // m_clock at the last once-a-second step
    std::int32_t m_lastMove = -100000;
    int m_ignoreMoves = 0;
    int m_selector = kAdjustVolume;
};

}  // namespace morvent
