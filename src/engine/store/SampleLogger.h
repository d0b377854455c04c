// This file declares the logger's tick: once per clock second it takes the
// readings of that moment with the clock's date and time, hands them to the
// store as a record and announces the record as taken, whether or not the
// store can write it now. Its meter ticks it on the thread that owns the
// meter's state (the GUI thread in the window), once as each clock second
// begins: msUntilDue() says when the next record is due, so that nothing
// wakes in between.
#pragma once

#include <optional>

#include <QObject>

#include "core/Clock.h"
#include "core/MeterState.h"
#include "core/OutageKind.h"
#include "store/SampleStore.h"
#include "store/StoreStatus.h"

namespace tr {

class SampleLogger : public QObject {
    Q_OBJECT
public:
    // A tick comes this long after the clock second begins, so that the
    // clock reads the new second even when the timer fires a little early.
    static constexpr int TickSlackMs = 2;
    // Where answers make the records (a line's rounds on whole seconds), a
    // record they have not made this long into its second is taken anyway.
    static constexpr int AnswerWaitMs = 250;
    // A meter whose poll of the round is still out then (a meter late in a
    // long round, or behind a round that also reads parameters) is waited
    // for up to this long into the second, so that its answer still makes
    // the record of its second.
    static constexpr int LateAnswerWaitMs = 900;
    // The first tick, and every tick on a clock that is set by hand (which
    // no timer can wait for): this long after the last one.
    static constexpr int LookAgainMs = 100;

    SampleLogger(const MeterState& state, const Clock& clock, RecordSink& sink,
                 QObject* parent = nullptr)
        : QObject(parent), m_state(state), m_clock(clock), m_sink(sink)
    {
    }

    // Whole seconds between the clock and the last record taken.
    double secondsSinceLastRecord() const;

    // One tick of the logger timer; true when a record was due, handed to
    // the store and announced.
    bool tick();
    // Milliseconds from now until the next record is due: 0 when it is due
    // now, else until the next clock second begins.
    int msUntilDue() const;

    // Each tick waits for the store to try its record and announce it; for
    // tools that drive the ticks by hand instead of the timer.
    void setHandDriven(bool on) { m_handDriven = on; }

    // The day count and time of day of the last record taken; a record is
    // due once the clock is a second away from them.
    double lastRecordDate() const { return m_lastDate; }
    double lastRecordTime() const { return m_lastTime; }
    void setLastRecord(double date, double time)
    {
        m_lastDate = date;
        m_lastTime = time;
    }

    RecordSink& sink() { return m_sink; }

    // The kind of outage the link is in (none while it answers), for the
    // records whose readings are not fresh.
    void setOutage(std::optional<OutageKind> kind) { m_outage = kind; }
    // The label of a record taken now: empty when the readings came from an
    // answer within the meter's freshMs; else the link's outage kind, waiting
    // before the first answer, timeout when the answers stopped although
    // the link does not say so yet.
    QString labelNow() const;

signals:
    // A record was taken and handed to the store; it reaches the file later,
    // or waits in memory while the file cannot be written.
    void sampleTaken(const tr::PendingRecord& record);

private:
    const MeterState& m_state;
    const Clock& m_clock;
    RecordSink& m_sink;
    bool m_handDriven = false;
    std::optional<OutageKind> m_outage = OutageKind::Closed;
    double m_lastTime = 0; // time of day of the last record
    double m_lastDate = 0; // day count of the last record
};

} // namespace tr

Q_DECLARE_METATYPE(tr::PendingRecord)
