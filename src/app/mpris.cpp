/*
 * Publishes the player on the session bus under the MPRIS interfaces, so desktop media keys and
 * remote controls can read its state and drive it. Start connects, takes a bus name and registers
 * Handle for the object path. Handle answers each call from a fresh MediaControlHost::Status and
 * turns control methods into posted player commands or seeks. Poll must be called regularly: it
 * dispatches bus traffic, compares the status with m_published and lets Announce emit
 * PropertiesChanged and Seeked signals. Handle and Poll share the track counter and the m_seeked
 * flag.
 */
#include "app/mpris.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/command_ids.h"
#include "store/file_record.h"

namespace morvent {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr const char* kReadOnly = "org.freedesktop.DBus.Error.PropertyReadOnly";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// Media times on the bus are microseconds; ours are 100 ns units.
constexpr std::int64_t kUnitsPerMicrosecond = 10;

// Returned verbatim to Introspect; it lists Volume as the only writable property, matching the
// single property that Set accepts.
constexpr const char* kIntrospection =
    R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
  <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
 </interface>
 <interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
 </interface>
 <interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="LoopStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="read"/>
  <property name="Shuffle" type="b" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
 </interface>
</node>
)";

// Any playback state other than playing or paused is reported as "Stopped".
const char* PlaybackText(MediaStatus::Playback p) {
    switch (p) {
        case MediaStatus::Playback::kPlaying:
            return "Playing";
        case MediaStatus::Playback::kPaused:
            return "Paused";
        default:
            return "Stopped";
    }
}

// The text after the last slash, or the whole path when there is none: "/music/a.ogg" gives
// "a.ogg".
std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsString(const bus::Value& v) {
    return std::holds_alternative<std::string>(v.v);
}

}  // namespace

// Returns null, and the player runs without bus control, when the session bus cannot be opened, no
// name can be taken or the object cannot be published; the first case prints its reason only when
// MORVENT_TRACE is set.
std::unique_ptr<MprisService> MprisService::Start(MediaControlHost& host) {
    auto connection = bus::Connection::OpenSession();
    if (!connection) {
        if (std::getenv("MORVENT_TRACE"))
            std::fprintf(stderr, "morvent: no media keys and remote control: %s\n",
                         connection.error().what().c_str());
        return nullptr;
    }
    std::unique_ptr<bus::Connection> bus = std::move(*connection);
    // A second player (multi-window mode) takes a name of its own, as the
    // interface asks of players that run more than once.
    if (!bus->RequestName(kMprisName) &&
        !bus->RequestName(std::string(kMprisName) + ".instance" + std::to_string(getpid()))) {
        // Both the shared name and the per-process one were refused; for process 4242 the second
        // is the shared name plus ".instance4242".
        std::fprintf(stderr, "morvent: the media player name on the session bus is taken\n");
        return nullptr;
    }
    std::unique_ptr<MprisService> service(new MprisService(host, std::move(bus)));
    // The handler captures a raw pointer because the unique_ptr itself is returned to the caller;
    // the pointer stays valid while that owner keeps the service.
    MprisService* self = service.get();
    if (!service->m_bus->RegisterObject(kMprisPath,
                                        [self](const bus::Call& c) { return self->Handle(c); })) {
        std::fprintf(stderr, "morvent: cannot publish %s on the session bus\n", kMprisPath);
        return nullptr;
    }
    return service;
}

MprisService::MprisService(MediaControlHost& host, std::unique_ptr<bus::Connection> connection)
    : m_host(host), m_bus(std::move(connection)) {
    // Starting from the current status means the first Poll announces only what changed after
    // start-up, not every property.
    m_published = m_host.Status();
}

MprisService::~MprisService() = default;

const std::string& MprisService::BusName() const {
    return m_bus->Name();
}

// The id changes each time m_track is bumped for a new file, so an id a client read for an earlier
// file no longer matches; with m_track at 3 it is "/org/morvent/track/3".
std::string MprisService::TrackId() const {
    if (m_trackFile.empty())
        return kNoTrack;
    return "/org/morvent/track/" + std::to_string(m_track);
}

