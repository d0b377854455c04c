// This file implements the splash screen: a picture, a caption and the timed
// hand-over to the main window.
#include "ui/main/SplashScreen.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include "ui/common/Look.h"

namespace tr {

// Shows a frameless start picture and times the hand-over with two timers that run one after the
// other. start sets the count timer going, its seventh tick starts the hand-over timer, and that
// one's first tick emits handOverDue. Nothing here closes the widget; the signal only says that it
// is time. As closing deletes the object, it must be created with new.
SplashScreen::SplashScreen() : QWidget(nullptr)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(px(14985), px(5220));
    setWindowColor(this, Qt::black);

    m_caption = new QLabel(tr("系统正在初始化数据引擎，请稍后。。。。。。"), this);
    place(m_caption, 5610, 1680, 7005, 735);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFont(uiFont(15));
    setTextColor(m_caption, Qt::white);
    m_caption->setAttribute(Qt::WA_TranslucentBackground);

    m_countTimer = new QTimer(this);
    m_countTimer->setObjectName(QStringLiteral("countTimer"));
    m_countTimer->setInterval(CountIntervalMs);
    connect(m_countTimer, &QTimer::timeout, this, &SplashScreen::onCountTick);
    m_handOverTimer = new QTimer(this);
    m_handOverTimer->setObjectName(QStringLiteral("handOverTimer"));
    m_handOverTimer->setInterval(HandOverIntervalMs);
    connect(m_handOverTimer, &QTimer::timeout, this, &SplashScreen::onHandOverTick);

    // Without a primary screen the position is left to the window system.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void SplashScreen::start()
{
    m_countTimer->start();
}

void SplashScreen::onCountTick()
{
    ++m_ticks;
    // Ticks 1 to 6 return here. The seventh goes on after 7 x 200 = 1400 ms, and the hand-over
    // follows 100 ms later, at about 1500 ms.
    if (m_ticks <= 6)
        return;
    m_countTimer->stop();
    m_ticks = 0;
    m_handOverTimer->start();
}

void SplashScreen::onHandOverTick()
{
    // Both timers repeat, so without the stop the signal would be emitted again every 100 ms. The
    // count timer is stopped too, in case this tick is called by hand.
    m_countTimer->stop();
    m_handOverTimer->stop();
    emit handOverDue();
}

void SplashScreen::closeEvent(QCloseEvent*)
{
    // Deletion on close is deferred, so a running hand-over timer could otherwise still fire in
    // between.
    m_handOverTimer->stop();
}

// The background picture: a dark panel with a stylised meter face on the left.
void SplashScreen::paintEvent(QPaintEvent*)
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
    // The face spans 40 to 340 across and 60 to 280 down, which leaves the display 64 to 316 by 90
    // to 170.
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
        p.setBrush(i ? QColor(255, 70, 70) : QColor(70, 200, 70));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(face.left() + 60 + i * 40, face.bottom() - 25), 7, 7);
    }
    QPainterPath wave;
    for (int x = 0; x <= 560; ++x) {
        // The angle runs from 0 to 6 pi over 560 pixels: three full waves between y = 282 and y =
        // 318.
        const double y = 300 + 18 * std::sin(x / 560.0 * 6 * M_PI);
        x ? wave.lineTo(380 + x, y) : wave.moveTo(380, y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 120, 200), 2));
    p.drawPath(wave);
}

} // namespace tr
