// This file declares the parameter editor: the sixteen holding registers of
// the meter, decoded on four tabs, each rewritten by its own "修改" button.
#pragma once

#include <array>
#include <functional>
#include <map>

#include <QWidget>

#include "core/MeterRegisters.h"
#include "core/MeterState.h"
#include "link/LinkWorker.h"

class QTabBar;
class QPushButton;
class QTimer;

namespace tr {

class Meter;
class ParameterPage;

class ParameterEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 1000;
    enum Page { RelayPage = 0, RetransmissionPage = 1, InputPage = 2, CommunicationPage = 3 };

    explicit ParameterEditor(Meter& meter);

    // Shows the registers as last polled.
    void onRefreshTick();
    // Writes the register from its row's input; a failed write is repeated
    // once. A text without a number writes nothing; the meter's address,
    // baud rate and parity are written only once the operator confirms.
    void writeRegister(HoldingRegister reg);
    // Asks the operator to confirm a write that ends the link; tests replace it.
    std::function<bool(const QString& question)> confirm;
    // Back to the main window: announces backRequested.
    void goBack();

    // The number last taken from a list row or a typed row.
    int32_t listValue() const { return m_listValue; }
    int32_t typedValue() const { return m_typedValue; }

signals:
    // " Esc 返回": the editor is done.
    void backRequested();
    // The meter took address through a write of its address register.
    void addressChanged(int32_t address);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void showPage(int page);
    void onWriteFinished(quint64 id, int number, int32_t value, CallResult first, CallResult repeat,
                         LinkError error);
    ParameterPage* pageOfRegister(HoldingRegister reg) const;

    Meter& m_meter;
    QTabBar* m_tabs = nullptr;
    std::array<ParameterPage*, 4> m_pages{};
    QPushButton* m_backButton = nullptr;
    QTimer* m_refreshTimer = nullptr;
    int32_t m_listValue = 0;
    int32_t m_typedValue = 0;
    std::map<HoldingRegister, int> m_pendingWrites; // writes asked for and not finished
};

} // namespace tr
