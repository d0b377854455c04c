// This file declares the clock panel at the top right: the date and time
// fields, which the ruler also uses for the time under its cursor, and the
// model field.
#pragma once

#include <QWidget>

#include "core/Clock.h"
#include "core/MeterState.h"

class QLabel;
class QTimer;

namespace tr {

class ClockPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 1000;

    ClockPanel(const MeterState& state, const Clock& clock, QWidget* parent);

    void start();
    // While held (the ruler is on) the fields keep what the ruler shows.
    void setHeld(bool held) { m_held = held; }
    // The clock's tick: the model field, then the date and time unless held.
    void onClockTick();

    // A record's date and time in the fields, without changing their colour
    // (the first record of a newly loaded chart window) or marked as a
    // read-back (the record under the ruler cursor).
    void showRecordTime(double date, double time);
    void showCursorTime(double date, double time);
    // The fields' own colours again.
    void resetColours();

private:
    const MeterState& m_state;
    const Clock& m_clock;
    QLabel* m_date = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_model = nullptr;
    QTimer* m_timer = nullptr;
    bool m_held = false;
};

} // namespace tr
