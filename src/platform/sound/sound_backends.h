#pragma once
// The output backends behind SoundRing, in the order they are tried. Each
// opens a device that pulls PCM from SoundRing::Render on its own thread.
//
// Threads: the open functions and every SoundDevice method are called by
// SoundRing under its control lock; the device thread only calls Render.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/sound_ring.h"

namespace morvent {

class SoundDevice {
public:
    // Closing: once the destructor returns, Render is never called again.
    virtual ~SoundDevice() = default;
    // Stops or resumes pulling from the ring. Once Pause(true) returns, no
    // Render call is in progress.
    virtual void Pause(bool pause) = 0;
    // Frames that the device holds between the ring and the listener.
    virtual std::uint32_t BufferFrames() const = 0;
    virtual std::string Driver() const = 0;
};

enum class SoundOpenOutcome {
    Opened,
    Unavailable,  // no device here; the next backend may try
    Refused,      // a device exists but does not play this format; stop trying
};

struct SoundDeviceRequest {
    SoundFormat format;
    std::uint32_t bufferFrames = 0;  // wished device buffer, a power of two
    SoundRing* ring = nullptr;
};

using SoundOpenFn = std::unique_ptr<SoundDevice> (*)(const SoundDeviceRequest& request,
                                                     SoundOpenOutcome* outcome, std::string* why);

struct SoundBackend {
    const char* name;
    SoundOpenFn open;
};

// The table: "sdl", "null", then "manual" (no device: the caller drives
// Render), which is only used when named.
const SoundBackend* SoundBackends(std::size_t* count);

// Whether the system's sound device plays that many channels of 16-bit
// sound at 44100 Hz (the multichannel probe before any output is open).
bool DeviceTakesChannels(int channels);

}  // namespace morvent
