#pragma once
// The player on the session bus, as the desktop's media player interface
// (MPRIS 2): org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
// /org/mpris/MediaPlayer2, so that media keys, panel applets and playerctl
// play, pause, stop, skip, seek and read what plays.
//
// The bus is polled from the main window's 100 ms timer, so every call is
// answered on the user-interface thread: the playback commands are posted to
// the main window like any other command, and the answers read the session
// directly.
//
// Threads: the user-interface thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bus.h"

namespace morvent {

// What the bus sees of the player.
struct MediaStatus {
    enum class Playback { kStopped, kPaused, kPlaying };
    Playback playback = Playback::kStopped;
    std::string file;           // the open file's full path; empty when none is open
    std::int64_t duration = 0;  // 100 ns
    std::int64_t position = 0;  // 100 ns
    bool canSeek = false;
    bool hasNext = false;      // the playlist has an entry after the current one
    bool hasPrevious = false;  // ... or before it
    int volume = 0;            // 0..100
    friend bool operator==(const MediaStatus&, const MediaStatus&) = default;
};

// The player's side. User-interface thread.
class MediaControlHost {
public:
    virtual ~MediaControlHost() = default;
    virtual MediaStatus Status() = 0;
    // Posts a command to the main window (Playback_PlayPause, ...).
    virtual void PostPlayerCommand(std::uint32_t id) = 0;
    // Seeks the open file to position (100 ns, already inside the file).
    virtual void SeekTo(std::int64_t position) = 0;
    virtual void SetVolume(int percent) = 0;
};

inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisRoot = "org.mpris.MediaPlayer2";
inline constexpr const char* kMprisPlayer = "org.mpris.MediaPlayer2.Player";
// The bus name; a second player (multi-window mode) adds ".instance<pid>".
inline constexpr const char* kMprisName = "org.mpris.MediaPlayer2.morvent";
inline constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

class MprisService {
public:
    // Connects and publishes; nullptr without a session bus (the reason goes
    // to stderr as one line when MORVENT_TRACE is set).
    static std::unique_ptr<MprisService> Start(MediaControlHost& host);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Answers what arrived and announces what changed since the last poll.
    void Poll();
    const std::string& BusName() const;

    // The answer to one call (public for tests without a bus).
    bus::Reply Handle(const bus::Call& call);
    // The Metadata dictionary of a status.
    bus::Dict Metadata(const MediaStatus& status) const;

private:
    MprisService(MediaControlHost& host, std::unique_ptr<bus::Connection> connection);
    bus::Dict AllProperties(const std::string& interface, const MediaStatus& status) const;
    std::string TrackId() const;
    void Announce(const MediaStatus& now);

    MediaControlHost& m_host;
    std::unique_ptr<bus::Connection> m_bus;
    MediaStatus m_published;   // what the last PropertiesChanged told
    std::string m_trackFile;   // the file the track number belongs to
    std::int64_t m_track = 0;  // one more for every file opened
    bool m_seeked = false;     // a seek was asked for: announce the new position
    bool m_lost = false;       // the bus connection is gone
};

}  // namespace morvent
