// This file implements the logger's host window: its load opens the logger's
// own connection and starts the 100 ms timer.
#include "mscom.h"

#include <QTimer>

#include "Helpers.h"

namespace tr {

mscom::mscom(SharedState& state, const Clock& clock, const QString& dbPath)
    : QWidget(nullptr), m_logger(state, clock, m_db)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    resize(px(4065), px(2175));
    m_db.open(dbPath);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &mscom::Timer1_Timer);
    Timer1->start();
}

} // namespace tr
