/*
 * Fills and runs the Statistics dialog. ShowStatisticsDialog loads the dialog template and runs it
 * modally, and its message handler asks the installed provider for a snapshot at init and on each
 * tick of its timer. It passes each snapshot to FillStatisticsDialog, which turns every field into
 * display text through the small formatting helpers; these show a dash for missing or invalid
 * values. The provider lives in a function-local static that SetStatisticsProvider replaces, and
 * g_open records the dialog's window so that a second request raises the open dialog instead of
 * opening another.
 */
#include "app/statistics_dialog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/message_boxes.h"
#include "skin/language_table.h"

namespace morvent {

namespace {

StatisticsProvider& Provider() {
    // A function-local static, so it exists on first use. It starts empty, and refresh then keeps
    // the default snapshot, which shows that nothing is open.
    static StatisticsProvider provider;
    return provider;
}

ui::WindowId g_open = 0;  // the open Statistics dialog's window

const char* const kNone = "-";

// Drops trailing blanks and NULs, as in a padded four-character tag such as "AVI ", and gives a
// dash when nothing remains.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s.empty() ? kNone : s;
}

std::string SizeText(int w, int h) {
    if (w <= 0 || h <= 0)
        return kNone;
    return std::to_string(w) + " \xC3\x97 " + std::to_string(h);  // U+00D7
}

std::string QueueText(int filled, int slots) {
    if (slots <= 0)
        return kNone;
    // The filled count is clamped into 0..slots, so 9 filled of 8 slots reads "8 / 8".
    return std::to_string(std::clamp(filled, 0, slots)) + " / " + std::to_string(slots);
}

std::string OffsetText(std::int64_t units) {
    // 100 ns units to milliseconds with one decimal, sign always shown.
    char buf[48];
    // Integer division truncates toward zero, so tenths keeps the sign of units and both digits
    // are taken from its magnitude. For example, -12345 units gives -12 tenths, printed as "-1.2
    // ms"; -999 units gives 0 tenths and prints "+0.0 ms".
    std::int64_t tenths = units / 1000;  // 0.1 ms
    std::snprintf(buf, sizeof buf, "%c%" PRId64 ".%" PRId64 " ms", tenths < 0 ? '-' : '+',
                  (tenths < 0 ? -(tenths / 10) : tenths / 10),
                  (tenths < 0 ? -tenths : tenths) % 10);
    return buf;
}

std::string DroppedText(std::int64_t shown, std::int64_t dropped) {
    std::string s = std::to_string(dropped);
    std::int64_t all = shown + dropped;
    if (all > 0 && dropped >= 0 && shown >= 0) {
        char buf[32];
        // The percentage is of all frames: 90 shown and 10 dropped give "10 (10.0%)". With no
        // frames, or a negative count, only the number appears.
        std::snprintf(buf, sizeof buf, " (%.1f%%)", 100.0 * static_cast<double>(dropped) / all);
        s += buf;
    }
    return s;
}

}  // namespace

void SetStatisticsProvider(StatisticsProvider provider) {
    Provider() = std::move(provider);
}

void FillStatisticsDialog(dialogs::Dialog& d, const StatisticsSnapshot& s) {
    // With nothing open, every field shows a dash and both bars go to position 0; their ranges are
    // left as they were.
    if (!s.open) {
        d.SetItemText(kStatFile, Text("Statistics_NothingOpen").str());
        for (std::uint32_t id : {kStatContainer, kStatDecoders, kStatPictureSize, kStatDisplaySize,
                                 kStatFramesShown, kStatFramesDropped, kStatVideoQueue,
                                 kStatAudioQueue, kStatAVOffset, kStatPresenter, kStatPipeline}) {
            d.SetItemText(id, kNone);
        }
        d.SetPosition(kStatVideoQueueBar, 0);
        d.SetPosition(kStatAudioQueueBar, 0);
        return;
    }
    d.SetItemText(kStatFile, s.file.empty() ? kNone : s.file);
    d.SetItemText(kStatContainer, Trimmed(s.container));
    // The comma is added only when both decoder names are present.
    std::string decoders = s.videoDecoder;
    if (!s.audioDecoder.empty())
        decoders += (decoders.empty() ? "" : ", ") + s.audioDecoder;
    d.SetItemText(kStatDecoders, decoders.empty() ? kNone : decoders);
    d.SetItemText(kStatPictureSize, SizeText(s.pictureWidth, s.pictureHeight));
    d.SetItemText(kStatDisplaySize, SizeText(s.displayWidth, s.displayHeight));
    d.SetItemText(kStatFramesShown, std::to_string(s.framesShown));
    d.SetItemText(kStatFramesDropped, DroppedText(s.framesShown, s.framesDropped));
    d.SetItemText(kStatVideoQueue, QueueText(s.videoQueueFilled, s.videoQueueSlots));
    d.SetItemText(kStatAudioQueue, QueueText(s.audioQueueFilled, s.audioQueueSlots));
    // Each bar's range is set before its position, and a negative slot count is taken as 0.
    d.SetRange(kStatVideoQueueBar, 0, std::max(0, s.videoQueueSlots));
    d.SetPosition(kStatVideoQueueBar, s.videoQueueFilled);
    d.SetRange(kStatAudioQueueBar, 0, std::max(0, s.audioQueueSlots));
    d.SetPosition(kStatAudioQueueBar, s.audioQueueFilled);
    d.SetItemText(kStatAVOffset, s.avOffset ? OffsetText(*s.avOffset) : kNone);
    d.SetItemText(kStatPresenter, s.presenterMode.empty() ? kNone : s.presenterMode);
    d.SetItemText(kStatPipeline, s.pipelineStatus.empty() ? kNone : s.pipelineStatus);
}

std::int64_t ShowStatisticsDialog(ui::WindowId owner) {
    // A recorded window that still exists is only raised. The return of 0 tells this case apart
    // from the -1 returned for a missing template.
    if (g_open && ui::IsWindow(g_open)) {
        if (ui::Backend* b = ui::CurrentBackend())
            b->RaiseNative(g_open);
        return 0;
    }
    auto tmpl = LoadDialogResource(kStatisticsDialogResource);
    if (!tmpl)
        return -1;
    // The provider is read on every call, so a provider installed while the dialog is open is used
    // from the next tick.
    auto refresh = [](dialogs::Dialog& d) {
        StatisticsSnapshot s;
        if (Provider())
            s = Provider()();
        FillStatisticsDialog(d, s);
    };
    std::int64_t r = dialogs::RunModal(
        *tmpl, owner,
        [refresh](dialogs::Dialog& d, const ui::Message& m) {
            switch (m.kind) {
                case dialogs::kInitDialog:
                    // g_open is set as soon as the window exists, so a second ShowStatisticsDialog
                    // call already finds it.
                    g_open = d.window();
                    refresh(d);
                    ui::SetTimer(d.window(), kStatisticsTimerId, kStatisticsRefreshMs);
                    return true;
                case ui::kTimer:
                    if (m.wParam == kStatisticsTimerId)
                        refresh(d);
                    return true;
                case ui::kDestroy:
                    // g_open is cleared only when it still names this window.
                    if (g_open == d.window())
                        g_open = 0;
                    return false;
                default:
                    return false;
            }
        },
        AppDialogOptions(kStatisticsDialogResource));
    // g_open is cleared again after the modal loop, whether or not the destroy case ran.
    g_open = 0;
    return r;
}

}  // namespace morvent
