#pragma once
// The uninstaller's two dialogs: 101 asks before anything is done, 102
// shows the item in hand while the worker replays the log, then "Done".
// Their texts are fixed English ones: the uninstaller carries no language
// tables.
//
// Threads: the user-interface thread; the worker posts to the dialog.
#include <functional>

#include "platform/dialogs/dialog.h"
#include "uninstall/uninstaller.h"

namespace morvent::uninstall {

inline constexpr int kConfirmDialog = 101;
inline constexpr int kProgressDialog = 102;
enum UninstallControl : std::uint32_t {
    kConfirmNext = 1,
    kConfirmCancel = 7,
    kProgressDone = 1,
    kProgressStatus = 1002,
    kProgressItem = 1004,
};
// Posted by the worker when it is done.
inline constexpr std::uint32_t kWorkDone = 101;

dialogs::DialogTemplate DialogTemplateOf(int id);
dialogs::DialogOptions DialogOptionsOf(int id);

// True when the user chose "Next".
bool Confirm();
// Runs work on a worker thread under the progress dialog; its report.
Report RunWithProgress(const std::function<Report(std::function<void(const std::string&)>)>& work);

}  // namespace morvent::uninstall
