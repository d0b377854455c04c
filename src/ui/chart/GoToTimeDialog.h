// This file declares the dialog of "F5 选择": a date and time between the
// oldest and the newest stored record.
#pragma once

#include <QDialog>

class QDateTimeEdit;

namespace tr {

class GoToTimeDialog : public QDialog {
    Q_OBJECT
public:
    GoToTimeDialog(const QDateTime& oldest, const QDateTime& newest, const QDateTime& shown,
                   QWidget* parent);
    QDateTime chosen() const;

private:
    QDateTimeEdit* m_edit = nullptr;
};

} // namespace tr
