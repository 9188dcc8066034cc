#pragma once
// The player on a real X server (Xvfb, white root) with a window manager
// (openbox), driven by a shell script with xdotool as a user would drive it.
// The script starts from a shared prelude (the player started on the settings
// file and the given files, its window found and its geometry read into X, Y,
// WIDTH and HEIGHT, `pixel X Y` printing one screen pixel as rrggbb and
// `pixels X Y W H` a hash of a region) and prints what it saw as NAME=VALUE
// words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "common/require.h"
#include "common/test_env.h"

namespace morvent::test {

class PlayerX11Test : public ::testing::Test {
protected:
    using Values = std::map<std::string, std::string>;

    // Checks the tools every such test needs and makes the test's folder
    // with the player's settings (extra attributes in settings) and the leak
    // suppressions of the desktop's libraries. Call from SetUp.
    void Prepare(const std::string& name, const std::string& settings = "") {
        MORVENT_REQUIRE(HaveTool("xvfb-run"), "xvfb-run");
        MORVENT_REQUIRE(HaveTool("xdotool"), "xdotool");
        MORVENT_REQUIRE(HaveTool("openbox"), "openbox");
        MORVENT_REQUIRE(HaveTool("ffmpeg"), "ffmpeg");
        ASSERT_TRUE(std::filesystem::exists(Player())) << Player();
        m_dir = MakeTempDir(name);
        WriteFile(m_dir / "opts.mvo",
                  "<Settings Version=\"1600\" ShowCounter=\"20\" "
                  "AutoSetSize=\"false\" " +
                      settings + "/>");
        WriteFile(m_dir / "lsan.supp",
                  "leak:libdbus-1.so\nleak:libxcb-glx.so\nleak:libGLX_mesa.so\n"
                  "leak:swrast_dri.so\nleak:libLLVM\nleak:libX11.so\nleak:libfontconfig.so\n");
    }
    void TearDown() override {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    static std::string Player() { return std::string(MORVENT_BINARY_DIR) + "/morvent"; }

    // Runs the prelude and then body on a new X server, the player playing
    // files (a list of paths without blanks); the NAME=VALUE words printed.
    // m_log keeps everything the script and the player said.
    Values Drive(const std::string& body, const std::string& files = "", int seconds = 90) {
        const std::filesystem::path script = m_dir / "drive.sh";
        WriteFile(script, std::string(kPrelude) + body + "\nkill $pid\nwait $pid\n");
        TempHome home;
        ScopedEnv lsan("LSAN_OPTIONS", "suppressions=" + (m_dir / "lsan.supp").string());
        ::morvent::test::Run("PLAYER='" + Player() + "' DIR='" + m_dir.string() + "' FILES='" +
                             files + "' timeout " + std::to_string(seconds) +
                             " xvfb-run -a -s '-screen 0 1024x768x24 -wr' sh '" + script.string() +
                             "' >'" + (m_dir / "out.txt").string() + "' 2>'" +
                             (m_dir / "err.txt").string() + "'");
        m_log = ReadFile(m_dir / "out.txt") + ReadFile(m_dir / "err.txt") +
                ReadFile(m_dir / "player.log");
        Values values;
        std::istringstream in(ReadFile(m_dir / "out.txt"));
        std::string word;
        while (in >> word)
            if (const std::size_t eq = word.find('='); eq != std::string::npos)
                values[word.substr(0, eq)] = word.substr(eq + 1);
        return values;
    }
    static std::string Get(const Values& v, const std::string& key) {
        auto it = v.find(key);
        return it == v.end() ? std::string("missing") : it->second;
    }
    static int Int(const Values& v, const std::string& key) {
        auto it = v.find(key);
        return it == v.end() ? -99999 : std::atoi(it->second.c_str());
    }

    std::filesystem::path m_dir;
    std::string m_log;

private:
    static constexpr const char* kPrelude = R"sh(#!/bin/sh
unset SDL_VIDEODRIVER
export SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy MORVENT_TRACE=1
openbox >/dev/null 2>&1 &
sleep 1
"$PLAYER" "$DIR/opts.mvo" $FILES >"$DIR/player.log" 2>&1 &
pid=$!
xdotool search --sync --onlyvisible --pid $pid >/dev/null
sleep 1.5
win=$(xdotool search --onlyvisible --pid $pid | head -n 1)
pixel() { ffmpeg -v error -f x11grab -draw_mouse 0 -video_size 1x1 -i "$DISPLAY+$1,$2" -frames:v 1 -f rawvideo -pix_fmt rgb24 - | od -An -tx1 | tr -d ' \n'; }
pixels() { ffmpeg -v error -f x11grab -draw_mouse 0 -video_size "$3x$4" -i "$DISPLAY+$1,$2" -frames:v 1 -f rawvideo -pix_fmt rgb24 - | md5sum | cut -c1-12; }
eval "$(xdotool getwindowgeometry --shell "$win")"
)sh";
};

}  // namespace morvent::test
