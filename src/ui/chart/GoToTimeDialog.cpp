// This file implements the go-to-time dialog.
#include "ui/chart/GoToTimeDialog.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Numbers.h"
#include "ui/common/Look.h"

namespace tr {

// Lets the operator pick one moment between the oldest and the newest stored record. The
// constructor limits the date-time field to that span and wires OK and Cancel to QDialog's accept
// and reject, so the dialog's result code tells whether the choice counts; chosen() returns the
// field's content either way.
GoToTimeDialog::GoToTimeDialog(const QDateTime& oldest, const QDateTime& newest,
                               const QDateTime& shown, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("选择时间"));
    setFont(uiFont(10.5));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(
        tr("跳到记录时间（%1 至 %2）：").arg(recordTimeText(oldest), recordTimeText(newest)), this);
    layout->addWidget(caption);
    m_edit = new QDateTimeEdit(this);
    m_edit->setObjectName(QStringLiteral("timeEdit"));
    m_edit->setDisplayFormat(QLatin1String(RecordTimeFormat));
    m_edit->setCalendarPopup(true);
    m_edit->setDateTimeRange(oldest, newest);
    // An invalid shown time starts the field at newest, a valid one outside the span at the nearer
    // end. std::clamp needs oldest to be no later than newest.
    m_edit->setDateTime(shown.isValid() ? std::clamp(shown, oldest, newest) : newest);
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QDateTime GoToTimeDialog::chosen() const
{
    return m_edit->dateTime();
}

} // namespace tr
