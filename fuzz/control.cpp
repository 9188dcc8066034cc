// Fuzzes what reaches the player from outside or from the user's typing:
// a method call from the session bus in its wire form, the notice line of
// "--command", and the properties dialog's skew, subtitle shift and aspect
// fields. The first byte picks the reader. Each answers with a value or a
// refusal; the values keep their ranges.
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>
#include <string_view>

#include "app/player.h"
#include "app/properties_dialog.h"
#include "core/command_ids.h"
#include "platform/bus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (data[0] % 5) {
        case 0: {
            auto call = bus::DecodeCall(bytes);
            if (call.ok() && call->args.size() > bus::kMaxIncomingItems)
                std::abort();
            break;
        }
        case 1: {
            auto id = CommandFromNotice(text);
            if (id && CommandKeyOf(*id).empty())
                std::abort();
            break;
        }
        case 2: {
            auto skew = ReadSkew(text);
            if (skew && (*skew < -kMaxSkewMs || *skew > kMaxSkewMs))
                std::abort();
            break;
        }
        case 3:
            (void)ReadSubtitleShift(text);
            break;
        default: {
            auto r = ReadAspect(text, 4, 3);
            // Either the file's own ratio or two reduced terms of at least 1.
            if (r && !(r->first == 0 && r->second == 0) &&
                (r->first < 1 || r->second < 1 || std::gcd(r->first, r->second) != 1))
                std::abort();
            break;
        }
    }
    return 0;
}
