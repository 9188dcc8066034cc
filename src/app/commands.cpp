/*
 * Turns each command identifier into an action. Command tries the skin's states, then the skin and
 * audio-stream ranges, then the static kRoutes table of lambdas, then the playlist handlers and
 * finally the option handlers, and the first one that accepts the identifier wins. The table's
 * lambdas call back into CommandDispatch for keys and mouse movement, so Key and Adjust share
 * m_selector with the menu entries that set it through SetSelector. Mouse turns quick pointer
 * movement into a sent kCmdMouseMoved, which comes back through the table to MouseMoved and its
 * full-screen cursor countdown. Timer acts on every tick, with a second part that m_clock limits
 * to once a second.
 */
#include "app/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/about_dialog.h"
#include "app/option_commands.h"
#include "app/player.h"
#include "app/playlist_commands.h"
#include "app/session.h"
#include "app/statistics_dialog.h"
#include "platform/dialogs/dialog.h"
#include "platform/ui/window_system.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {

namespace {

using Handler = void (*)(CommandDispatch&, Session&, const ui::Message&);

// One row of kRoutes: a command identifier and the function that runs it; FindRoute returns the
// first row whose id matches.
struct Route {
    std::uint32_t id;
    Handler run;
};

// Reads App().mainWindow afresh on each call, so Post, Send and RepaintMain always target its
// current value.
ui::WindowId Main() {
    return App().mainWindow.load();
}

void Post(std::uint32_t id) {
    ui::PostCommand(Main(), id);
}

// Unlike Post, Send carries an argument in the message, 0 unless given.
void Send(std::uint32_t id, std::int64_t argument = 0) {
    ui::SendMessage(Main(), ui::kCommand, id, argument);
}

// Seeks by delta from the position, as the jump keys do in the video view.
void JumpInVideoView(CommandDispatch& d, Session& s, std::int64_t delta) {
    // Outside the video view the arrow keys belong to the playlist, so nothing seeks. The position
    // layer is updated only when JumpBy reports success, using the position read after the jump.
    // The arrow rows of the table pass 5 and 60 times the one-second step.
    if (!d.VideoView())
        return;
    if (s.JumpBy(delta)) {
        if (OverlayHooks* overlays = s.Overlays())
            overlays->UpdatePositionLayer(s.Core().Position());
    }
}

// Skips the invalidation while no main window identifier is set.
void RepaintMain() {
    if (Main())
        ui::InvalidateWindow(Main());
}

// The fixed table of the key and playback commands.
constexpr Route kRoutes[] = {
    {kCmdWorkerDone,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         // Menus are refreshed and the window repainted first, and RunDeferredPlay runs last,
         // after that refreshed state.
         s.RefreshMenus();
         RepaintMain();
         s.RunDeferredPlay();
     }},
    {kCmdMouseMoved, [](CommandDispatch& d, Session& s, const ui::Message&) { d.MouseMoved(s); }},
    {kCmdClose, [](CommandDispatch&, Session& s, const ui::Message&) { s.CloseFile(); }},
    {kCmdStopPlayback, [](CommandDispatch&, Session& s, const ui::Message&) { s.Stop(); }},
    {kCmdRewindStart, [](CommandDispatch&, Session& s, const ui::Message&) { s.Rewind(); }},
    {kCmdPlayPause, [](CommandDispatch&, Session& s, const ui::Message&) { s.PlayPause(); }},
    {kCmdNextEntry, [](CommandDispatch&, Session& s, const ui::Message&) { s.NextFile(); }},
    {kCmdPreviousEntry, [](CommandDispatch&, Session& s, const ui::Message&) { s.PreviousFile(); }},
    {kCmdFullscreen,
     [](CommandDispatch&, Session& s, const ui::Message&) { s.ToggleFullScreen(); }},
    {kCmdCursor,
     [](CommandDispatch&, Session& s, const ui::Message& m) { s.SetCursorVisible(m.lParam != 0); }},
    {kCmdStepFrame,
     [](CommandDispatch&, Session& s, const ui::Message&) { s.Core().RequestFrameStep(); }},
    {kCmdSecondBack,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         // Both one-second jumps need an open, seekable file. The message key names one second, so
         // 10'000'000 is one second in the units JumpBy takes.
         if (s.Core().IsOpen() && s.Core().CanSeek()) {
             s.ShowOsdMessage("Playback_OneSecondBack", 0x80FF80);
             s.JumpBy(-10'000'000);
         }
     }},
    {kCmdSecondForward,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         if (s.Core().IsOpen() && s.Core().CanSeek()) {
             s.ShowOsdMessage("Playback_OneSecondForward", 0x80FF80);
             s.JumpBy(10'000'000);
         }
     }},
    {kCmdKeyLeft, [](CommandDispatch& d, Session& s,
                     const ui::Message&) { JumpInVideoView(d, s, -50'000'000); }},
    {kCmdKeyRight,
     [](CommandDispatch& d, Session& s, const ui::Message&) { JumpInVideoView(d, s, 50'000'000); }},
    {kCmdKeyCtrlLeft, [](CommandDispatch& d, Session& s,
                         const ui::Message&) { JumpInVideoView(d, s, -600'000'000); }},
    {kCmdKeyCtrlRight, [](CommandDispatch& d, Session& s,
                          const ui::Message&) { JumpInVideoView(d, s, 600'000'000); }},
    {kCmdKeyUp, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyDown, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyHome, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyEnd, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyPageUp, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyPageDown, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyInsert, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyDelete, [](CommandDispatch& d, Session&, const ui::Message& m) { d.Key(m); }},
    {kCmdKeyEnter,
     [](CommandDispatch& d, Session& s, const ui::Message&) {
         // IsOpen is read once before choosing. In the video view, Enter toggles full screen on an
         // open file and otherwise starts playback.
         const bool open = s.Core().IsOpen();
         if (d.VideoView()) {
             Send(open ? kCmdFullscreen : kCmdPlayPause);
             return;
         }
         // The playlist view: Enter plays the selected entry.
         if (open)
             Post(kCmdStopPlayback);
         // Both commands are posted in this order, so the stop is queued ahead of the play
         // request.
         Post(kCmdPlayPause);
     }},
    {kCmdAbout,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         // The cursor countdown stands still while the dialog is up.
         s.Core().Shared().dialogOpen = true;
         // dialogOpen is raised before the dialog and afterwards set from ModalDepth, so it stays
         // true while another modal dialog is still open underneath.
         ShowAboutDialog(Main());
         s.Core().Shared().dialogOpen = dialogs::ModalDepth() > 0;
     }},
    {kCmdStatistics,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         s.Core().Shared().dialogOpen = true;
         ShowStatisticsDialog(Main());
         s.Core().Shared().dialogOpen = dialogs::ModalDepth() > 0;
         // Unlike About, the statistics dialog also resets the cursor countdown to 0 on return.
         s.Core().Shared().cursorCountdown = 0;
     }},
    {kCmdKeyF1,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         // F1 opens the help, as its menu entry does.
         RunOptionCommand(kCmdHelpContent, s, Main());
     }},
    {kCmdKeyCtrlF5,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         // Opens the playing file again where it stands: a fresh start of
         // its decoders without losing the place.
         if (s.Core().IsOpen() && s.PrepareReopen())
             s.Reopen();
     }},
    {kCmdKeyEsc,
     [](CommandDispatch&, Session& s, const ui::Message&) {
         // Esc leaves full screen when in it, and only otherwise stops playback.
         Send(s.FullScreen() ? kCmdFullscreen : kCmdStopPlayback);
     }},
};

