// This file declares the chart's function buttons: the frame "功能" right of
// the chart with "F1 缩小" .. "F7 右移", whose enabled states follow the zoom
// level and the window's place.
#pragma once

#include <QObject>

class QGroupBox;
class QPushButton;
class QWidget;

namespace tr {

class ChartFunctionButtons : public QObject {
    Q_OBJECT
public:
    // Builds the buttons on panel, the chart panel.
    explicit ChartFunctionButtons(QWidget* panel);

    // "F2 放大" is offered above level 1, "F1 缩小" below level 4.
    void showZoomLevel(int level);
    // "F6 左移" and "F7 右移", as the window can move.
    void offerNewer(bool on);
    void offerOlder(bool on);
    // "F4 复原" while the ruler is on, else "F4 标尺".
    void showRulerOn(bool on);
    void focusRulerButton();
    // Where the menu of "F3 打印" opens.
    QWidget* printButton() const;

signals:
    void zoomOutClicked();
    void zoomInClicked();
    void printClicked();
    void rulerClicked();
    void selectClicked();
    void newerClicked();
    void olderClicked();

private:
    QGroupBox* m_frame = nullptr;
    QPushButton* m_zoomOut = nullptr; // "F1 缩小"
    QPushButton* m_zoomIn = nullptr;  // "F2 放大"
    QPushButton* m_print = nullptr;   // "F3 打印"
    QPushButton* m_ruler = nullptr;   // "F4 标尺" / "F4 复原"
    QPushButton* m_select = nullptr;  // "F5 选择"
    QPushButton* m_newer = nullptr;   // "F6 左移"
    QPushButton* m_older = nullptr;   // "F7 右移"
};

} // namespace tr
