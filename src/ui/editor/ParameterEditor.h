// This file declares the parameter editor: the sixteen holding registers of
// the meter, decoded on four tabs, each rewritten by its own "修改" button.
#pragma once

#include <array>
#include <optional>

#include <QWidget>

#include "MeterState.h"

class QTabBar;
class QPushButton;
class QTimer;

namespace tr {

class DesktopApp;
class ParameterPage;

// The text of register i's value field for a value, or nullopt to leave the
// field unchanged.
std::optional<QString> parameterText(int index, int32_t value);

class ParameterEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 1000;
    enum Page { RelayPage = 0, RetransmissionPage = 1, InputPage = 2, CommunicationPage = 3 };

    explicit ParameterEditor(DesktopApp& app);

    // Shows the registers as last polled.
    void onRefreshTick();
    // Writes register i + 1 from its row's input; a failed write is repeated once.
    void writeRegister(int i);
    // Back to the main window.
    void goBack();

    // The number last taken from a list row or a typed row.
    int32_t listValue() const { return m_listValue; }
    int32_t typedValue() const { return m_typedValue; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void showPage(int page);
    ParameterPage* pageOfRegister(int i) const;

    DesktopApp& m_app;
    QTabBar* m_tabs = nullptr;
    std::array<ParameterPage*, 4> m_pages{};
    QPushButton* m_backButton = nullptr;
    QTimer* m_refreshTimer = nullptr;
    int32_t m_listValue = 0;
    int32_t m_typedValue = 0;
};

} // namespace tr
