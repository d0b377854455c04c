// This file implements one tab of the parameter editor.
#include "ui/editor/ParameterPage.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/common/Look.h"

namespace tr {

namespace {

// Builds the rows of one tab from a table and keeps, for each register, its value field, its input
// and its result label. A page sends nothing to the meter: a button emits writeRequested with its
// register, and the receiver reads the input through inputText and reports back through
// showResult. Lookups by register go through find, so a register of another tab changes nothing
// and yields an empty or false answer. m_rows keeps the table's order, on which the constructor's
// later passes rely.
void showStart(QComboBox* list)
{
    if (QLineEdit* edit = list->lineEdit())
        edit->setCursorPosition(0);
}

} // namespace

ParameterPage::ParameterPage(const std::vector<Row>& rows, QWidget* parent) : QWidget(parent)
{
    const QFont captionFont = uiFont(9, false, true);
    const QFont valueFont = uiFont(10.5, false, true);
    const QFont listFont = uiFont(9, false, true);
    for (const Row& r : rows) {
        auto* caption = new QLabel(tr(r.caption), this);
        place(caption, r.captionAt.x, r.captionAt.y, 1005, 255);
        caption->setFont(captionFont);

        auto* value = new QLabel(this);
        value->setObjectName(QStringLiteral("valueField%1").arg(slotOf(r.reg)));
        place(value, r.valueAt.x, r.valueAt.y, r.valueWidth, 285);
        setBackColor(value, rgb(0xFFFFFF));
        setBorder(value);
        value->setFont(valueFont);

        auto* button = new QPushButton(tr("修改"), this);
        button->setObjectName(QStringLiteral("writeButton%1").arg(slotOf(r.reg)));
        place(button, r.buttonAt.x, r.buttonAt.y, 915, 405);
        // Copied, because the lambda outlives the loop's reference to the row.
        const HoldingRegister reg = r.reg;
        connect(button, &QPushButton::clicked, this, [this, reg] { emit writeRequested(reg); });

        auto* result = new QLabel(this);
        result->setObjectName(QStringLiteral("writeResult%1").arg(slotOf(r.reg)));
        const int resultX = r.buttonAt.x + 1020;
        // The label starts 105 twips right of the 915 wide button and ends at least 60 before the
        // page's Width: a button at 7470 puts it at 8490.
        place(result, resultX, r.buttonAt.y + 60, std::min(5400, Width - 60 - resultX), 285);
        result->setFont(captionFont);
        // Both input pointers start empty; a later pass fills one of them at the same index.
        m_rows.push_back({r.reg, value, nullptr, nullptr, result});
    }
    // The inputs come after the buttons, lists first.
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        if (!r.listWidth)
            continue;
        auto* list = new QComboBox(this);
        list->setObjectName(QStringLiteral("input%1").arg(slotOf(r.reg)));
        list->setEditable(true);
        list->setInsertPolicy(QComboBox::NoInsert); // Enter takes the text, the list stays
        list->setFont(listFont);
        place(list, r.inputAt.x, r.inputAt.y, r.listWidth, 300);
        for (size_t i = 0; i < r.items.size(); ++i)
            list->insertItem(int(i), tr(r.items[i]));
        // A list row needs at least one item, and shownItem must be a valid index into its items.
        list->setCurrentIndex(r.shownItem);
        list->setEditText(tr(r.items[size_t(r.shownItem)]));
        // A text longer than the field shows its start, the code that is
        // written, not its end.
        showStart(list);
        // Choosing an item puts its text into the field anew, so the cursor has to go back to the
        // start each time.
        connect(list, &QComboBox::textActivated, list, [list] { showStart(list); });
        m_rows[k].list = list;
    }
    // Creation order is also Qt's default Tab order: buttons, then lists, then text fields.
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        if (r.listWidth)
            continue;
        auto* text = new QLineEdit(this);
        text->setObjectName(QStringLiteral("input%1").arg(slotOf(r.reg)));
        place(text, r.inputAt.x, r.inputAt.y, 1215, 315);
        m_rows[k].text = text;
    }
}

// The pointer stays valid because m_rows grows only in the constructor.
const ParameterPage::RowControls* ParameterPage::find(HoldingRegister reg) const
{
    for (const RowControls& r : m_rows)
        if (r.reg == reg)
            return &r;
    return nullptr;
}

bool ParameterPage::hasRegister(HoldingRegister reg) const
{
    return find(reg) != nullptr;
}

void ParameterPage::showValue(HoldingRegister reg, const QString& text)
{
    if (const RowControls* r = find(reg))
        setTextIfChanged(r->value, text);
}

QString ParameterPage::inputText(HoldingRegister reg) const
{
    const RowControls* r = find(reg);
    if (!r)
        return QString();
    // A list gives the text in its edit field, which may be typed by hand and match no item.
    return r->list ? r->list->currentText() : r->text->text();
}

void ParameterPage::showResult(HoldingRegister reg, const QString& text, bool ok)
{
    if (const RowControls* r = find(reg)) {
        r->result->setText(text);
        setTextColor(r->result, rgb(ok ? 0x006000 : 0xC00000));
    }
}

// Closes the open lists of this page and tells whether there were any, which lets the editor
// decide whether Esc was meant for a list.
bool ParameterPage::closeLists()
{
    bool closed = false;
    for (const RowControls& r : m_rows)
        if (r.list && r.list->view()->isVisible()) {
            r.list->hidePopup();
            closed = true;
        }
    return closed;
}

bool ParameterPage::isList(HoldingRegister reg) const
{
    const RowControls* r = find(reg);
    return r && r->list;
}

} // namespace tr
