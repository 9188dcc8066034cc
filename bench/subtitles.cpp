// Subtitle loading: a two-hour SubRip file of 2,000 entries, a 10 MB DVD
// subpicture stream, and 10 MB of noise under every extension (which must
// load or fail quickly: text formats read at most 1 MB).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../tests/subtitles/vobsub_writer.h"
#include "subtitles/subtitles.h"

namespace {

using namespace morvent;

// A scratch folder for the generated files, removed at exit.
struct ScratchDir {
    // Naming the folder after the process id keeps two benchmark runs at once from writing into
    // the same folder.
    std::filesystem::path path;
    ScratchDir() {
        path = std::filesystem::temp_directory_path() /
               ("morvent-bench-subs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    // The error_code form of remove_all reports failure through ec instead of throwing, so a
    // folder that cannot be removed does not throw from a destructor at exit.
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::filesystem::path BenchDir() {
    // The function-local static is built on first use and destroyed at program exit, so the folder
    // and every generated file are removed after all benchmarks finish.
    static ScratchDir dir;
    return dir.path;
}

std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (BenchDir() / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is handed to a loader.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string TwoHourSubRip() {
    std::string s;
    char buf[160];
    for (int i = 0; i < 2000; ++i) {
        // Entry i starts at i * 3.6 s and lasts 2.5 s; the last, i = 1999, starts at 7,196,400 ms,
        // printed 01:59:56,400, and ends at 01:59:58,900, just under two hours.
        long long start = i * 3600LL, end = start + 2500;  // ms: one every 3.6 s
        auto t = [&](long long ms, char* out) {
            // Prints HH:MM:SS,mmm with the comma SubRip uses; hours stay below 100 here, so 20
            // bytes are enough.
            std::snprintf(out, 20, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60,
                          ms / 1000 % 60, ms % 1000);
        };
        char a[20], b[20];
        t(start, a);
        t(end, b);
        std::snprintf(buf, sizeof buf, "%d\r\n%s --> %s\r\n", i + 1, a, b);
        s += buf;
        s += "<i>A line of dialogue number ";
        s += std::to_string(i);
        // Each entry spans two text lines with italic and font tags, and the blank line after them
        // ends the entry.
        s += ",</i>\r\nand its <font color=\"yellow\">second</font> line.\r\n\r\n";
    }
    return s;
}

std::string TenMegabyteVobSub() {
    test::VobSubWriter w;
    std::mt19937 rng(1);
    std::int64_t pts = 90000;
    // Pictures are added until the stream comes within 12,000 bytes of 10 MiB (10,485,760 bytes).
    while (w.Bytes().size() < (10u << 20) - 12000) {
        test::SpuPicture p;
        p.pts = pts;
        p.x = 60;
        p.y = 380;
        // Text-like rows: short runs of outline and body colours.
        for (int r = 0; r < 72; ++r) {
            std::string row;
            while (row.size() < 600) {
                // Each run is 1 to 6 pixels of one of four colour indices; the fixed seed of 1
                // makes every run of the benchmark build the same stream.
                row.append(1 + rng() % 6, "0123"[rng() % 4]);
            }
            // The last run can overshoot 600 pixels, so every row is trimmed to exactly 600.
            row.resize(600);
            p.rows.push_back(row);
        }
        std::string unit = test::VobSubWriter::Unit(p);
        if (unit.size() > 10240)
            p.rows.resize(p.rows.size() * 10240 / unit.size() - 1);
        w.Add(p);
        // pts is in 90 kHz ticks: the first picture is at 1 s and each next one 3 s later.
        pts += 90000 * 3;
    }
    return w.Bytes();
}

void BM_SubRipTwoHoursParse(benchmark::State& state) {
    const std::string bytes = TwoHourSubRip();
    for (auto _ : state) {
        SubtitleSet set;
        ParseSubtitleBytes(SubtitleFormat::kSubRip, bytes, 25, 1, set);
        // A parse that loses or adds entries marks the run as an error instead of reporting its
        // time.
        if (set.entries.size() != 2000)
            state.SkipWithError("wrong entry count");
        benchmark::DoNotOptimize(set.entries.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SubRipTwoHoursParse)->Unit(benchmark::kMillisecond);

void BM_SubRipTwoHoursLoad(benchmark::State& state) {
    // The file is written once outside the timed loop; each iteration times the whole Load from
    // the path.
    const std::string path = Write("two-hours.srt", TwoHourSubRip());
    SubtitleManager m;
    for (auto _ : state) {
        if (!m.Load(path, 25, 1))
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_SubRipTwoHoursLoad)->Unit(benchmark::kMillisecond);

void BM_VobSubTenMegabytes(benchmark::State& state) {
    const std::string path = Write("ten-mb.sub", TenMegabyteVobSub());
    SubtitleManager m;
    std::size_t entries = 0;
    for (auto _ : state) {
        if (!m.Load(path, 25, 1))
            state.SkipWithError("load failed");
        // The manager's recursive mutex is held while Set() is read and its entries counted, and
        // released at the end of each iteration before the next Load.
        std::lock_guard<std::recursive_mutex> lock(m.Mutex());
        entries = m.Set() ? m.Set()->entries.size() : 0;
    }
    // Both counters come from the last iteration: the entry count found and the file size in MiB.
    state.counters["entries"] = double(entries);
    state.counters["MB"] = double(std::filesystem::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_VobSubTenMegabytes)->Unit(benchmark::kMillisecond);

void BM_NoiseTenMegabytes(benchmark::State& state) {
    static const char* kExt[] = {"srt", "smi", "rt",  "sub",  "mpl",
                                 "dks", "js",  "ssa", "smil", "mpeg.sub"};
    // DenseRange(0, 9) gives indices 0 to 9, one per extension in kExt.
    const char* ext = kExt[state.range(0)];
    std::string noise(10 << 20, '\0');
    // Seeding with the index gives each extension different noise that is the same on every run.
    std::mt19937 rng(state.range(0));
    for (char& c : noise) c = static_cast<char>(rng());
    if (std::string(ext) == "mpeg.sub") {
        // The noise for this extension opens with the MPEG program stream pack start code 00 00 01
        // BA.
        noise[0] = 0, noise[1] = 0, noise[2] = 1, noise[3] = char(0xBA);
    }
    const std::string path = Write(std::string("noise.") + ext, noise);
    SubtitleManager m;
    // Success and failure both count; only the time Load takes on the noise is measured.
    for (auto _ : state) benchmark::DoNotOptimize(m.Load(path, 25, 1));
    state.SetLabel(ext);
}
BENCHMARK(BM_NoiseTenMegabytes)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
