// This file implements the main window's life: its load, keys, the exit
// command, the refused close and the switch to the parameter editor.
#include "ssqx.h"

#include <limits>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "PictureBox.h"
#include "Program.h"

namespace tr {

ssqx::ssqx(Program& program) : QWidget(nullptr), m_program(program), m_state(program.state())
{
    m_shownTime.fill(std::numeric_limits<double>::quiet_NaN());
    m_shownDate.fill(std::numeric_limits<double>::quiet_NaN());
    buildControls();
    connectHandlers();
    // One application-wide filter serves the key preview and the double-click
    // on the Y-axis labels.
    qApp->installEventFilter(this);
}

ssqx::~ssqx()
{
    qApp->removeEventFilter(this);
}

void ssqx::connectHandlers()
{
    connect(Command1, &QPushButton::clicked, this, &ssqx::Command1_Click);
    connect(Command21, &QPushButton::clicked, this, &ssqx::Command21_Click);
    connect(Command9, &QPushButton::clicked, this, &ssqx::Command9_Click);
    connect(Command10, &QPushButton::clicked, this, &ssqx::Command10_Click);
    connect(Command3, &QPushButton::clicked, this, &ssqx::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &ssqx::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &ssqx::Command5_Click);
    connect(Command7, &QPushButton::clicked, this, &ssqx::Command7_Click);
    connect(Command8, &QPushButton::clicked, this, &ssqx::Command8_Click);
    connect(Command26, &QPushButton::clicked, this, &ssqx::Command26_Click);
    connect(hc, &QSlider::valueChanged, this, &ssqx::hc_Change);
    connect(Timer1, &QTimer::timeout, this, &ssqx::Timer1_Timer);
    connect(Timer2, &QTimer::timeout, this, &ssqx::Timer2_Timer);
    connect(Timer3, &QTimer::timeout, this, &ssqx::Timer3_Timer);
}

void ssqx::Form_Load()
{
    // 1. Full scale of the chart.
    m_state.YScaleMax = 6000;
    // 2. Port lists and options.
    fillPortLists();
    // 3. Chart navigation state.
    win.PanLimit = False;
    m_state.LoggingEnabled = True;
    win.PanSteps = 0;
    hc->setEnabled(false);
    Command3->setEnabled(false);
    Command7->setEnabled(false);
    for (int i = 1; i <= 321; ++i)
        chart.GapMark[size_t(i)] = 0;
    win.ZoomLevel = 1;
    // 4. Database connection, ring position and the live window.
    InitChartState();
    // 5. From now on only the exit command closes the window.
    KeepOpen = True;
    // 6. Chart surfaces in twips.
    place(pt0, 1620, 2310, 12010, 7510);
    place(pt, 0, 30, 12008, 7508);
    pt->setScale(ChartW, ChartH);
    Label19->setText(QString::number(int(ChartW)));
    Label20->setText(QString::number(int(ChartH)));
    // 7. Ruler off; the slider is out of the tab order at 0.
    RulerMode = False;
    hc->setFocusPolicy(Qt::ClickFocus); // out of the tab order
    hc->setValue(0);
    // 8. The first window and its drawing.
    LoadHistoryWindow();
    RedrawChart();

    Timer1->start();
    Timer2->start();
    Timer3->start();
}

void ssqx::keyDown(int keyCode)
{
    switch (keyCode) {
    case 113: // F2
        if (win.ZoomLevel > 1)
            Command3_Click();
        break;
    case 112: // F1
        if (win.ZoomLevel < 4)
            Command4_Click();
        break;
    case 117: // F6
        if (win.PanSteps > 0)
            PanNewer();
        break;
    case 118: // F7
        if (!isSet(win.PanLimit))
            PanOlder();
        break;
    case 115: // F4
        Command5_Click();
        break;
    case 27: // Esc
        Command1_Click();
        break;
    default: // F3 "打印" and F5 "选择" do nothing
        break;
    }
}

static int windowsKeyCode(int qtKey)
{
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return 112 + (qtKey - Qt::Key_F1);
    if (qtKey == Qt::Key_Escape)
        return 27;
    return 0;
}

bool ssqx::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonDblClick) {
        for (int i = 0; i < 6; ++i)
            if (watched == Label5(i)) {
                Label5_DblClick(i);
                return false;
            }
    }
    // Key preview: the window sees each key before the control that has the
    // focus. A key that is not taken travels on to the parents, so only the
    // first receiver in this window counts.
    if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->window() != this || !isVisible())
            return false;
        QWidget* first = QApplication::focusWidget();
        if (!first || first->window() != this)
            first = this;
        if (w != first)
            return false;
        const int code = windowsKeyCode(static_cast<QKeyEvent*>(e)->key());
        if (code)
            keyDown(code);
    }
    return false;
}

void ssqx::Command1_Click()
{
    // 1. Close the database objects.
    m_db.close();
    // 2-3. Let the window go, and unload it.
    KeepOpen = False;
    close();
    // 4. End the process at once, without closing the link.
    m_program.endProcess();
}

void ssqx::unloadHandler()
{
    m_db.close();
    m_state.LoggingEnabled = False;
}

void ssqx::closeEvent(QCloseEvent* e)
{
    // A refused close leaves the connection and the logging flag alone; only
    // the exit command's unload runs the unload steps.
    if (isSet(KeepOpen)) {
        e->ignore();
        return;
    }
    unloadHandler();
    e->accept();
}

void ssqx::Command21_Click()
{
    m_program.showEditor();
}

} // namespace tr
