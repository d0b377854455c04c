// This file implements the splash window: a picture, a caption and the timed
// hand-over to the main window.
#include "frmSplash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include "Controls.h"
#include "Helpers.h"
#include "Program.h"

namespace tr {

// Shows a painted start-up picture for about a second and a half, then hands control to the
// Program. The constructor only prepares the caption and two timers; nothing runs until Form_Load
// starts Timer2. Timer2 counts ticks in SplashTicks and starts Timer1, whose single tick calls
// handOver, and that closes this window.
frmSplash::frmSplash(Program& program) : QWidget(nullptr), m_program(program)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(px(14985), px(5220));
    setWindowColor(this, Qt::black);

    Label1 = new QLabel(QStringLiteral("系统正在初始化数据引擎，请稍后。。。。。。"), this);
    place(Label1, 5610, 1680, 7005, 735);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setFont(uiFont(15));
    setTextColor(Label1, Qt::white);
    Label1->setAttribute(Qt::WA_TranslucentBackground);

    Timer2 = new QTimer(this);
    Timer2->setInterval(200);
    connect(Timer2, &QTimer::timeout, this, &frmSplash::Timer2_Timer);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    // Uses rect(), so it has to follow the resize above to centre the final size.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void frmSplash::Form_Load()
{
    Timer2->start();
}

void frmSplash::Timer2_Timer()
{
    ++SplashTicks;
    // Ticks 1 to 6 only count; the seventh, 1400 ms after Form_Load, goes on to Timer1, which adds
    // 100 ms.
    if (SplashTicks <= 6)
        return;
    Timer2->stop();
    SplashTicks = 0;
    Timer1->start();
}

void frmSplash::Timer1_Timer()
{
    // Both timers repeat, so they are stopped before the hand-over; a further tick would build the
    // main window again.
    Timer2->stop();
    Timer1->stop();
    m_program.handOver();
}

void frmSplash::Form_Unload()
{
    Timer1->stop();
}

void frmSplash::closeEvent(QCloseEvent*)
{
    Form_Unload();
}

// The background picture: a dark panel with a stylised meter face on the left.
void frmSplash::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::black);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(10, 24, 48));
    g.setColorAt(1, QColor(0, 0, 0));
    p.fillRect(rect(), g);

    const QRectF face(40, 60, 300, 220);
    p.setPen(QPen(QColor(90, 110, 140), 3));
    p.setBrush(QColor(24, 28, 36));
    p.drawRoundedRect(face, 14, 14);
    // The face spans x 40 to 340 and y 60 to 280, which leaves the display x 64 to 316 and y 90 to
    // 170.
    const QRectF display = face.adjusted(24, 30, -24, -110);
    p.setBrush(QColor(8, 40, 8));
    p.setPen(Qt::NoPen);
    p.drawRect(display);
    p.setPen(QColor(80, 255, 80));
    p.setFont(uiFont(26, true, false, QStringLiteral("Arial")));
    p.drawText(display, Qt::AlignCenter, QStringLiteral("220.5 V"));
    p.setPen(QColor(200, 210, 230));
    p.setFont(uiFont(15, true, false, QStringLiteral("Arial")));
    p.drawText(face.adjusted(0, 130, 0, -40), Qt::AlignCenter, QStringLiteral("TR8420P"));
    for (int i = 0; i < 2; ++i) {
        // Green lamp at x 100, red at x 140, both at y 255.
        p.setBrush(i ? QColor(255, 70, 70) : QColor(70, 200, 70));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(face.left() + 60 + i * 40, face.bottom() - 25), 7, 7);
    }
    QPainterPath wave;
    for (int x = 0; x <= 560; ++x) {
        // Three full periods across 560 pixels, swinging between y 282 and 318.
        const double y = 300 + 18 * std::sin(x / 560.0 * 6 * M_PI);
        x ? wave.lineTo(380 + x, y) : wave.moveTo(380, y);
    }
    // Without this the path would be filled with the red left from the last lamp.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 120, 200), 2));
    p.drawPath(wave);
}

} // namespace tr
