// This file declares the tests' stand-in for a line's poller: a writable
// view of a meter's state, so that a test can put the readings, parameters
// and relays it needs in place.
#pragma once

#include "meter/Meter.h"

namespace tr::test {

struct MeterAccess {
    static MeterState& state(Meter& m) { return m.m_state; }
};

} // namespace tr::test
