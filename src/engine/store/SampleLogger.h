// This file declares the logger's store cycle: once per clock second it
// stores the readings into the next slot of the ring and announces the new
// record. The engine ticks it every 100 ms.
#pragma once

#include <cstdint>

#include "Clock.h"
#include "MeterState.h"
#include "SampleDb.h"

namespace tr {

class SampleLogger {
public:
    static constexpr int IntervalMs = 100;

    SampleLogger(MeterState& state, const Clock& clock, SampleDb& db)
        : m_state(state), m_clock(clock), m_db(db)
    {
    }

    // Whole seconds between the clock and the last stored record.
    double secondsSinceLastRecord() const;

    // One tick of the logger timer; true when a record was due.
    bool tick();

    SampleDb& db() { return m_db; }

    int32_t position = 0;      // ring position as last read or advanced
    int32_t lastCommitted = 0; // slot of the last record the file accepted, 0 if none

private:
    MeterState& m_state;
    const Clock& m_clock;
    SampleDb& m_db;
};

} // namespace tr