// Only the track id is sent when no file is open, and the length is left out when the duration is
// not positive. Durations are divided by ten: 1,234,567,890 units of 100 ns become 123,456,789
// microseconds.
bus::Dict MprisService::Metadata(const MediaStatus& s) const {
    bus::Dict d;
    d.emplace_back("mpris:trackid", bus::ObjectPath{TrackId()});
    if (s.file.empty())
        return d;
    if (s.duration > 0)
        d.emplace_back("mpris:length", s.duration / kUnitsPerMicrosecond);
    d.emplace_back("xesam:title", FileName(s.file));
    d.emplace_back("xesam:url", ToFileUri(TextString(s.file)).str());
    return d;
}

// An interface other than the two MPRIS ones yields an empty dictionary, which GetAll returns as
// is and which Get and Set treat as having no properties. Volume goes from the host's percent to
// 0.0–1.0, so 73 becomes 0.73.
bus::Dict MprisService::AllProperties(const std::string& interface, const MediaStatus& s) const {
    bus::Dict d;
    if (interface == kMprisRoot) {
        d.emplace_back("CanQuit", true);
        d.emplace_back("CanRaise", false);
        d.emplace_back("HasTrackList", false);
        d.emplace_back("Identity", "Morvent Player");
        d.emplace_back("DesktopEntry", "morvent");
        d.emplace_back("SupportedUriSchemes", bus::StringList{"file"});
        d.emplace_back("SupportedMimeTypes", bus::StringList{});
    } else if (interface == kMprisPlayer) {
        d.emplace_back("PlaybackStatus", PlaybackText(s.playback));
        d.emplace_back("LoopStatus", "None");
        d.emplace_back("Rate", 1.0);
        d.emplace_back("Shuffle", false);
        d.emplace_back("Metadata", Metadata(s));
        d.emplace_back("Volume", s.volume / 100.0);
        d.emplace_back("Position", s.position / kUnitsPerMicrosecond);
        d.emplace_back("MinimumRate", 1.0);
        d.emplace_back("MaximumRate", 1.0);
        d.emplace_back("CanGoNext", s.hasNext);
        d.emplace_back("CanGoPrevious", s.hasPrevious);
        d.emplace_back("CanPlay", true);
        d.emplace_back("CanPause", true);
        d.emplace_back("CanSeek", s.canSeek);
        d.emplace_back("CanControl", true);
    }
    return d;
}

