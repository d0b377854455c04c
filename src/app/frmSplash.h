// This file declares the splash window that the program starts with.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace tr {

class Program;

class frmSplash : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(Program& program);

    QLabel* Label1 = nullptr;
    QTimer* Timer2 = nullptr; // 200 ms, counts seven ticks
    QTimer* Timer1 = nullptr; // 100 ms, one tick: the hand-over

    int16_t SplashTicks = 0;

    void Form_Load();
    void Timer2_Timer();
    void Timer1_Timer();
    void Form_Unload();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override {} // keys cannot skip the splash
    void closeEvent(QCloseEvent*) override;

private:
    Program& m_program;
};

} // namespace tr
