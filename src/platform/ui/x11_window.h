#pragma once
// The few X11 calls SDL has no counterpart for: the SHAPE extension for a
// window's outline, and lowering a window. Kept apart because Xlib's macros
// (Status, None, Bool) clash with ordinary C++ names.
//
// Threads: the user-interface thread, on SDL's own display connection.
#include <vector>

#include "platform/ui/window_system.h"

struct SDL_Window;

namespace morvent::ui::x11 {

// A null rects gives the window its plain rectangle back. False when the
// window is not an X11 window or the server has no SHAPE extension.
bool ShapeWindow(SDL_Window* window, const std::vector<Rect>* rects);
void LowerWindow(SDL_Window* window);

}  // namespace morvent::ui::x11