// Linear scan of the fixed table. An unknown id yields nullptr, which Command takes as the cue to
// try the next handler.
const Route* FindRoute(std::uint32_t id) {
    for (const Route& r : kRoutes)
        if (r.id == id)
            return &r;
    return nullptr;
}

}  // namespace

// True only for identifiers in kRoutes, not for the ranges or the playlist and option commands
// that Command also accepts.
bool HasCommandRoute(std::uint32_t id) {
    return FindRoute(id) != nullptr;
}

CommandDispatch::CommandDispatch(Session& session) : m_session(session) {
    // Starts the once-a-second count at construction, so Timer's first such step comes about a
    // second later rather than on the first tick.
    m_lastSecond = m_clock.Elapsed();
}

bool CommandDispatch::Command(const ui::Message& m) {
    const std::uint32_t id = ui::CommandId(m);
    // 1. The skin's own state numbers.
    if (App().skin->SkinState(id))
        return true;
    // 2. The skins list.
    if (id >= kFirstSkinCommand && id <= kLastSkinCommand) {
        // The range maps to a zero-based skin index: kFirstSkinCommand is skin 0, and 305 is skin
        // 4.
        App().skin->ChooseSkin(static_cast<int>(id - kFirstSkinCommand));
        return true;
    }
    // 3. The audio streams of the open file.
    if (id >= kFirstAudioStreamCommand && id <= kLastAudioStreamCommand) {
        // Same mapping for audio streams: 362 is stream 0 and 369 is stream 7.
        m_session.ChooseAudioStream(static_cast<int>(id - kFirstAudioStreamCommand));
        return true;
    }
    // 4. The table, then the playlist commands, then the options and the
    // entry points of the features that own the rest.
    if (const Route* route = FindRoute(id)) {
        // A matched route counts as handled, whatever its handler did.
        route->run(*this, m_session, m);
        return true;
    }
    if (RunPlaylistCommand(id, Main()))
        return true;
    // The option commands come last, and their result becomes Command's result, so an identifier
    // that none of them knows returns false.
    return RunOptionCommand(id, m_session, Main());
}

