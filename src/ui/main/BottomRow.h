// This file declares the bottom row of the main window: the two alarm relay
// fields and the buttons "参数设置" and "退出".
#pragma once

#include <array>
#include <functional>

#include <QWidget>

#include "core/MeterState.h"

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
    // Relay fields whose values are not the meter's current ones are grey.
    void setRelaysStale(bool stale);
    // The link's state, in words and colour; details() gives the tooltip's
    // text when the operator hovers the field.
    void setLinkStatus(const QString& text, bool ok, std::function<QString()> details);
    // The store's state: empty while storing works.
    // trouble: the text says what goes wrong (red on pink); else a calm note,
    // such as who keeps the records.
    void setStoreStatus(const QString& text, const QString& details, bool trouble = true);

signals:
    void editorRequested();
    void linkDetailsRequested();
    // A double click on the link's state: the traffic monitor.
    void trafficRequested();
    void exitRequested();

private:
    std::array<QLabel*, RelayCount> m_relays{};
    QPushButton* m_editorButton = nullptr;
    QPushButton* m_exitButton = nullptr;
    QPushButton* m_calibrationButton = nullptr; // hidden
    QLabel* m_linkStatus = nullptr;
    QLabel* m_storeStatus = nullptr;
    std::function<QString()> m_linkDetails;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

} // namespace tr
