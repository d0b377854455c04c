// This file declares the poller: every 500 ms while the link is open it reads
// the meter's input registers, holding registers and both relay inputs.
#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

#include "MeterState.h"

namespace tr {

class LinkLibrary;

class Poller : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 500;

    Poller(MeterState& state, LinkLibrary& link, QObject* parent = nullptr);

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    bool isRunning() const { return m_timer.isActive(); }

    // One poll: four library calls, each followed by a yield.
    void pollOnce();

    // Handles pending events between two library calls; tests replace it.
    std::function<void()> yield;

    int droppedPolls() const { return m_dropped; }

private:
    MeterState& m_state;
    LinkLibrary& m_link;
    QTimer m_timer;
    bool m_polling = false;
    int m_dropped = 0;
};

} // namespace tr