bus::Reply MprisService::Handle(const bus::Call& call) {
    // The track counter is brought up to date first, as in Poll, so TrackId and Metadata in this
    // reply name the file that is open now.
    const MediaStatus s = m_host.Status();
    if (s.file != m_trackFile) {
        m_trackFile = s.file;
        ++m_track;
    }
    const std::string& m = call.member;
    // Both argument helpers give null for a missing argument or one of the wrong type, so the
    // branches below answer InvalidArgs instead of reading past the arguments.
    auto stringArg = [&](std::size_t i) -> const std::string* {
        return i < call.args.size() && IsString(call.args[i])
                   ? &std::get<std::string>(call.args[i].v)
                   : nullptr;
    };
    auto intArg = [&](std::size_t i) -> const std::int64_t* {
        return i < call.args.size() ? std::get_if<std::int64_t>(&call.args[i].v) : nullptr;
    };

    // A call without an interface name is matched by its method name alone, here and for the MPRIS
    // methods below.
    if (call.interface == kIntrospectable || (call.interface.empty() && m == "Introspect"))
        return bus::Reply{{bus::Value(kIntrospection)}, {}, {}};

    if (call.interface == kPropertiesInterface) {
        const std::string* iface = stringArg(0);
        if (!iface)
            return bus::Reply::Error(kInvalidArgs, "an interface name is needed");
        if (m == "GetAll")
            return bus::Reply{{bus::Value(AllProperties(*iface, s))}, {}, {}};
        const std::string* name = stringArg(1);
        if (!name)
            return bus::Reply::Error(kInvalidArgs, "a property name is needed");
        // Get and Set both look the name up in the full dictionary of the interface, so a property
        // is known exactly when GetAll would list it.
        const bus::Dict all = AllProperties(*iface, s);
        if (m == "Get") {
            if (const bus::Value* v = bus::Find(all, *name))
                return bus::Reply{{*v}, {}, {}};
            return bus::Reply::Error(kUnknownProperty, "no property " + *iface + "." + *name);
        }
        if (m == "Set") {
            // A double or an integer is accepted, clamped to 0..1 and rounded to the host's
            // percent: 0.734 gives 73.4 + 0.5, stored as 73, and 1.5 gives 100.
            if (*iface == kMprisPlayer && *name == "Volume" && call.args.size() > 2) {
                const bus::Value& v = call.args[2];
                double volume = 0;
                if (const double* d = std::get_if<double>(&v.v))
                    volume = *d;
                else if (const std::int64_t* i = std::get_if<std::int64_t>(&v.v))
                    volume = static_cast<double>(*i);
                else
                    return bus::Reply::Error(kInvalidArgs, "Volume is a number");
                // Not a number, or out of range: the nearest end.
                if (!(volume >= 0))
                    volume = 0;
                m_host.SetVolume(static_cast<int>(std::min(volume, 1.0) * 100.0 + 0.5));
                return {};
            }
            // A known property other than Volume is refused as read-only; any other name is
            // unknown.
            if (bus::Find(all, *name))
                return bus::Reply::Error(kReadOnly, *name + " cannot be changed");
            return bus::Reply::Error(kUnknownProperty, "no property " + *iface + "." + *name);
        }
        return bus::Reply::Error(kUnknownMethod, "no method " + m);
    }

    const bool root = call.interface == kMprisRoot;
    const bool player = call.interface == kMprisPlayer;
    // Raise succeeds without doing anything, in line with CanRaise being false; Quit posts the
    // exit command instead of quitting here.
    if (root || (call.interface.empty() && (m == "Raise" || m == "Quit"))) {
        if (m == "Quit") {
            m_host.PostPlayerCommand(kCmdExit);
            return {};
        }
        if (m == "Raise")
            return {};
    }
    if (player || call.interface.empty()) {
        using P = MediaStatus::Playback;
        if (m == "PlayPause") {
            m_host.PostPlayerCommand(kCmdPlayPause);
            return {};
        }
        // Only a toggle command exists, so Play and Pause post it only when the current state
        // differs, and a repeated Play or Pause has no further effect.
        if (m == "Play") {
            if (s.playback != P::kPlaying)
                m_host.PostPlayerCommand(kCmdPlayPause);
            return {};
        }
        if (m == "Pause") {
            if (s.playback == P::kPlaying)
                m_host.PostPlayerCommand(kCmdPlayPause);
            return {};
        }
        if (m == "Stop") {
            if (s.playback != P::kStopped)
                m_host.PostPlayerCommand(kCmdStopPlayback);
            return {};
        }
        if (m == "Next") {
            m_host.PostPlayerCommand(kCmdNextEntry);
            return {};
        }
        if (m == "Previous") {
            m_host.PostPlayerCommand(kCmdPreviousEntry);
            return {};
        }
        // The offset is relative: at position 50,000,000 units (5 s), an offset of 2,000,000
        // microseconds gives a target of 70,000,000. With a duration of 60,000,000 that moves to
        // the next entry instead, and a target before zero seeks to the start.
        if (m == "Seek") {
            const std::int64_t* offset = intArg(0);
            if (!offset)
                return bus::Reply::Error(kInvalidArgs, "Seek takes an offset in microseconds");
            if (s.file.empty() || !s.canSeek)
                return {};
            // Saturating: an offset near the ends of the range must not wrap.
            const std::int64_t limit = INT64_MAX / kUnitsPerMicrosecond / 2;
            // The limit times ten is half the int64 range, so the product fits and half the range
            // is left for adding the position.
            const std::int64_t delta = std::clamp(*offset, -limit, limit) * kUnitsPerMicrosecond;
            const std::int64_t target = s.position + delta;
            if (s.duration > 0 && target >= s.duration) {
                // Past the end is the next track, as the interface says.
                m_host.PostPlayerCommand(kCmdNextEntry);
                return {};
            }
            m_host.SeekTo(std::max<std::int64_t>(target, 0));
            // m_seeked makes the next Poll announce, and send Seeked with the new position, even
            // when nothing else changed.
            m_seeked = true;
            return {};
        }
        if (m == "SetPosition") {
            const bus::ObjectPath* track =
                call.args.empty() ? nullptr : std::get_if<bus::ObjectPath>(&call.args[0].v);
            const std::int64_t* position = intArg(1);
            if (!track || !position)
                return bus::Reply::Error(kInvalidArgs,
                                         "SetPosition takes a track id and microseconds");
            // A stale track id (the file changed meanwhile) or a position
            // outside the file is ignored, as the interface asks.
            if (s.file.empty() || !s.canSeek || track->path != TrackId() || *position < 0)
                return {};
            // A position whose conversion to 100 ns units would overflow is ignored, like one past
            // the end.
            if (*position > INT64_MAX / kUnitsPerMicrosecond)
                return {};
            // Unlike Seek, a target exactly at the duration is still accepted; only a target
            // beyond it is ignored.
            const std::int64_t target = *position * kUnitsPerMicrosecond;
            if (s.duration > 0 && target > s.duration)
                return {};
            m_host.SeekTo(target);
            m_seeked = true;
            return {};
        }
        if (m == "OpenUri")
            return bus::Reply::Error("org.mpris.MediaPlayer2.Player.Error.NotSupported",
                                     "opening addresses from the bus is not offered");
    }
    return bus::Reply::Error(kUnknownMethod, "no method " + call.interface + "." + m);
}

