// morvent-probe subtitles FILE [--rate R --scale S] [--codes]: the entries a
// subtitle file gives, one line each: start and end in 100 ns units, text.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe/probe.h"
#include "subtitles/subtitles.h"

namespace morvent::probe {

namespace {

// Parses all of s in base 10. Empty input, trailing characters, zero and negatives give false, and
// out is then left as it was.
bool ReadNumber(const std::string& s, std::int64_t& out) {
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v <= 0)
        return false;
    out = v;
    return true;
}

// Options may come in any order around the file; the first argument not starting with '-' is the
// file, and a second one is rejected. Usage errors exit with 2.
int Run(const std::vector<std::string>& args) {
    std::string file;
    std::int64_t rate = 25, scale = 1;
    bool codes = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A final "--rate" or "--scale" with no value after it is reported as unexpected. Without
        // these options, rate 25 and scale 1 are used.
        if ((a == "--rate" || a == "--scale") && i + 1 < args.size()) {
            if (!ReadNumber(args[++i], a == "--rate" ? rate : scale)) {
                std::fprintf(stderr, "morvent-probe subtitles: %s needs a positive number\n",
                             a.c_str());
                return 2;
            }
        } else if (a == "--codes") {
            codes = true;
        } else if (file.empty() && (a.empty() || a[0] != '-')) {
            file = a;
        } else {
            std::fprintf(stderr, "morvent-probe subtitles: unexpected argument \"%s\"\n",
                         a.c_str());
            return 2;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr,
                     "usage: morvent-probe subtitles FILE [--rate R --scale S] [--codes]\n");
        return 2;
    }
    SubtitleSet set;
    // Exit 1 means the file gave no subtitles.
    if (!LoadSubtitleFile(file, rate, scale, set)) {
        std::fprintf(stderr, "morvent-probe subtitles: no subtitles read from %s\n", file.c_str());
        return 1;
    }
    for (const SubtitleEntry& e : set.entries) {
        std::printf("%" PRId64 " %" PRId64 " %s\n", e.start, e.end,
                    DescribeEntry(e, codes).c_str());
    }
    return 0;
}

const Registrar kRegistrar({"subtitles", "FILE [--rate R --scale S] [--codes]", &Run});

}  // namespace

}  // namespace morvent::probe
