// This file declares the logger's tick: once per clock second it takes the
// readings of that moment with the clock's date and time and hands them to
// the store as a record; when the store has committed a record the logger
// announces it to the chart. The engine ticks it every 100 ms on the GUI
// thread.
#pragma once

#include "core/Clock.h"
#include "core/MeterState.h"
#include "store/SampleStore.h"
#include "store/StoreStatus.h"

namespace tr {

class SampleLogger {
public:
    static constexpr int IntervalMs = 100;

    SampleLogger(MeterState& state, const Clock& clock, RecordSink& sink)
        : m_state(state), m_clock(clock), m_sink(sink)
    {
    }

    // Whole seconds between the clock and the last stored record.
    double secondsSinceLastRecord() const;

    // One tick of the logger timer; true when a record was due and handed
    // to the store.
    bool tick();

    // The store committed records: the chart may read them now.
    void onCommitted(const StoreCommit& commit);

    // Each tick waits for the store to try its record and announce it; for
    // tools that drive the ticks by hand instead of the timer.
    void setHandDriven(bool on) { m_handDriven = on; }

    RecordSink& sink() { return m_sink; }

private:
    MeterState& m_state;
    const Clock& m_clock;
    RecordSink& m_sink;
    bool m_handDriven = false;
};

} // namespace tr
