// This file declares the poller: every 500 ms while the line is open it asks
// the link worker for one poll of the next of its meters, and writes the
// answers into that meter's state as they arrive, on the thread that owns
// the states. It is the only writer of a meter's readings, parameters and
// relays.
#pragma once

#include <vector>

#include <QObject>
#include <QTimer>

#include "core/MeterState.h"
#include "link/LinkWorker.h"

namespace tr {

class Poller : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = PollIntervalMs;

    explicit Poller(LinkWorker& worker, QObject* parent = nullptr);

    // The meters on the line, polled in turn, one per tick; a state stays
    // the meter's, the poller only writes what the meter answered into it.
    void addMeter(MeterState& state);
    void removeMeter(const MeterState& state);
    // The line's port, baud rate and parity; each meter gives its address.
    void setLine(const LinkSettings& settings) { m_line = settings; }

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    bool isRunning() const { return m_timer.isActive(); }

    // Asks for one poll. A poll that would start while the last one is still
    // out is dropped, so that a slow meter never queues polls up.
    void pollOnce();
    bool isPolling() const { return m_outstanding; }
    int droppedPolls() const { return m_dropped; }

signals:
    // The poll's four answers have been written into the meter's state.
    void pollFinished(const tr::MeterState* meter);

private:
    void onInputs(CallResult result, const InputBlock& regs);
    void onParams(CallResult result, const ParamBlock& regs);
    void onRelay(int index, CallResult state);
    void onDone();
    void assertOwnThread() const;

    LinkWorker& m_worker;
    std::vector<MeterState*> m_meters;
    size_t m_next = 0;              // the meter the next tick polls
    MeterState* m_polled = nullptr; // the meter whose poll is out; null once it left
    bool m_outstanding = false;     // a poll is out
    bool m_inputsRead = false;      // the poll out read the measurements
    LinkSettings m_line;
    QTimer m_timer;
    int m_dropped = 0;
};

} // namespace tr
