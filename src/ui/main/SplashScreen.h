// This file declares the splash screen that the program starts with: seven
// ticks of 200 ms, then one of 100 ms that hands over to the main window.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace tr {

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int CountIntervalMs = 200;
    static constexpr int HandOverIntervalMs = 100;

    SplashScreen();

    void start();
    int ticks() const { return m_ticks; }

    // The timers' ticks, public so that tests can drive them by hand.
    void onCountTick();
    void onHandOverTick();

signals:
    void handOverDue();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override {} // keys cannot skip the splash
    void closeEvent(QCloseEvent*) override;

private:
    QLabel* m_caption = nullptr;
    QTimer* m_countTimer = nullptr;
    QTimer* m_handOverTimer = nullptr;
    int16_t m_ticks = 0;
};

} // namespace tr
