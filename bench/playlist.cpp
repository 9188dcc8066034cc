// Playlist and file record benchmarks. The preload figure times what the
// user waits for after adding a folder: information and thumbnails for 100
// short AVI files, with the player's gatherer and, for comparison, a bare
// FFmpeg one (open, read the header, decode the first picture, scale it to
// 64 x 48).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "pipeline/information_gatherer.h"
#include "store/file_record.h"
#include "store/playlist.h"

namespace {

namespace fs = std::filesystem;
using morvent::FileInformation;
using morvent::FileRecordStore;
using morvent::Playlist;
using morvent::TextString;
using morvent::Thumbnail;

// Gathers a file's information and thumbnail with FFmpeg alone, for comparison with the player's
// gatherer. It opens the file, picks the best video stream, fills in the information, then decodes
// packets until the first picture and scales it. It returns true only once a picture has been
// scaled.
class FfmpegGatherer : public morvent::InformationGatherer {
public:
    bool gather(const TextString& path, FileInformation* info, Thumbnail* thumbnail) override {
        AVFormatContext* fmt = nullptr;
        // fmt stays null when opening fails, so nothing else is allocated or freed on that path.
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
            return false;
        bool ok = false;
        AVCodecContext* dec = nullptr;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const AVCodec* codec = nullptr;
        // stays -1 when stream information cannot be found, which skips the decode block below and
        // leaves ok false.
        int stream = -1;
        if (avformat_find_stream_info(fmt, nullptr) >= 0)
            stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream >= 0 && (dec = avcodec_alloc_context3(codec)) &&
            avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) >= 0 &&
            avcodec_open2(dec, codec, nullptr) >= 0) {
            struct stat st;
            info->size = stat(path.c_str(), &st) == 0 ? st.st_size : 0;
            // FFmpeg gives the duration in microseconds; times 10 gives 100-ns units (a 1-second
            // clip: 1,000,000 becomes 10,000,000). A value that is not positive becomes 0.
            info->duration = fmt->duration > 0 ? fmt->duration * 10 : 0;  // us -> 100 ns
            // nb_frames is 0 when the container stores no frame count, so frameCount can be 0.
            info->frameCount = static_cast<std::int32_t>(fmt->streams[stream]->nb_frames);
            info->width = dec->width;
            info->height = dec->height;
            // Each packet is sent to the decoder until one frame comes out. Packets of other
            // streams, and packets after which the decoder has no frame yet, are dropped, and
            // reading continues. If Scale fails, ok stays false and the next frame is tried.
            while (!ok && av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == stream && avcodec_send_packet(dec, pkt) >= 0 &&
                    avcodec_receive_frame(dec, frame) >= 0) {
                    ok = Scale(frame, thumbnail);
                }
                av_packet_unref(pkt);
            }
        }
        // Every object is freed here on every path past the open, whether or not a thumbnail was
        // made.
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        return ok;
    }

private:
    // Converts the frame, of any size and pixel format, to BGR24 at the thumbnail size with
    // bilinear filtering. A scaler context is created and freed on each call.
    static bool Scale(const AVFrame* frame, Thumbnail* out) {
        SwsContext* sws =
            sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                           morvent::kThumbnailWidth, morvent::kThumbnailHeight, AV_PIX_FMT_BGR24,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws)
            return false;
        // Bottom-up rows: start at the last row and step backwards.
        uint8_t* dst[1] = {out->data() +
                           (morvent::kThumbnailHeight - 1) * morvent::kThumbnailStride};
        int stride[1] = {-morvent::kThumbnailStride};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        sws_freeContext(sws);
        return true;
    }
};

