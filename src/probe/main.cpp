// morvent-probe: inspects media and subtitle files the way the player reads them.
#include <cstdio>
#include <cstring>
#include <vector>

#include "pipeline/ffmpeg_log.h"
#include "probe/probe.h"

namespace morvent::probe {

static std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

Registrar::Registrar(const Command& command) {
    Commands().push_back(command);
}

}  // namespace morvent::probe

// Sanitizer builds: fontconfig loses a few hundred bytes of its own while it
// loads its configuration ("present" draws subtitles and messages), and
// nothing of ours can free them. In other builds nothing calls this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    using namespace morvent::probe;
    morvent::InstallFfmpegLog();
    if (argc >= 2) {
        for (const Command& c : Commands()) {
            if (std::strcmp(argv[1], c.name) == 0)
                return c.run(std::vector<std::string>(argv + 2, argv + argc));
        }
        std::fprintf(stderr, "morvent-probe: unknown command \"%s\"\n", argv[1]);
    }
    std::fprintf(stderr, "usage:\n");
    for (const Command& c : Commands())
        std::fprintf(stderr, "  morvent-probe %s %s\n", c.name, c.usage);
    return 2;
}
