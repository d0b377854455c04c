// This file declares the bottom row of the main window: the two alarm relay
// fields and the buttons "参数设置" and "退出".
#pragma once

#include <array>

#include <QWidget>

#include "MeterState.h"

class QLabel;
class QPushButton;

namespace tr {

class BottomRow : public QWidget {
    Q_OBJECT
public:
    explicit BottomRow(QWidget* parent);

    void setRelays(const std::array<int32_t, RelayCount>& relays);
    // The editor and the (hidden) calibration button work while the link is open.
    void setLinkOpen(bool open);

signals:
    void editorRequested();
    void exitRequested();

private:
    std::array<QLabel*, RelayCount> m_relays{};
    QPushButton* m_editorButton = nullptr;
    QPushButton* m_exitButton = nullptr;
    QPushButton* m_calibrationButton = nullptr; // hidden
};

} // namespace tr
