// This file declares the poller: every 500 ms while the link is open it asks
// the link worker for one poll, and writes the answers into the meter state
// as they arrive, on the thread that owns the state.
#pragma once

#include <QObject>
#include <QTimer>

#include "core/MeterState.h"
#include "link/LinkWorker.h"

namespace tr {

class Poller : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 500;

    Poller(MeterState& state, LinkWorker& worker, QObject* parent = nullptr);

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    bool isRunning() const { return m_timer.isActive(); }

    // Asks for one poll. A poll that would start while the last one is still
    // out is dropped, so that a slow meter never queues polls up.
    void pollOnce();
    bool isPolling() const { return m_outstanding; }
    int droppedPolls() const { return m_dropped; }

signals:
    // The poll's four answers have been written into the state.
    void pollFinished();

private:
    void onInputs(CallResult result, const InputBlock& regs);
    void onParams(CallResult result, const ParamBlock& regs);
    void onRelay(int index, CallResult state);
    void onDone();

    MeterState& m_state;
    LinkWorker& m_worker;
    QTimer m_timer;
    bool m_outstanding = false;
    int m_dropped = 0;
};

} // namespace tr
