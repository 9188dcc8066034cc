// Fuzzes the readers of the program's own resources: the menu, the
// accelerator table, the cursor, the bitmap decoder and the command-line
// splitter. The first byte picks the reader. Each must answer with a result
// or an error and never read outside its input; a cursor it accepts stays
// within the size limit and has one RGBA pixel per cell.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "app/app_resources.h"
#include "app/command_line.h"
#include "app/menu_resource.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/window_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (data[0] % 5) {
        case 0:
            (void)ParseMenuResource(text);
            break;
        case 1:
            (void)ui::AcceleratorTable::Parse(text);
            break;
        case 2: {
            auto cursor = ui::ParseCursorResource(bytes);
            if (cursor.ok() &&
                (cursor->width <= 0 || cursor->height <= 0 || cursor->width > ui::kMaxCursorSize ||
                 cursor->height > ui::kMaxCursorSize ||
                 cursor->rgba.size() != static_cast<std::size_t>(cursor->width) * cursor->height * 4)) {
                std::abort();
            }
            break;
        }
        case 3:
            (void)DecodeBmp(bytes, "fuzz.bmp");
            break;
        default:
            (void)SplitCommandLine(text);
            break;
    }
    return 0;
}
