// This file declares the parameter editor: the sixteen holding registers of the
// meter, decoded on four tabs, each rewritten by its own "修改" button.
#pragma once

#include <optional>

#include <QWidget>

#include "Controls.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTimer;

namespace tr {

class Program;

// The text of D_4WRW(i) for a register value, or nullopt to leave it unchanged.
std::optional<QString> parameterText(int index, int32_t value);

class CONFIG1 : public QWidget {
    Q_OBJECT
public:
    explicit CONFIG1(Program& program);

    QWidget* SSTab1 = nullptr;      // the tab control
    QTabBar* tabs = nullptr;        // its tab strip
    ControlArray<QWidget, 4> pages; // 0 继电器, 1 变送, 2 输入, 3 通讯
    QPushButton* Command11 = nullptr;
    QTimer* Timer1 = nullptr;

    ControlArray<QLabel, 27> Label1;
    ControlArray<QLabel, 16> D_4WRW;
    ControlArray<QLineEdit, 16> D_4wT;
    ControlArray<QPushButton, 16> Command3;
    QComboBox* Combo11 = nullptr;
    QComboBox* Combo1 = nullptr;
    QComboBox* Combo19 = nullptr;
    QComboBox* Combo20 = nullptr;
    QComboBox* Combo12 = nullptr;
    QComboBox* Combo17 = nullptr;

    QComboBox* comboOfRow(int i) const; // nullptr for text rows

    void Timer1_Timer();        // refresh the value labels
    void Command3_Click(int i); // write register i + 1
    void Command11_Click();     // back to the main window

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void buildControls();
    void fillLists();
    void showPage(int page);

    Program& m_program;
};

} // namespace tr
