// morvent-probe decode: builds the media back end for a file the way the
// player does, runs it untimed into the two sample queues and drains them
// from two threads, so that decoded pictures and sound can be compared with
// what FFmpeg gives for the same file, and the pipeline's speed measured.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "input/md5.h"
#include "pipeline/media_back_end.h"
#include "core/sample_queue.h"
#include "probe/probe.h"
#include "skin/language_table.h"
#include "core/frame_layout.h"

namespace morvent::probe {
namespace {

// Queue sizes: enough slots that the decoder seldom waits on the drain,
// since a full video queue makes the sink poll in 100 ms steps. The video
// queue takes up to kVideoQueueBytes, within the slot bounds.
constexpr std::size_t kVideoQueueBytes = 64u << 20;
// Builds the player's media back end for one file, copies the sink's picture layout and audio
// format, sizes two sample queues from them, then starts the back end and drains video and audio
// on two threads. Each drain stops when its queue reports end of stream, or when it has been quiet
// past the stall limit. Each drain hashes the visible part of every block, keeps per-block digest
// lines under --framemd5, and counts blocks and bytes into its own DrainResult. Wall and user CPU
// time are taken around the run, and the back end is stopped only after both threads have joined.
// Results are printed from the main thread once both drains are done.
constexpr std::size_t kMinVideoSlots = 8;
constexpr std::size_t kMaxVideoSlots = 64;
constexpr std::size_t kAudioSlots = 64;
// A drain that sees no new block for this long gives up, so that a graph that
// stops delivering without an end-of-stream mark cannot hang the tool.
constexpr auto kStallLimit = std::chrono::seconds(30);

// One drain's output: its per-block lines, its block and byte counts, the running digest's hex
// text, and whether it gave up. Only its own thread writes it, and the main thread reads it after
// join.
struct DrainResult {
    std::vector<std::string> lines;
    std::int64_t blocks = 0;
    std::uint64_t bytes = 0;
    std::string md5;
    bool stalled = false;
};

using Clock = std::chrono::steady_clock;

// Takes blocks until the end-of-stream mark; hash is called on every data block.
template <typename OnBlock>
void Drain(SampleQueue& queue, DrainResult& result, OnBlock onBlock) {
    auto lastProgress = Clock::now();
    for (;;) {
        BlockDescriptor d;
        const std::uint8_t* slot = queue.Front(&d);
        // An empty queue and an end-of-stream block at the front are handled the same way: the
        // drain waits in 1 ms sleeps. It leaves only when the queue reports end of stream with
        // nothing held, or when no block has been popped for kStallLimit.
        if (!slot || d.kind == kBlockEndOfStream) {
            if (queue.EndOfStream() && queue.Held() == 0)
                return;
            if (Clock::now() - lastProgress > kStallLimit) {
                result.stalled = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Blocks of any other kind are popped without hashing, and every pop, hashed or not,
        // restarts the stall clock.
        if (d.kind == kBlockData)
            onBlock(slot, d.start);
        queue.Pop();
        lastProgress = Clock::now();
    }
}

// User CPU time of the whole process in seconds, so it includes the back end's threads as well as
// both drains; e.g. 3 s and 250000 µs give 3.25.
double UserSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// Puts " <- " between names, e.g. {"a","b","c"} gives "a <- b <- c".
std::string Join(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " <- ") + n;
    return s;
}

int RunDecode(const std::vector<std::string>& args) {
    std::string path;
    int audioStream = 0;
    bool frameMd5 = false, bench = false;
    // Exit code 2 marks a usage error and 1 a failure to build or run. Only one positional
    // argument is taken; a second one, an unknown flag, or --audio-stream with nothing after it
    // ends the parse. A stream number that is not numeric reads as 0.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--framemd5") {
            frameMd5 = true;
        } else if (args[i] == "--bench") {
            bench = true;
        } else if (args[i] == "--audio-stream" && i + 1 < args.size()) {
            audioStream = std::atoi(args[++i].c_str());
        } else if (path.empty() && args[i].rfind("--", 0) != 0) {
            path = args[i];
        } else {
            std::fprintf(stderr, "decode: unexpected argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "decode: no file given\n");
        return 2;
    }
    LoadLanguages(0);

    MediaBackEnd backEnd;
    MediaFailures failures;
    BackEndOptions options;
    options.audioStream = audioStream;
    if (!backEnd.Build(path, "", failures, options)) {
        const std::string errorText = FailureText(failures);
        std::fprintf(stderr, "%s",
                     errorText.empty() ? "cannot build the graph\n" : errorText.c_str());
        return 1;
    }
    std::fprintf(stderr, "source: %s %s\n", backEnd.SourceName().c_str(),
                 backEnd.ContainerText().c_str());
    std::fprintf(stderr, "video: %s\n", Join(backEnd.ChainNames(true)).c_str());
    if (backEnd.HasAudio())
        std::fprintf(stderr, "audio: %s\n", Join(backEnd.ChainNames(false)).c_str());

    std::shared_ptr<SinkLink> link = backEnd.Link();
    FrameLayout layout;
    std::uint32_t top = 0;
    std::int32_t width = 0, height = 0;
    SinkAudioFormat audio;
    {
        // All five values are copied under the link's lock so that they come from one consistent
        // state of the sink.
        std::lock_guard lock(link->lock);
        layout = link->layout;
        top = link->pictureTop;
        width = link->video.width;
        height = link->video.height;
        audio = link->audio;
    }
    const VideoProperties video = backEnd.Video();
    // The visible picture must fit in the layout: e.g. a layout 1088 rows high holds a 1080-row
    // picture at top 8 (8 + 1080 = 1088) but not at top 9.
    if (!LayoutIsValid(layout) || width <= 0 || height <= 0 ||
        static_cast<std::uint32_t>(width) > layout.width ||
        top + static_cast<std::uint32_t>(height) > layout.height) {
        std::fprintf(stderr, "decode: the sink reports no usable picture layout\n");
        return 1;
    }
    // Fallback block duration, used when the video properties give no positive frame-rate
    // denominator.
    const std::int64_t frameTime = video.frameRateDen > 0 ? video.frameRateDen : 400000;
    SampleQueue videoQueue, audioQueue;
    // As many whole frames as fit in kVideoQueueBytes, then clamped: a 3 MiB frame gives 21 slots,
    // a 16 MiB frame gives 4, raised to 8, and a 100 KiB frame gives 655, cut to 64.
    const std::size_t videoSlots = std::clamp<std::size_t>(kVideoQueueBytes / layout.frameBytes,
                                                           kMinVideoSlots, kMaxVideoSlots);
    if (!videoQueue.Init(layout.frameBytes, videoSlots, videoSlots / 2, frameTime)) {
        std::fprintf(stderr, "decode: cannot allocate the video queue\n");
        return 1;
    }
    // Audio is drained only when the back end has it and the sink gave a usable block size and
    // rate; otherwise Start gets no audio queue.
    const bool withAudio = backEnd.HasAudio() && audio.blockBytes > 0 && audio.rate > 0;
    // Block duration in the ten-million-per-second units used for times: 1024 samples at 48000 Hz
    // give 10240000000 / 48000 = 213333.
    if (withAudio && !audioQueue.Init(audio.blockBytes, kAudioSlots, kAudioSlots / 2,
                                      static_cast<std::int64_t>(audio.samplesPerBlock) *
                                          10'000'000 / audio.rate)) {
        std::fprintf(stderr, "decode: cannot allocate the audio queue\n");
        return 1;
    }

    // A benchmark measures the pipeline, not MD5.
    const bool digests = frameMd5 || !bench;
    DrainResult videoResult, audioResult;
    // Timing starts before Start, so graph start-up counts toward both totals.
    const double userBefore = UserSeconds();
    const auto wallBefore = Clock::now();
    std::int64_t position = 0;
    if (!backEnd.Start(&videoQueue, withAudio ? &audioQueue : nullptr, position)) {
        std::fprintf(stderr, "decode: the graph does not run\n");
        return 1;
    }

    // Both lambdas capture locals by reference, so both threads must be joined before any result
    // is read or the queues go out of scope.
    std::thread videoThread([&] {
        Md5 total;
        // Chroma sides round up: a 721×481 picture has 361×241 chroma planes.
        const std::uint32_t cw = (static_cast<std::uint32_t>(width) + 1) / 2;
        const std::uint32_t ch = (static_cast<std::uint32_t>(height) + 1) / 2;
        Drain(videoQueue, videoResult, [&](const std::uint8_t* slot, std::int64_t time) {
            const ConstPlanes planes = PlanesOf(slot, layout);
            Md5 frame;
            auto plane = [&](const std::uint8_t* base, std::size_t pitch, std::uint32_t w,
                             std::uint32_t h, std::uint32_t firstRow) {
                if (!digests)
                    return;
                // Only the visible width of each row is hashed, skipping pitch padding. Rows start
                // firstRow down: top for luma and top / 2 for chroma. With --bench alone nothing
                // is hashed.
                for (std::uint32_t r = 0; r < h; ++r) {
                    const std::uint8_t* row = base + (firstRow + r) * pitch;
                    total.Update(row, w);
                    if (frameMd5)
                        frame.Update(row, w);
                }
            };
            // Y, then U (Cb), then V (Cr): the order of a yuv420p picture.
            plane(planes.y, planes.yPitch, static_cast<std::uint32_t>(width),
                  static_cast<std::uint32_t>(height), top);
            plane(planes.u, planes.chromaPitch, cw, ch, top / 2);
            plane(planes.v, planes.chromaPitch, cw, ch, top / 2);
            ++videoResult.blocks;
            // Visible bytes per frame: 720×480 gives 345600 + 2 × 360 × 240 = 518400.
            videoResult.bytes += static_cast<std::uint64_t>(width) * height + 2ull * cw * ch;
            if (frameMd5)
                videoResult.lines.push_back("v " + std::to_string(time) + " " + frame.HexDigest());
        });
        videoResult.md5 = total.HexDigest();
    });
    std::thread audioThread([&] {
        if (!withAudio)
            return;
        Md5 total;
        Drain(audioQueue, audioResult, [&](const std::uint8_t* slot, std::int64_t time) {
            if (digests)
                total.Update(slot, audio.blockBytes);
            ++audioResult.blocks;
            audioResult.bytes += audio.blockBytes;
            if (frameMd5)
                audioResult.lines.push_back("a " + std::to_string(time) + " " +
                                            Md5Hex(slot, audio.blockBytes));
        });
        audioResult.md5 = total.HexDigest();
    });
    videoThread.join();
    audioThread.join();
    // Both times are read before Stop and Close, so teardown is left out of the benchmark.
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double user = UserSeconds() - userBefore;
    backEnd.Stop();
    backEnd.Close();

    // All video lines come before all audio lines; they are not interleaved by time.
    for (const auto& line : videoResult.lines) std::printf("%s\n", line.c_str());
    for (const auto& line : audioResult.lines) std::printf("%s\n", line.c_str());
    if (frameMd5 || !bench) {
        std::printf("total video %lld %s\n", static_cast<long long>(videoResult.blocks),
                    videoResult.md5.c_str());
        // Without audio the line shows 0 bytes and the digest of no input.
        std::printf("total audio %llu %s\n", static_cast<unsigned long long>(audioResult.bytes),
                    withAudio ? audioResult.md5.c_str() : Md5().HexDigest().c_str());
    }
    if (bench) {
        std::printf("frames %lld wall %.3f s fps %.1f user %.3f s\n",
                    static_cast<long long>(videoResult.blocks), wall,
                    wall > 0 ? static_cast<double>(videoResult.blocks) / wall : 0.0, user);
    }
    // Results are printed even for a stalled run; the stall only changes the exit code.
    if (videoResult.stalled || audioResult.stalled) {
        std::fprintf(stderr, "decode: no data for %lld s, gave up\n",
                     static_cast<long long>(kStallLimit.count()));
        return 1;
    }
    return 0;
}

// Registers the command at static initialisation; main finds it by name.
Registrar g_decode({"decode", "FILE [--audio-stream N] [--framemd5] [--bench]", RunDecode});

}  // namespace
}  // namespace morvent::probe
