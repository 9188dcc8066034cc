#pragma once
// Screenshots of dialogs under a real X server, for looking at them: the
// recorder's answer lets the dialog map and paint, grabs its part of the
// screen with ffmpeg's x11grab into a PNG, then ends it with endId.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/test_env.h"
#include "platform/dialogs/dialog.h"
#include "platform/ui/window_system.h"

namespace morvent::test {

inline std::string GrabDialogOnAnswer(dialogs::DialogRecorder& recorder, const std::string& dir,
                                      const std::string& file, const char* display, int endId) {
    const std::string out = (std::filesystem::path(dir) / file).string();
    const std::string screen = display ? display : ":0";
    recorder.AnswerWith([out, screen, endId](dialogs::Dialog& d) {
        for (int i = 0; i < 40; ++i) {
            ui::Message m;
            while (ui::PeekMessage(m)) ui::DispatchMessage(m);
            ui::InvalidateWindow(d.window());
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ui::Rect r = ui::WindowRect(d.window());
        std::string cmd = "ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size " +
                          std::to_string(r.width()) + "x" + std::to_string(r.height()) + " -i " +
                          screen + "+" + std::to_string(r.left) + "," + std::to_string(r.top) +
                          " -frames:v 1 '" + out + "'";
        EXPECT_EQ(Run(cmd), 0) << cmd;
        d.End(endId);
    });
    return out;
}

}  // namespace morvent::test
