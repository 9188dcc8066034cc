#pragma once
// Lends the downloads their user interface: the question whether to fetch a
// fresh codec base, the download dialog's owner and texts, and a message box
// for a failed download or installation. Also registers the decoder packages
// installed in earlier runs.
//
// Threads: the user-interface thread, once the main window exists.
#include "platform/ui/window_system.h"

namespace morvent {

void SetUpDownloads(ui::WindowId mainWindow);

}  // namespace morvent
