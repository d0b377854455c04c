// This file declares mscom, the hidden window whose timer runs the logger.
#pragma once

#include <QWidget>

#include "SampleLogger.h"

class QTimer;

namespace tr {

class mscom : public QWidget {
    Q_OBJECT
public:
    mscom(SharedState& state, const Clock& clock, const QString& dbPath);

    QTimer* Timer1 = nullptr; // 100 ms, from creation to the end of the process

    void Timer1_Timer() { m_logger.tick(); }

    SampleLogger& logger() { return m_logger; }
    SampleDb& db() { return m_db; }

private:
    SampleDb m_db;
    SampleLogger m_logger;
};

} // namespace tr
