#pragma once
// Seeking on output pins: time formats named by GUID, the positioning flags,
// and a base class that keeps the list of supported formats and the current
// one, so that every seeking object refuses a foreign format the same way.
//
// Threads: seeking calls come from the user-interface thread (or the playback
// thread that owns the graph); SeekingBase guards its time format with m_lock,
// so that a delivery thread may ask for it while a seek is set up.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/media/media_type.h"
#include "platform/media/status.h"

namespace morvent::media {

inline constexpr Guid kTimeFormatNone = {};
inline constexpr Guid kTimeFormatFrame = {
    0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr Guid kTimeFormatByte = {
    0x7B785571, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr Guid kTimeFormatSample = {
    0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr Guid kTimeFormatField = {
    0x7B785573, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr Guid kTimeFormatMediaTime = {
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
// Our own format: the stream's sample size, for the back end's size queries.
inline constexpr Guid kTimeFormatMvtf = FourccGuid(MakeFourcc('M', 'V', 'T', 'F'));

// Positioning flags of SetPositions (one value of the low two bits plus modifiers).
enum SeekingFlags : std::uint32_t {
    kSeekNoPositioning = 0,
    kSeekAbsolutePositioning = 1,
    kSeekRelativePositioning = 2,
    kSeekIncrementalPositioning = 3,
    kSeekPositioningMask = 3,
    kSeekToKeyFrame = 4,
    kSeekReturnTime = 8,
};

class MediaSeeking {
public:
    virtual ~MediaSeeking() = default;

    // The supported formats, in order of preference.
    virtual std::vector<Guid> TimeFormats() const = 0;
    virtual bool IsFormatSupported(const Guid& format) const = 0;
    // InvalidArg for a format outside TimeFormats.
    virtual Status SetTimeFormat(const Guid& format) = 0;
    virtual Guid TimeFormat() const = 0;

    // Lengths and positions in the current time format.
    virtual Status GetDuration(std::int64_t& duration) = 0;
    virtual Status GetStopPosition(std::int64_t& stop) = 0;
    virtual Status GetCurrentPosition(std::int64_t& current) = 0;
    // Either pointer may be null (that position stays). With kSeekReturnTime
    // in a flag, the position reached is written back.
    virtual Status SetPositions(std::int64_t* current, std::uint32_t currentFlags,
                                std::int64_t* stop, std::uint32_t stopFlags) = 0;
};

// Keeps the format list and the current format; the first format is current
// at the start.
class SeekingBase : public MediaSeeking {
public:
    explicit SeekingBase(std::vector<Guid> formats) : m_formats(std::move(formats)) {
        if (!m_formats.empty())
            m_format = m_formats.front();
    }
    std::vector<Guid> TimeFormats() const override { return m_formats; }
    bool IsFormatSupported(const Guid& format) const override {
        for (const Guid& g : m_formats)
            if (g == format)
                return true;
        return false;
    }
    Status SetTimeFormat(const Guid& format) override {
        if (!IsFormatSupported(format))
            return Status::InvalidArg;
        std::lock_guard lock(m_lock);
        m_format = format;
        return Status::Ok;
    }
    Guid TimeFormat() const override {
        std::lock_guard lock(m_lock);
        return m_format;
    }

private:
    const std::vector<Guid> m_formats;  // fixed at construction
    mutable std::mutex m_lock;
    Guid m_format;  // guarded by m_lock
};

}  // namespace morvent::media