// Only player properties whose values differ from m_published are sent, in one PropertiesChanged
// signal with no invalidated names. Position never appears, and a change of file or duration sends
// the whole Metadata. m_published is replaced last, so the next call compares with what was just
// announced.
void MprisService::Announce(const MediaStatus& now) {
    bus::Dict changed;
    const MediaStatus& was = m_published;
    if (now.playback != was.playback)
        changed.emplace_back("PlaybackStatus", PlaybackText(now.playback));
    if (now.file != was.file || now.duration != was.duration)
        changed.emplace_back("Metadata", Metadata(now));
    if (now.volume != was.volume)
        changed.emplace_back("Volume", now.volume / 100.0);
    if (now.canSeek != was.canSeek)
        changed.emplace_back("CanSeek", now.canSeek);
    if (now.hasNext != was.hasNext)
        changed.emplace_back("CanGoNext", now.hasNext);
    if (now.hasPrevious != was.hasPrevious)
        changed.emplace_back("CanGoPrevious", now.hasPrevious);
    if (!changed.empty()) {
        m_bus->EmitSignal(kMprisPath, kPropertiesInterface, "PropertiesChanged",
                          {bus::Value(kMprisPlayer), bus::Value(std::move(changed)),
                           bus::Value(bus::StringList{})});
    }
    // Seeked reports the position from the status that Poll just read, converted to microseconds.
    if (m_seeked) {
        m_seeked = false;
        m_bus->EmitSignal(kMprisPath, kMprisPlayer, "Seeked",
                          {bus::Value(now.position / kUnitsPerMicrosecond)});
    }
    m_published = now;
}

// Once the bus is lost, m_lost is never reset, so every later call returns at once. Otherwise
// pending bus traffic is dispatched before the status is read.
void MprisService::Poll() {
    if (m_lost)
        return;
    if (!m_bus->Dispatch()) {
        // The bus went away (the session ends): the player plays on.
        m_lost = true;
        std::fprintf(stderr, "morvent: the session bus went away; remote control ends\n");
        return;
    }
    MediaStatus now = m_host.Status();
    // The same update as in Handle, so the track id in an announced Metadata matches what Handle
    // reports.
    if (now.file != m_trackFile) {
        m_trackFile = now.file;
        ++m_track;
    }
    // The position moves all the time; listeners read it when they want it.
    MediaStatus compare = now;
    // The comparison copy takes the published position, so a status that differs only in position
    // compares equal and triggers nothing unless a seek set m_seeked.
    compare.position = m_published.position;
    if (!(compare == m_published) || m_seeked)
        Announce(now);
}

}  // namespace morvent
