#pragma once
// Results of the filter-graph calls. The framework's calls answer with a
// status rather than throwing, because they run on streaming threads and on
// media paths where a bad file must never unwind the stack.
//
// Threads: plain values.
#include <cstdint>
#include "platform/time_units.h"

namespace morvent::media {

enum class Status {
    Ok,
    False,               // succeeded, but "no" / "stop delivering" (flushing, dropped)
    InvalidArg,          // an argument or time format the object does not take
    NotImpl,             // the operation exists but not in this mode
    Fail,                // a failure without a more precise name
    OutOfMemory,         // a buffer could not be allocated
    AlreadyConnected,    // the pin is connected already
    NotConnected,        // the pin has no peer
    NotStopped,          // the call needs a stopped filter
    WrongState,          // streaming call on a stopped filter
    TypeNotAccepted,     // the pin refuses this media type
    NoAcceptableTypes,   // no type of either pin suits both
    NotCommitted,        // the allocator is decommitted (GetBuffer woke up empty)
    BufferNotSet,        // allocator properties were never set
    BuffersOutstanding,  // samples are still out, so properties cannot change
    SampleTimeNotSet,    // the sample carries no start time
    NoStopTime,          // success: the sample has a start time but no stop time
    CannotConnect,       // intelligent connection found no chain
    CannotRender,        // rendering found no renderer for the pin
    NotFound,            // no such filter or pin
    Timeout,             // end of data (the source's "no more samples")
};

// Success statuses, as with the framework's success codes: Ok, False and NoStopTime.
constexpr bool Succeeded(Status s) {
    return s == Status::Ok || s == Status::False || s == Status::NoStopTime;
}
const char* StatusText(Status s);

// Media time in 100 ns units.
using ReferenceTime = std::int64_t;
// kUnitsPerSecond (platform/time_units.h) counts these.

}  // namespace morvent::media
