/*
 * Builds the uninstaller's two dialogs from text templates and fixed English strings, and runs
 * them. Confirm shows the question modally and reports whether it ended with the Next id.
 * RunWithProgress starts the work on a worker thread when the progress dialog opens. The worker
 * stores each item name, and at the end the report, in a mutex-guarded Shared block and posts a
 * message after each, so the dialog thread reads them under the same lock. When the dialog ends,
 * the worker is joined and its report is returned.
 */
#include "uninstall/uninstall_dialogs.h"

#include <map>
#include <mutex>

#include "platform/thread.h"

namespace morvent::uninstall {

namespace {

constexpr const char* kConfirmTemplate =
    "caption Uninstall_ConfirmCaption\n"
    "size 388 152\n"
    "static - 20 16 348 80 Uninstall_ConfirmText\n"
    "button 1 196 112 84 26 Uninstall_Next\n"
    "button 7 288 112 84 26 Uninstall_Cancel default cancel\n";
constexpr const char* kProgressTemplate =
    "caption Uninstall_ProgressCaption\n"
    "size 388 152\n"
    "static 1002 20 16 348 24 Uninstall_Wait\n"
    "static 1004 20 48 348 40 -\n"
    "button 1 288 112 84 26 Uninstall_Done default cancel\n";

// The map uses std::less<> so Text can look a key up by string_view without building a string.
const std::map<std::string, std::string, std::less<>>& Texts() {
    static const std::map<std::string, std::string, std::less<>> texts = {
        {"Uninstall_ConfirmCaption", "Morvent Player Uninstall: Confirmation"},
        {"Uninstall_ConfirmText",
         "This will uninstall Morvent Player\nand all its components.\n\nHit Next to continue."},
        {"Uninstall_Next", "Next"},
        {"Uninstall_Cancel", "Cancel"},
        {"Uninstall_ProgressCaption", "Morvent Player Uninstall: Processing"},
        {"Uninstall_Wait", "Wait while processing."},
        {"Uninstall_Done", "Done"},
        {"Uninstall_DoneCaption", "Morvent Player Uninstall: Done"},
        {"Uninstall_Completed", "Completed"},
    };
    return texts;
}

// A key missing from the table is shown as the key itself.
std::string Text(std::string_view key) {
    auto it = Texts().find(key);
    return it == Texts().end() ? std::string(key) : it->second;
}

// What the worker hands to the dialog.
struct Shared {
    std::mutex lock;
    std::string item;  // guarded by lock: the item in hand
    Report report;     // guarded by lock: set once the work is done
};

// Private message number for item updates, taken from the toolkit's user range; the end of the
// work arrives instead as command kWorkDone.
constexpr std::uint32_t kItemChanged = ui::kUser + 1;

}  // namespace

// Any id other than kConfirmDialog gets the progress template, and a template that fails to parse
// yields an empty one.
dialogs::DialogTemplate DialogTemplateOf(int id) {
    auto t = dialogs::ParseDialogTemplate(
        id == kConfirmDialog ? kConfirmTemplate : kProgressTemplate, std::to_string(id));
    return t ? *t : dialogs::DialogTemplate{};
}

dialogs::DialogOptions DialogOptionsOf(int id) {
    dialogs::DialogOptions o;
    o.name = std::to_string(id);
    o.text = [](std::string_view key) { return Text(key); };
    // The cancel code is Cancel (7) for the confirmation and Done (1) for the progress dialog.
    o.cancelCode = id == kConfirmDialog ? kConfirmCancel : kProgressDone;
    return o;
}

bool Confirm() {
    std::int64_t r = dialogs::RunModal(
        DialogTemplateOf(kConfirmDialog), 0,
        [](dialogs::Dialog& d, const ui::Message& m) {
            // Focus starts on Cancel, which is also the template's default button.
            if (m.kind == dialogs::kInitDialog) {
                d.SetFocus(kConfirmCancel);
                return true;
            }
            if (m.kind == ui::kCommand && ui::CommandId(m) == kConfirmCancel) {
                d.End(kConfirmCancel);
                return true;
            }
            return false;
        },
        DialogOptionsOf(kConfirmDialog));
    // Only the Next id counts as consent; Cancel, closing or any other result means no.
    return r == kConfirmNext;
}

Report RunWithProgress(const std::function<Report(std::function<void(const std::string&)>)>& work) {
    auto shared = std::make_shared<Shared>();
    std::unique_ptr<WorkerThread> worker;
    dialogs::RunModal(
        DialogTemplateOf(kProgressDialog), 0,
        [&](dialogs::Dialog& d, const ui::Message& m) {
            if (m.kind == dialogs::kInitDialog) {
                // Done stays disabled until the worker posts kWorkDone.
                d.EnableItem(kProgressDone, false);
                const ui::WindowId window = d.window();
                worker = std::make_unique<WorkerThread>(
                    [shared, window, &work](const WorkerThread::Token&) {
                        // Each item is written under the lock before the post, and the dialog
                        // shows whatever is stored when the message arrives, so during quick
                        // bursts only the newest item may appear.
                        Report r = work([&](const std::string& item) {
                            {
                                std::lock_guard g(shared->lock);
                                shared->item = item;
                            }
                            ui::PostMessage(window, kItemChanged, 0, 0);
                        });
                        {
                            std::lock_guard g(shared->lock);
                            shared->report = std::move(r);
                        }
                        ui::PostCommand(window, kWorkDone);
                    });
                worker->Resume();
                return true;
            }
            if (m.kind == kItemChanged) {
                std::lock_guard g(shared->lock);
                d.SetItemText(kProgressItem, shared->item);
                return true;
            }
            if (m.kind == ui::kCommand && ui::CommandId(m) == kWorkDone) {
                d.EnableItem(kProgressDone, true);
                d.SetCaption(Text("Uninstall_DoneCaption"));
                d.SetItemText(kProgressStatus, Text("Uninstall_Completed"));
                d.SetItemText(kProgressItem, "");
                return true;
            }
            // Closing while the worker runs waits for it: the replay is not
            // cut half way.
            if ((m.kind == ui::kClose ||
                 (m.kind == ui::kCommand && ui::CommandId(m) == kProgressDone)) &&
                worker && worker->IsRunning())
                return true;
            return false;
        },
        DialogOptionsOf(kProgressDialog));
    // The thread is joined before the report is read, so its last write to shared->report is
    // complete.
    if (worker)
        worker->Join();
    std::lock_guard g(shared->lock);
    return shared->report;
}

}  // namespace morvent::uninstall