bool CommandDispatch::VideoView() const {
    // A negative value means the skin declares nothing. Otherwise only 1 means the video view, and
    // any other non-negative value means the playlist view.
    const int view = App().skin->VideoView();
    if (view >= 0)
        return view == 1;
    return m_session.Core().IsOpen();
}

void CommandDispatch::Adjust(int delta) {
    PlayerSettings& s = Settings();
    // Volume is the default target, so a selector outside the three picture values adjusts the
    // volume.
    std::int32_t* value = &s.Volume;
    switch (m_selector) {
        case kAdjustBrightness:
            value = &s.CBrightness;
            break;
        case kAdjustSaturation:
            value = &s.CSaturation;
            break;
        case kAdjustContrast:
            value = &s.CContrast;
            break;
        default:
            break;
    }
    *value = std::clamp(*value + delta, 0, 100);
    // VolumeChanged is raised for every selector, while the picture is redrawn only for
    // brightness, saturation and contrast.
    m_session.VolumeChanged();
    if (m_selector != kAdjustVolume)
        m_session.RedrawPicture();
}

void CommandDispatch::MovePlaylistSelection(std::int64_t to) {
    Playlist* list = m_session.PlaylistOf();
    // With a null or empty list there is nothing to select and nothing is repainted.
    if (!list || list->isEmpty())
        return;
    const std::int64_t last = static_cast<std::int64_t>(list->count()) - 1;
    // Out-of-range targets land on the ends. With 10 entries, current 3 and PageDown, 23 clamps to
    // 9; Up with current -1 gives -2, which clamps to 0.
    list->setCurrentIndex(std::clamp<std::int64_t>(to, 0, last));
    RepaintMain();
}

void CommandDispatch::Key(const ui::Message& m) {
    const std::uint32_t id = ui::CommandId(m);
    // The step is read once from the settings and used for every adjustment below.
    const int step = Settings().StepVolume;
    if (!VideoView()) {
        Playlist* list = m_session.PlaylistOf();
        // Without a list, current and last are -1, but MovePlaylistSelection then returns at once,
        // so those values are never applied.
        const std::int64_t current = list ? list->currentIndex() : -1;
        const std::int64_t last = list ? static_cast<std::int64_t>(list->count()) - 1 : -1;
        switch (id) {
            case kCmdKeyUp:
                MovePlaylistSelection(current - 1);
                break;
            case kCmdKeyDown:
                MovePlaylistSelection(current + 1);
                break;
            case kCmdKeyHome:
                MovePlaylistSelection(0);
                break;
            case kCmdKeyEnd:
                MovePlaylistSelection(last);
                break;
            case kCmdKeyPageUp:
                MovePlaylistSelection(current - kPageEntries);
                break;
            case kCmdKeyPageDown:
                MovePlaylistSelection(current + kPageEntries);
                break;
            case kCmdKeyInsert:
                // In the playlist view, Insert and Delete hand over to the playlist commands
                // through a sent command.
                Send(kCmdPlaylistAddFiles);
                break;
            case kCmdKeyDelete:
                Send(kCmdPlaylistDeleteFile);
                break;
            default:
                break;
        }
        return;
    }
    // In the video view each key pair sets m_selector before calling Adjust, so the selector stays
    // on the last adjusted value for the bar and for later keys.
    switch (id) {
        case kCmdKeyUp:
            // Up is the volume only when the player controls it; otherwise
            // it steps a frame.
            if (!Settings().VControl) {
                m_session.Core().RequestFrameStep();
                return;
            }
            m_selector = kAdjustVolume;
            Adjust(step);
            return;
        case kCmdKeyDown:
            // Down lowers the volume even when VControl is off and Up steps a frame instead.
            m_selector = kAdjustVolume;
            Adjust(-step);
            return;
        case kCmdKeyHome:
        case kCmdKeyEnd:
            m_selector = kAdjustBrightness;
            // Home raises brightness by the step and End lowers it; the pairs below follow the
            // same rule, with the first key raising.
            Adjust(id == kCmdKeyHome ? step : -step);
            return;
        case kCmdKeyPageUp:
        case kCmdKeyPageDown:
            m_selector = kAdjustSaturation;
            Adjust(id == kCmdKeyPageUp ? step : -step);
            return;
        case kCmdKeyInsert:
        case kCmdKeyDelete:
            m_selector = kAdjustContrast;
            Adjust(id == kCmdKeyInsert ? step : -step);
            return;
        default:
            return;
    }
}

