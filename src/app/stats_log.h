#pragma once
// The diagnostic statistics of "--stats=PATH": one line per shown frame and
// a closing summary, for problem reports and the playback tests.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace morvent {

// The per-frame lines and the closing summary of "--stats=PATH":
//   frame <ms since the first frame> <frame time ms> <audible audio ms> <A-V ms>
//   summary frames=<n> dropped=<n> av_mean_ms=<mean |A-V|>
//           av_max_ms=<max |A-V| after the first second> wall_s=<first frame to end>
//           renderer=<what draws> presenter=<presenter mode>
// (blanks inside the renderer and presenter names become underscores).
// Without sound the audible time is the session clock's position. A run
// shorter than the settling second reports its maximum over every frame, so
// that a short run that went off by seconds does not read 0.
//
// Threads: Frame on the playback thread; the rest on the user-interface
// thread. m_lock guards everything.
class StatsLog {
public:
    // False when the file cannot be created.
    bool Open(const std::string& path);
    bool IsOpen() const;
    void Frame(double frameMs, double audioMs);
    // Frames the finished file dropped; added to the total.
    void AddDropped(std::uint32_t dropped);
    // What draws the video, as of the last presenter setup.
    void SetVideo(const std::string& renderer, const std::string& presenter);
    // Marks the end of playback (the last file ended or the session closed).
    void MarkEnd();
    // Writes the summary once and closes the file.
    void Finish();

private:
    mutable std::mutex m_lock;
    std::FILE* m_file = nullptr;
    bool m_started = false;
    bool m_ended = false;
    std::int64_t m_firstUs = 0;
    std::int64_t m_endUs = 0;
    std::uint64_t m_frames = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_avCount = 0;
    double m_avSum = 0;
    double m_avMax = 0;     // after the settling second
    double m_avMaxAll = 0;  // every frame
    std::string m_renderer = "none";
    std::string m_presenter = "none";
};

}  // namespace morvent
