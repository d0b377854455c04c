// This file declares the logger's store cycle: one record of the readings per
// clock second into the next ring slot, then the signal to the main window.
#pragma once

#include <cstdint>

#include "Clock.h"
#include "SampleDb.h"
#include "SharedState.h"

namespace tr {

class SampleLogger {
public:
    SampleLogger(SharedState& state, const Clock& clock, SampleDb& db)
        : m_state(state), m_clock(clock), m_db(db)
    {
    }

    // Whole seconds between the clock and the last stored record.
    double okitime() const;

    // One tick of the logger timer; true when a record was due.
    bool tick();

    int32_t LogPos = 0;        // ring position as last read or advanced
    int32_t lastCommitted = 0; // slot of the last record the file accepted, 0 if none

private:
    SharedState& m_state;
    const Clock& m_clock;
    SampleDb& m_db;
};

} // namespace tr
