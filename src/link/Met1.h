// This file declares Met1, the hidden window whose timer runs the poll cycle.
#pragma once

#include <functional>

#include <QWidget>

#include "SharedState.h"

class QTimer;

namespace tr {

class LinkLibrary;

class Met1 : public QWidget {
    Q_OBJECT
public:
    Met1(SharedState& state, LinkLibrary& link);

    QTimer* Timer1 = nullptr; // 500 ms, on from "打开" to "关闭"

    // One poll tick: four library calls, each followed by a yield.
    void Timer1_Timer();

    // Handles pending events between two library calls; tests replace it.
    std::function<void()> yield;

    int droppedTicks() const { return m_dropped; }

private:
    SharedState& m_state;
    LinkLibrary& m_link;
    bool m_inTick = false;
    int m_dropped = 0;
};

} // namespace tr
