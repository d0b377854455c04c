// This file declares how a register write ended, decided once from what the
// link library returned for the write and its repeat.
#pragma once

#include "link/LinkMonitor.h"
#include "link/LinkWorker.h"

namespace tr {

enum class WriteOutcome {
    Written,        // the meter took the value (at the first try or at the repeat)
    RefusedByMeter, // the meter answered with an exception: it refuses the value
    NoAnswer,       // the meter answered neither the write nor its repeat
    NotOpen,        // the library sent nothing: the port is not open (or it refused the
                    // address or value)
    NoLibrary,      // the link library, or its write call, is missing
    Failed,         // anything else; the LinkError says what
};

// first and repeat are the results of the write and of its repeat (nullopt
// when there was none); error is what the last of them met.
WriteOutcome writeOutcome(CallResult first, CallResult repeat, LinkError error);

} // namespace tr
