// This file declares the main window: its controls, and the handlers that the
// subsystems implement in their own folders (port panel in link/, refresh and
// clock in readout/, chart window, drawing, zoom and ruler in chart/).
#pragma once

#include <memory>

#include <QWidget>

#include "ChartCore.h"
#include "Controls.h"
#include "SampleDb.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace tr {

class Program;
class PictureBox;

class ssqx : public QWidget {
    Q_OBJECT
public:
    explicit ssqx(Program& program);
    ~ssqx() override;

    // Port panel and clock, top row.
    QGroupBox* Frame6 = nullptr;
    ControlArray<QGroupBox, 2> Frame5;
    ControlArray<QGroupBox, 2> Frame2;
    ControlArray<QLabel, 28> Label1;
    QComboBox* Combo1 = nullptr;
    QComboBox* Combo2 = nullptr;
    ControlArray<QRadioButton, 3> Option1;
    ControlArray<QRadioButton, 3> Option2;
    QPushButton* Command9 = nullptr;
    QPushButton* Command10 = nullptr;
    ControlArray<QLabel, 11> Label2;
    ControlArray<QLabel, 202> D_3W;

    // Reading and parameter panel.
    QGroupBox* Frame4 = nullptr;
    ControlArray<QLabel, 167> D_4W;

    // Chart area.
    QSlider* hc = nullptr;
    QWidget* pt0 = nullptr;
    PictureBox* pt = nullptr;
    ControlArray<QLabel, 6> Label5;
    ControlArray<QLabel, 6> Label6;
    QLabel* Label11 = nullptr;
    ControlArray<QLabel, 1> Label8;
    QLabel* Label9 = nullptr;
    QLineEdit* YKD = nullptr;
    QPushButton* Command26 = nullptr;
    ControlArray<QLabel, 9> Label4;
    ControlArray<QLabel, 9> Label7;

    // Function buttons.
    QGroupBox* Frame3 = nullptr;
    QPushButton* Command4 = nullptr; // "F1 缩小"
    QPushButton* Command3 = nullptr; // "F2 放大"
    QPushButton* Command2 = nullptr; // "F3 打印"
    QPushButton* Command5 = nullptr; // "F4 标尺"
    QPushButton* Command6 = nullptr; // "F5 选择"
    QPushButton* Command7 = nullptr; // "F6 左移"
    QPushButton* Command8 = nullptr; // "F7 右移"

    // Bottom row.
    ControlArray<QLabel, 2> D_2R;
    ControlArray<QLabel, 1> Label10;
    QGroupBox* Frame1 = nullptr;
    QPushButton* Command21 = nullptr; // "参数设置"
    QPushButton* Command1 = nullptr;  // "退出"
    QPushButton* Command22 = nullptr;
    QPushButton* Command23 = nullptr;
    QPushButton* Command24 = nullptr;
    QLabel* Label19 = nullptr;
    QLabel* Label20 = nullptr;

    QTimer* Timer1 = nullptr; // refresh, 200 ms
    QTimer* Timer2 = nullptr; // chart redraw, 1 s
    QTimer* Timer3 = nullptr; // clock, 1 s

    // Window variables.
    Flag KeepOpen = False;
    Flag RulerMode = False;
    ChartBuffers chart;
    ChartWindow win;

    // Lifecycle (app/).
    void Form_Load();
    void Command1_Click();  // exit command
    void Command21_Click(); // switch to the parameter editor
    void keyDown(int keyCode);

    // Port panel (link/).
    void fillPortLists();
    void Command9_Click();  // open
    void Command10_Click(); // close

    // Refresh and clock (readout/).
    void Timer1_Timer();
    void Timer3_Timer();

    // Chart window (chart/).
    void InitChartState();
    void ResetToLiveEnd();
    void ClearChartBuffers();
    void LoadHistoryWindow();
    void AppendLiveSample();
    void PanOlder();
    void PanNewer();
    void Command7_Click() { PanNewer(); } // "F6 左移"
    void Command8_Click() { PanOlder(); } // "F7 右移"

    // Drawing (chart/).
    void RedrawChart();
    void DrawGrid();
    void ApplyZoom();
    void DrawCurves();
    void Timer2_Timer() { RedrawChart(); }
    void Label5_DblClick(int index);
    void Command26_Click();

    // Zoom and ruler (chart/).
    void Command3_Click(); // zoom in
    void Command4_Click(); // zoom out
    void Command5_Click(); // ruler on/off
    void hc_Change(int value);

    SampleDb& db() { return m_db; }
    Program& program() { return m_program; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void buildControls();
    void connectHandlers();
    void unloadHandler();
    void setCursorLine(uint32_t color, double x1, double y1, double x2, double y2);
    void setRefreshRunning(bool on);
    void showMovedBack();
    void setLiveWindow();

    Program& m_program;
    SharedState& m_state;
    SampleDb m_db;
    std::array<double, 9> m_shownTime; // what Label4(i) shows, NaN until first drawn
    std::array<double, 9> m_shownDate; // what Label7(i) shows
};

} // namespace tr
