/*
 * Implements the three entries of the backend table that SoundRing::Open walks: an SDL2 device
 * whose audio callback pulls bytes from the ring, a thread that pulls one buffer per buffer-length
 * of time, and a device that pulls nothing. Every open function writes an outcome before
 * returning, and only Opened comes with a device. Refused is reported only for a wrong channel
 * count, which tells SoundRing to stop trying further backends. Each SDL open or probe pairs its
 * SDL_InitSubSystem with a SDL_QuitSubSystem, either on failure or when the device is destroyed.
 */
#include "platform/sound/sound_backends.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace morvent {
namespace {

// ---- sdl: an SDL2 audio device in callback mode ----

void SDLCALL SdlCallback(void* user, Uint8* stream, int len) {
    // The userdata is the ring from the request; Render is only called for a positive byte count.
    if (len > 0)
        static_cast<SoundRing*>(user)->Render(stream, static_cast<std::size_t>(len));
}

// Owns one open SDL device id together with the audio-subsystem init taken for it in OpenSdl;
// destroying it releases both.
class SdlDevice final : public SoundDevice {
public:
    SdlDevice(SDL_AudioDeviceID id, std::uint32_t frames, std::string driver)
        : m_id(id), m_frames(frames), m_driver(std::move(driver)) {}
    ~SdlDevice() override {
        // Waits for SDL's audio thread, so no callback outlives the device.
        SDL_CloseAudioDevice(m_id);
        // Balances the SDL_InitSubSystem that OpenSdl made for this device.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void Pause(bool pause) override { SDL_PauseAudioDevice(m_id, pause ? 1 : 0); }
    std::uint32_t BufferFrames() const override { return m_frames; }
    std::string Driver() const override { return m_driver; }

private:
    SDL_AudioDeviceID m_id;
    std::uint32_t m_frames;
    std::string m_driver;
};

// The outcome is set to Unavailable first, so every early return reports it unless it is changed
// on the way.
std::unique_ptr<SoundDevice> OpenSdl(const SoundDeviceRequest& request, SoundOpenOutcome* outcome,
                                     std::string* why) {
    *outcome = SoundOpenOutcome::Unavailable;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        *why = std::string("no SDL audio driver (") + SDL_GetError() + ")";
        return nullptr;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = static_cast<int>(request.format.sampleRate);
    // Eight-bit output uses SDL's unsigned format, which matches the 0x80 silence the ring is
    // filled with.
    want.format = request.format.sixteenBit ? AUDIO_S16SYS : AUDIO_U8;
    want.channels = static_cast<Uint8>(request.format.channels);
    // WishedBufferFrames never returns more than 8192, so the cast to Uint16 keeps the value.
    want.samples = static_cast<Uint16>(request.bufferFrames);
    want.callback = SdlCallback;
    want.userdata = request.ring;
    // SDL converts rate and sample format itself; a different channel count
    // is taken only to find out that the device refuses ours.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(
        nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (id == 0) {
        *why = std::string("the ") + (driver ? driver : "SDL") +
               " sound device cannot be opened (" + SDL_GetError() + ")";
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    // The device is closed again rather than kept with another channel count, and Refused keeps
    // the null backend from standing in.
    if (have.channels != want.channels) {
        *why = std::string("the ") + (driver ? driver : "SDL") + " sound device plays " +
               std::to_string(have.channels) + " channels, not " +
               std::to_string(request.format.channels);
        *outcome = SoundOpenOutcome::Refused;
        SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    *outcome = SoundOpenOutcome::Opened;
    // have.samples is the buffer SDL actually chose, and zero falls back to the wish. At 48000 Hz
    // the wish is 1024 frames; if SDL picks 2048, the ring subtracts 2048 from consumed frames
    // when it estimates the play position.
    const std::uint32_t frames = have.samples ? have.samples : request.bufferFrames;
    // A null driver name is reported as "sdl".
    return std::make_unique<SdlDevice>(id, frames, driver ? driver : "sdl");
}

// ---- null: no device, the ring is consumed at real-time pace ----

class NullDevice final : public SoundDevice {
public:
    // The period is the time one buffer lasts: 1024 frames at 48000 Hz give 21333333 ns. The
    // buffer holds whole frames, so each Render consumes exactly bufferFrames frames.
    explicit NullDevice(const SoundDeviceRequest& request)
        : m_ring(request.ring),
          m_frames(request.bufferFrames),
          m_buffer(static_cast<std::size_t>(request.bufferFrames) * request.format.BlockAlign()),
          m_period(std::chrono::nanoseconds(std::int64_t{request.bufferFrames} * 1'000'000'000 /
                                            request.format.sampleRate)) {
        // m_paused starts true, so the thread renders nothing until the first Pause(false).
        m_thread = std::thread([this] { Run(); });
    }
    // m_quit is set under the lock before notifying, so the thread sees it whether it is waiting
    // on pause, waiting for a deadline, or about to test the loop. The join means no Render runs
    // after the destructor returns.
    ~NullDevice() override {
        {
            std::lock_guard g(m_lock);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // The wait on m_rendering releases the lock, so the thread can finish its current Render and
    // signal.
    void Pause(bool pause) override {
        std::unique_lock l(m_lock);
        m_paused = pause;
        m_cv.notify_all();
        // The same promise as SDL's: no Render in progress once paused.
        if (pause)
            m_cv.wait(l, [this] { return !m_rendering; });
    }
    std::uint32_t BufferFrames() const override { return m_frames; }
    std::string Driver() const override { return "null"; }

private:
    // m_lock is held except around Render, so flag changes take effect only between buffers.
    void Run() {
        using Clock = std::chrono::steady_clock;
        std::unique_lock l(m_lock);
        Clock::time_point next = Clock::now();
        while (!m_quit) {
            if (m_paused) {
                m_cv.wait(l, [this] { return m_quit || !m_paused; });
                // The deadline restarts from now after a pause, so a resume does not bring a burst
                // of catch-up buffers.
                next = Clock::now();
                continue;
            }
            m_rendering = true;
            l.unlock();
            m_ring->Render(m_buffer.data(), m_buffer.size());
            l.lock();
            m_rendering = false;
            m_cv.notify_all();
            // Absolute deadlines, so the pace does not drift with render time.
            next += m_period;
            // The wait ends early on quit or pause. If rendering fell behind, next is already past
            // and buffers follow back to back until the pace is caught up.
            m_cv.wait_until(l, next, [this] { return m_quit || m_paused; });
        }
    }

    SoundRing* m_ring;
    std::uint32_t m_frames;
    std::vector<std::uint8_t> m_buffer;  // device thread only
    std::chrono::nanoseconds m_period;
    std::mutex m_lock;  // guards the three flags
    std::condition_variable m_cv;
    bool m_paused = true;
    bool m_quit = false;
    bool m_rendering = false;
    std::thread m_thread;
};

// Never fails, and leaves the reason string untouched.
std::unique_ptr<SoundDevice> OpenNull(const SoundDeviceRequest& request, SoundOpenOutcome* outcome,
                                      std::string*) {
    *outcome = SoundOpenOutcome::Opened;
    return std::make_unique<NullDevice>(request);
}

// ---- manual: no device and no thread; whoever opened the ring calls Render
// itself. Lets tests drive the ring frame by frame. ----

// It holds nothing beyond the ring, so the play position is exactly what
// was rendered.
class ManualDevice final : public SoundDevice {
public:
    // There is nothing to stop, because Render runs only when the owner calls it.
    void Pause(bool) override {}
    // With zero frames held, the ring's position estimate subtracts nothing from the consumed
    // frames.
    std::uint32_t BufferFrames() const override { return 0; }
    std::string Driver() const override { return "manual"; }
};

std::unique_ptr<SoundDevice> OpenManual(const SoundDeviceRequest&, SoundOpenOutcome* outcome,
                                        std::string*) {
    *outcome = SoundOpenOutcome::Opened;
    return std::make_unique<ManualDevice>();
}

// The entry order is the try order in SoundRing::Open, which skips "manual" unless it is named.
constexpr SoundBackend kBackends[] = {
    {"sdl", OpenSdl},
    {"null", OpenNull},
    {"manual", OpenManual},
};

}  // namespace

const SoundBackend* SoundBackends(std::size_t* count) {
    *count = sizeof(kBackends) / sizeof(kBackends[0]);
    return kBackends;
}

// Returns false when the subsystem cannot start, when the device does not open, or when it reports
// another channel count. The subsystem is quit on every path after a successful init.
bool DeviceTakesChannels(int channels) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 4096;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    const bool ok = dev != 0 && have.channels == channels;
    if (dev)
        SDL_CloseAudioDevice(dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return ok;
}

}  // namespace morvent
