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
// Where the window's top-left corner is on the screen, asked of the server:
// SDL's record goes wrong once a window manager has moved a borderless
// window. False when the window is not an X11 window.
bool RootPosition(SDL_Window* window, int* x, int* y);
// The pointer's position in the window, asked of the server: SDL reports a
// press at the last motion it saw, which is stale after the window manager
// held the pointer for a move. False when the window is not an X11 window.
bool PointerInWindow(SDL_Window* window, int* x, int* y);
// Hands a move (area kCaption) or a resize by an edge or corner to the
// window manager, as a title bar press would, from the pointer's place on
// the screen. False when there is no window manager that does so (then the
// caller moves the window itself).
bool BeginMoveResize(SDL_Window* window, int rootX, int rootY, HitArea area);

// Keeps a wake-up that SDL sends to a window destroyed meanwhile from ending
// the program (X11 only; other errors go to the handler before).
void IgnoreLostWakeups();

}  // namespace morvent::ui::x11
