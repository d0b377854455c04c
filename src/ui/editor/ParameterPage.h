// This file declares one tab of the parameter editor: a row per register,
// with its caption, the value field, an input (a list or a text box) and the
// "修改" button.
#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "core/MeterRegisters.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tr {

class ParameterPage : public QWidget {
    Q_OBJECT
public:
    // A control's top-left corner, in twips from the tab control's.
    struct Place {
        int x = 0, y = 0;
    };
    // One row: the register it shows and writes, its caption and places, and
    // for a list its width and items.
    struct Row {
        HoldingRegister reg;
        const char* caption;
        Place captionAt, valueAt, inputAt, buttonAt; // "修改" is the button
        int listWidth = 0;                           // width of the input list, 0 for a text box
        std::vector<const char*> items{};            // the list's items
        int shownItem = 0;                           // the item the list shows at first
        int valueWidth = 1545;                       // width of the value field
    };
    // Width of the tab control, in twips: a row's result ends inside it.
    static constexpr int Width = 12375;

    ParameterPage(const std::vector<Row>& rows, QWidget* parent);

    bool hasRegister(HoldingRegister reg) const;
    // Register reg's value field shows text.
    void showValue(HoldingRegister reg, const QString& text);
    // The input of register reg: its text, and whether it is a list.
    QString inputText(HoldingRegister reg) const;
    bool isList(HoldingRegister reg) const;
    // The result of register reg's last write, beside its button.
    void showResult(HoldingRegister reg, const QString& text, bool ok);
    // Closes any input list that is open; true when one was.
    bool closeLists();

signals:
    void writeRequested(HoldingRegister reg);

private:
    struct RowControls {
        HoldingRegister reg;
        QLabel* value;
        QComboBox* list; // nullptr for a text row
        QLineEdit* text; // nullptr for a list row
        QLabel* result;
    };
    const RowControls* find(HoldingRegister reg) const;

    std::vector<RowControls> m_rows;
};

} // namespace tr
