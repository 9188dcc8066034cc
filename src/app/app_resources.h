#pragma once
// The start-up resources compiled into the program: the bitmaps "ID_BALANCE"
// and "ID_MENU", the cursors 376, 377 and 380, menu resource 109,
// accelerator table 109 and the About text.
//
// Threads: no state; any thread (the cursor calls: the user-interface thread).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/menu_resource.h"
#include "platform/error.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/window_system.h"

namespace morvent {

// A decoded bitmap: 0xAARRGGBB pixels, top row first.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Largest bitmap side accepted from a resource or file.
inline constexpr int kMaxBitmapSide = 16384;
// Largest bitmap file read.
inline constexpr std::size_t kMaxBitmapFileBytes = 64u << 20;

// Decodes an uncompressed 24- or 32-bit BMP (bottom-up or top-down).
Result<Bitmap> DecodeBmp(std::span<const std::uint8_t> bytes, const std::string& name);

// The bitmap resource of that name ("ID_BALANCE"); when the program carries
// none, a file of that name in the current folder.
Result<Bitmap> LoadBitmapResource(const std::string& name);

// Menu resource 109 and accelerator table 109.
Result<std::vector<MenuEntry>> LoadMenuResource(int id);
Result<ui::AcceleratorTable> LoadAcceleratorResource(int id);

// A cursor resource as a window-system cursor; 0 when it is missing or bad.
ui::CursorId LoadCursorResource(int id);

// The About dialog's text.
std::string AboutText();

}  // namespace morvent
