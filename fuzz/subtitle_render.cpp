// Fuzzes the subtitle renderer. The first byte chooses what the rest is:
// even, an SSA file (styles, override codes, karaoke, movement, banners);
// odd, the encoded text of one entry as the parsers write it, control codes
// and all, with alignment, wrap style, outline and sizes from the next bytes.
// Each input is drawn at several times, and a frame that does more work
// than the renderer's bound aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "subtitles/subtitle_render.h"
#include "subtitles/subtitles.h"

using namespace morvent;

// Under LeakSanitizer: fontconfig, reading its configuration files at
// start-up, drops one small block that nothing frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    auto set = std::make_unique<SubtitleSet>();
    const std::string rest(reinterpret_cast<const char*>(data) + 8, size - 8);
    if ((data[0] & 1) == 0) {
        if (!ParseSubtitleBytes(SubtitleFormat::kSsa, rest, 25, 1, *set))
            return 0;
    } else {
        SubtitleEntry e = set->NewEntry();
        e.start = 0;
        e.end = 50'000'000;
        e.alignment = data[1] & 0x0F;
        e.wrapStyle = data[2] & 3;
        e.outline = data[3];
        e.shadow = data[4];
        e.bannerDelay = (data[5] & 0x80) ? data[5] & 0x7F : 0;
        e.scrollDelay = (data[5] & 0x40) ? data[6] : 0;
        e.karaoke = {0x00FF00, data[6], data[7]};
        e.text = rest.substr(0, kMaxEntryText);
        set->entries.push_back(e);
        set->playResX = 384;
        set->playResY = 288;
    }
    SubtitleManager manager;
    manager.Adopt(std::move(set), "fuzz");
    SubtitleRenderer renderer(&manager);
    SubtitleStyle style;
    style.countSub = (data[0] & 2) != 0;
    style.fadeSub = (data[0] & 4) != 0;
    style.onTop = (data[0] & 8) != 0;
    style.autoSize = (data[0] & 16) != 0;
    renderer.SetStyle(style);
    const int w = 160 + (data[1] >> 4) * 2 + 1, h = 90 + (data[2] >> 4) * 2 + 1;
    auto layout = MakeFrameLayout(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!layout.ok())
        return 0;
    std::vector<std::uint8_t> frame(layout.value().frameBytes, 16);
    for (std::int64_t t : {0LL, 5'000'000LL, 10'020'000LL, 30'000'000LL, 20'000'000LL}) {
        renderer.RenderSubtitles(frame.data(), layout.value(), t);
        if (renderer.LastWork() > SubtitleWorkBound(std::int64_t{w} * h)) {
            std::fprintf(stderr, "frame at %lld took %lld work units, bound %lld\n",
                         static_cast<long long>(t), static_cast<long long>(renderer.LastWork()),
                         static_cast<long long>(SubtitleWorkBound(std::int64_t{w} * h)));
            std::abort();
        }
    }
    return 0;
}
