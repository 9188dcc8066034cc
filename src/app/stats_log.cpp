/*
 * Writes the --stats log. Open creates the file, Frame appends one line per shown frame and
 * accumulates the A-V figures, and AddDropped, SetVideo and MarkEnd update the summary's inputs.
 * Finish then writes the summary and closes the file. Every method takes m_lock. Frame and Finish
 * do nothing without an open file.
 */
#include "app/stats_log.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvent {

namespace {

std::int64_t NowUs() {
    // A steady clock is used, so changes to the wall clock cannot make the run's duration jump or
    // go negative.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sync is judged once playback has settled: the first second may carry the
// start-up of the sound device.
constexpr double kSettleMs = 1000.0;

// One word for a key=value pair.
std::string Word(const std::string& text) {
    std::string out = text.empty() ? "none" : text;
    // Blanks become underscores so that the summary's key=value pairs still split on spaces. An
    // empty name becomes "none".
    std::replace(out.begin(), out.end(), ' ', '_');
    return out;
}

}  // namespace

bool StatsLog::Open(const std::string& path) {
    std::lock_guard lock(m_lock);
    // The "w" mode truncates an existing file.
    m_file = std::fopen(path.c_str(), "w");
    return m_file != nullptr;
}

bool StatsLog::IsOpen() const {
    std::lock_guard lock(m_lock);
    return m_file != nullptr;
}

void StatsLog::Frame(double frameMs, double audioMs) {
    std::lock_guard lock(m_lock);
    if (!m_file)
        return;
    const std::int64_t now = NowUs();
    // The first frame fixes the time origin for every frame line and for wall_s.
    if (!m_started) {
        m_started = true;
        m_firstUs = now;
    }
    // A frame after an end (the next playlist entry) reopens the run.
    m_ended = false;
    const double sinceFirst = static_cast<double>(now - m_firstUs) / 1000.0;
    // Positive when the audible audio is ahead of the frame: a frame at 1000.0 with audio at
    // 1040.0 logs 40.0.
    const double av = audioMs - frameMs;
    ++m_frames;
    m_avSum += std::fabs(av);
    ++m_avCount;
    m_avMaxAll = std::max(m_avMaxAll, std::fabs(av));
    // Frames within the first second still count toward the mean and m_avMaxAll, but not toward
    // m_avMax.
    if (sinceFirst >= kSettleMs)
        m_avMax = std::max(m_avMax, std::fabs(av));
    std::fprintf(m_file, "frame %.1f %.1f %.1f %.1f\n", sinceFirst, frameMs, audioMs, av);
}

void StatsLog::AddDropped(std::uint32_t dropped) {
    std::lock_guard lock(m_lock);
    m_dropped += dropped;
}

void StatsLog::SetVideo(const std::string& renderer, const std::string& presenter) {
    std::lock_guard lock(m_lock);
    m_renderer = Word(renderer);
    m_presenter = Word(presenter);
}

void StatsLog::MarkEnd() {
    std::lock_guard lock(m_lock);
    // Only the first MarkEnd after a frame records the time; later calls keep it until Frame
    // reopens the run.
    if (m_started && !m_ended) {
        m_ended = true;
        m_endUs = NowUs();
    }
}

void StatsLog::Finish() {
    std::lock_guard lock(m_lock);
    if (!m_file)
        return;
    // Without a MarkEnd, the run ends at the moment of Finish.
    const std::int64_t end = m_ended ? m_endUs : NowUs();
    const double wall = m_started ? static_cast<double>(end - m_firstUs) / 1e6 : 0.0;
    const double mean = m_avCount ? m_avSum / static_cast<double>(m_avCount) : 0.0;
    // A run of 0.4 s reports the maximum over every frame; a run of 1.0 s or more reports the
    // settled maximum.
    const double max = wall * 1000.0 >= kSettleMs ? m_avMax : m_avMaxAll;
    std::fprintf(m_file,
                 "summary frames=%llu dropped=%llu av_mean_ms=%.2f av_max_ms=%.2f wall_s=%.3f "
                 "renderer=%s presenter=%s\n",
                 static_cast<unsigned long long>(m_frames),
                 static_cast<unsigned long long>(m_dropped), mean, max, wall, m_renderer.c_str(),
                 m_presenter.c_str());
    std::fclose(m_file);
    m_file = nullptr;
}

}  // namespace morvent
