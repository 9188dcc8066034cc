#pragma once
// The SDL2 backend of the window system: every window with a face is an SDL
// window, SDL's events become our messages, and a posted message from another
// thread wakes the loop with SDL_PushEvent.
//
// Threads: made, used and destroyed on the user-interface thread (SDL wants
// its windows and events on one thread); Wake from any thread.
#include <memory>

#include "platform/error.h"
#include "platform/ui/window_system.h"

namespace morvent::ui {

// Initialises SDL's video and event subsystems with whatever driver SDL
// chooses (SDL_VIDEODRIVER picks one: "offscreen" for runs without a display).
// Fails with SDL's reason when no driver works.
Result<std::unique_ptr<Backend>> MakeSdlBackend();

// The desktop's double-click time in milliseconds, as the desktop settings
// give it (gtk-double-click-time in $XDG_CONFIG_HOME/gtk-3.0/settings.ini);
// 0 when they do not say. SDL counts clicks with it once the backend is made.
std::uint32_t DesktopDoubleClickTime();

// SDL key code -> our Key code (0 when the key has none).
std::uint32_t KeyFromSdl(int sdlKeycode);

}  // namespace morvent::ui
