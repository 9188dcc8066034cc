#pragma once
// The option commands of the main window: the commands that flip or set an
// option, choose a language, import, export or reset the options, and the
// entry points of features that live elsewhere (skins, subtitles, capture,
// associations, properties, zoom and sizes, ...).
//
// They are one fixed table, tried in order: each row names the command, its
// language key, what it does (toggle a switch, set a number to a value, pick
// a language, call an owner, or one of a few actions of its own), the option
// it works on and what the change needs afterwards: a reopen of the open file
// for options that change how a file is decoded, a new picture for options
// that change how it looks, the volume for the volume control, the subtitle
// style, the window layout.
//
// Threads: everything here runs on the user-interface thread, and so does
// everything it calls back. The owner registry is used from that thread only
// and has no lock.
#include <cstdint>
#include <functional>

#include "platform/text_string.h"
#include "platform/ui/window_system.h"

namespace morvent {

// What the option commands need from the session. UI thread.
class OptionCommandHost {
public:
    virtual ~OptionCommandHost() = default;
    virtual void RefreshMenus() = 0;
    // The picture changes: present-pending + 1 so the paused picture is drawn again.
    virtual void RedrawPicture() = 0;
    // Whether a file is open (state 1 or 2).
    virtual bool FileOpen() const = 0;
    // Reopen of the open file so a decoding option takes effect at once.
    // PrepareReopen is false (it has shown the "Restriction" message) when the
    // file cannot seek: the option is then NOT changed. With no file open,
    // the command just changes the option (these are not called).
    virtual bool PrepareReopen() = 0;
    virtual void Reopen() = 0;
    // The volume value changed (volume-changed request: bar redraw + apply).
    virtual void VolumeChanged() = 0;

    // The ones below do nothing unless the session provides them.

    // The subtitle style changed (font, colour, shadow, fading, placement):
    // the subtitle manager's changed flag, so the lines are drawn anew.
    virtual void SubtitlesChanged() {}
    // The topmost state of the main window or the picture's place in the
    // video area changed: apply the window layout again.
    virtual void ApplyLayout() {}
    // An on-screen message over the picture (colour 0x00BBGGRR).
    virtual void ShowMessage(const TextString& text, std::uint32_t colour) {
        (void)text;
        (void)colour;
    }
    // Stops the session the way "Playback_Stop" does (before options are
    // imported, so that none of them applies to a file half way).
    virtual void StopPlayback() {}
};

// Runs the command when it is one of the table's; false when id is not one.
bool RunOptionCommand(std::uint32_t id, OptionCommandHost& host, ui::WindowId mainWindow);
// Whether a menu shows the command checked (toggles, radio choices such as
// SkipFrame/BufSize/ReSize/language/cache size); false for the others.
bool OptionChecked(std::uint32_t id);
// The language key of a command identifier ("" when it has none), for every
// identifier the main window knows, the playback and playlist commands too.
const char* CommandLanguageKey(std::uint32_t id);
// Whether id is one of the option commands' table.
bool IsOptionCommand(std::uint32_t id);

// Entry points of features that live elsewhere: their owners register here
// once they exist; until then the command is accepted and does nothing (a
// line on stderr when MORVENT_TRACE is set). An owner registered for a
// command that changes an option is called after the change, so that the
// feature can follow it (the layout after "View_OnTop", for example).
// Registering for an identifier outside the table does nothing.
using CommandOwner = std::function<void(std::uint32_t id)>;
void SetCommandOwner(std::uint32_t id, CommandOwner owner);  // empty owner removes
bool HasCommandOwner(std::uint32_t id);
// Whether id is an entry point that does nothing of its own without an owner.
bool IsOwnerCommand(std::uint32_t id);

// Option files: the extension the export adds to a chosen name without one.
inline constexpr const char* kOptionFileExtension = ".mvo";

}  // namespace morvent