// Removes the clip folder when the program ends.
struct RemoveAtExit {
    // Empty until ClipFolder fills it in, so nothing is removed if the folder was never made.
    fs::path path;
    ~RemoveAtExit() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// A folder of 100 one-second AVI clips, made once per run.
const fs::path& ClipFolder() {
    // Constructed before dir, whose initialiser writes into it, and destroyed after it at exit, so
    // the folder is removed last.
    static RemoveAtExit cleanup;
    static const fs::path dir = [] {
        const char* tmp = getenv("TMPDIR");
        // The process id keeps concurrent runs in separate folders.
        fs::path d = fs::path(tmp && *tmp ? tmp : "/tmp") /
                     ("morvent-bench-playlist-" + std::to_string(getpid()));
        fs::create_directories(d);
        cleanup.path = d;
        const std::string first = (d / "clip000.avi").string();
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 "
            "-c:v mpeg4 '" +
            first + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
        // One clip is encoded; clip001 to clip099 are byte-for-byte copies of it.
        for (int i = 1; i < 100; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "clip%03d.avi", i);
            fs::copy_file(first, d / name, fs::copy_options::overwrite_existing);
        }
        return d;
    }();
    return dir;
}

// The store's three files live in a data subfolder of the clip folder, so they go when the folder
// is removed.
FileRecordStore::Location BenchLocation() {
    const fs::path data = ClipFolder() / "data";
    fs::create_directories(data);
    return {(data / "settings.xml").string(), (data / "info.xml").string(),
            (data / "icons.dat").string()};
}

// Polls every 200 µs until the background preload finishes, so each figure can include up to that
// much extra wait.
void WaitIdle(const Playlist& list) {
    while (list.isBusy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Adding the folder and preloading every clip, then saving the cache:
// through the player's own gatherer (the media back end, as playback opens
// files), and through a bare FFmpeg one for comparison.
template <class Gatherer>
void BM_PreloadFolderOf100Avi(benchmark::State& state) {
    const fs::path& dir = ClipFolder();
    // A single gatherer is shared by every iteration.
    auto gatherer = std::make_shared<Gatherer>();
    for (auto _ : state) {
        Playlist list(BenchLocation());
        list.store().setGatherer(gatherer);
        // Drops information kept from the previous iteration's save, so every clip is gathered
        // again.
        list.store().clearInformation();
        // SkipWithError does not end the iteration; the steps below still run.
        if (list.addFolder(dir.string()) != 100)
            state.SkipWithError("folder scan");
        list.preload();
        WaitIdle(list);
        if (!list.store().save().ok())
            state.SkipWithError("save");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
// Real time is used because the preloading runs on other threads.
BENCHMARK_TEMPLATE(BM_PreloadFolderOf100Avi, morvent::MediaInformationGatherer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_PreloadFolderOf100Avi, FfmpegGatherer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Reading a saved list of 10 000 entries (start-up).
void BM_ParseText10000(benchmark::State& state) {
    std::string text;
    // Names contain a space, such as "clip 7.avi", and are quoted one per line.
    for (int i = 0; i < 10000; ++i)
        text += "\"/media/videos/clip " + std::to_string(i) + ".avi\"\n";
    for (auto _ : state) {
        Playlist list(FileRecordStore::MemoryOnly());
        list.loadText("/", text);
        benchmark::DoNotOptimize(list.count());
    }
}
BENCHMARK(BM_ParseText10000)->Unit(benchmark::kMillisecond);

// Writing and re-reading the information of 5000 records (exit and start-up).
void BM_InformationText5000(benchmark::State& state) {
    FileRecordStore store(FileRecordStore::MemoryOnly());
    for (int i = 0; i < 5000; ++i) {
        auto* r = store.acquire("/media/videos/clip " + std::to_string(i) + ".avi");
        store.setInformation(r, {250, 320, 240, 100000000, 1 << 20});
        store.release(r);
    }
    for (auto _ : state) {
        // Both writing the text and reading it into a fresh store are timed.
        const TextString text = store.informationText();
        FileRecordStore again(FileRecordStore::MemoryOnly());
        again.loadInformationText(text);
        benchmark::DoNotOptimize(again.recordCount());
    }
}
BENCHMARK(BM_InformationText5000)->Unit(benchmark::kMillisecond);

}  // namespace
