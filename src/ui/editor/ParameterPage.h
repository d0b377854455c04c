// This file declares one tab of the parameter editor: a row per register,
// with its caption, the value field, an input (a list or a text box) and the
// "修改" button.
#pragma once

#include <optional>
#include <vector>

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tr {

class ParameterPage : public QWidget {
    Q_OBJECT
public:
    // Place of one row, in twips from the tab control's top-left corner.
    struct Row {
        int reg; // register index, register reg + 1
        const char* caption;
        int cx, cy;                     // caption
        int vx, vy;                     // value field
        int ix, iy;                     // input
        int bx, by;                     // "修改" button
        int listWidth;                  // width of the input list, 0 for a text box
        std::vector<const char*> items; // the list's items
        int shownItem;                  // the item the list shows at first
    };

    ParameterPage(const std::vector<Row>& rows, QWidget* parent);

    bool hasRegister(int reg) const;
    // Register reg's value field shows text.
    void showValue(int reg, const QString& text);
    // The input of register reg: its text, and whether it is a list.
    QString inputText(int reg) const;
    bool isList(int reg) const;
    // The result of register reg's last write, beside its button.
    void showResult(int reg, const QString& text, bool ok);
    // Closes any input list that is open; true when one was.
    bool closeLists();

signals:
    void writeRequested(int reg);

private:
    struct RowControls {
        int reg;
        QLabel* value;
        QComboBox* list; // nullptr for a text row
        QLineEdit* text; // nullptr for a list row
        QLabel* result;
    };
    const RowControls* find(int reg) const;

    std::vector<RowControls> m_rows;
};

} // namespace tr