void CommandDispatch::MouseMoved(Session& s) {
    // Movement only matters in full screen with a file open. Elsewhere it neither shows the cursor
    // nor uses up the ignored moves.
    if (!s.FullScreen() || !s.Core().IsOpen())
        return;
    // The movements counted by IgnoreMovesAfterFullScreen are used up one by one before any
    // movement shows the cursor.
    if (m_ignoreMoves > 0) {
        --m_ignoreMoves;
        return;
    }
    // Sets the shared countdown in 100-ns units, which PlayerCore's shared values carry to the
    // playback side.
    s.Core().Shared().cursorCountdown = kCursorShowTime;
}

void CommandDispatch::Timer() {
    // The busy animation advances on every tick while nothing is open and the playlist is busy;
    // the rest of Timer runs once a second.
    if (!m_session.Core().IsOpen()) {
        Playlist* list = m_session.PlaylistOf();
        if (list && list->isBusy())
            App().skin->BusyAnimation();
    }
    const std::int32_t now = m_clock.Elapsed();
    // m_clock counts milliseconds, so the step runs only once more than 1000 ms have passed since
    // the last one, for example at 1001 ms.
    if (now - m_lastSecond <= 1000)
        return;
    m_lastSecond = now;
    PlayerCore& core = m_session.Core();
    // A file that could not be opened at all is passed over, but not under
    // a dialog the user is busy with: the flag waits until it closes (an
    // unattended run has no user to wait for).
    const bool dialogOpen = dialogs::ModalDepth() > 0 && !m_session.Unattended();
    // dialogOpen is tested first, so TakeOpenFailed is not called at all under a dialog. A file
    // that is open by now is not skipped.
    if (!dialogOpen && core.TakeOpenFailed() && !core.IsOpen())
        Post(kCmdNextEntry);
    Playlist* list = m_session.PlaylistOf();
    const std::int32_t ahead = Settings().Preload;
    // Reads ahead from the entry after the current one, with Preload as the amount, and only while
    // nothing is open, Preload is positive and the list is not busy.
    if (list && !core.IsOpen() && ahead > 0 && !list->isBusy())
        list->readAhead(list->currentIndex() + 1, ahead);
}

bool CommandDispatch::Mouse(const ui::Message& m) {
    PlayerCore& core = m_session.Core();
    switch (m.kind) {
        case ui::kMouseMove: {
            const std::int32_t now = m_clock.Elapsed();
            // m_lastMove starts at -100000, so the first movement never counts; a later one counts
            // when it comes within kMouseMoveWindowMs of the one before.
            const bool moving = now - m_lastMove < kMouseMoveWindowMs;
            m_lastMove = now;
            if (moving)
                Send(kCmdMouseMoved);
            // Mouse moves are reported as handled whether they counted or not.
            return true;
        }
        case ui::kLButtonDown:
            // With no file open the click is left to the window's own handling.
            if (!core.IsOpen())
                return false;
            // An overlay that takes the click consumes it before click-to-pause is considered.
            if (OverlayHooks* overlays = m_session.Overlays();
                overlays && overlays->Click(ui::PointX(m.lParam), ui::PointY(m.lParam)))
                return true;
            if (Settings().ClickPause)
                Post(kCmdPlayPause);
            return true;
        case ui::kLButtonDblClk:
            if (!core.IsOpen())
                return false;
            Post(kCmdFullscreen);
            // The first click of the pair paused: the second undoes it.
            if (Settings().ClickPause)
                Post(kCmdPlayPause);
            return true;
        default:
            return false;
    }
}

}  // namespace morvent
