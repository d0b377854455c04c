// This file implements printing, saving and exporting from the chart.
#include "ui/chart/ChartOutput.h"

#include <thread>

#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>

#include "core/Numbers.h"
#include "export/RecordExporter.h"
#include "ui/chart/ChartPage.h"
#include "ui/chart/ChartPanel.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

// Prints the chart or, when preview is set, only opens the preview. The page is gathered once,
// before either dialog opens, so samples that arrive while the operator is choosing change neither
// the preview nor the printout. Cancelling the print dialog prints nothing.
void printChart(ChartPanel& panel, bool preview)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("TR8420P"));
    const ChartPage page = chartPage(panel);
    // The lambda holds page by reference, so it must not outlive this call; both dialogs run
    // modally inside it. The rectangle is read from the printer at paint time, because paper and
    // orientation can be changed in the dialog. The painter's destruction at the end of the lambda
    // finishes the job.
    auto paint = [&page](QPrinter* pr) {
        QPainter p(pr);
        paintChartPage(p, QRect(QPoint(0, 0), QSize(pr->width(), pr->height())), page);
    };
    if (preview) {
        QPrintPreviewDialog dialog(&printer, &panel);
        dialog.setWindowTitle(QCoreApplication::translate("tr::ChartOutput", "打印预览"));
        // The preview asks for its pages again when its settings change, so paint can run several
        // times for one dialog.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, paint);
        dialog.exec();
        return;
    }
    QPrintDialog dialog(&printer, &panel);
    dialog.setWindowTitle(QCoreApplication::translate("tr::ChartOutput", "打印曲线"));
    if (dialog.exec() == QDialog::Accepted)
        paint(&printer);
}

// Unlike printChart, this gathers the page after the dialog has closed, so the file shows the
// chart as it stands once the name is confirmed. A failure of either writer ends in the same
// warning, which names the path.
void saveChart(ChartPanel& panel, bool pdf)
{
    const QString path = QFileDialog::getSaveFileName(
        &panel,
        pdf ? QCoreApplication::translate("tr::ChartOutput", "保存为 PDF")
            : QCoreApplication::translate("tr::ChartOutput", "保存为 PNG"),
        QStringLiteral("tr8420p-chart.%1").arg(pdf ? QStringLiteral("pdf") : QStringLiteral("png")),
        pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("PNG (*.png)"));
    if (path.isEmpty())
        return;
    const ChartPage page = chartPage(panel);
    if (!(pdf ? saveChartPdf(page, path) : saveChartPng(page, path)))
        QMessageBox::warning(
            &panel, QCoreApplication::translate("tr::ChartOutput", "保存"),
            QCoreApplication::translate("tr::ChartOutput", "无法保存文件：%1").arg(path));
}

// Exports the records between from and to into a file the operator picks,
// on a thread of its own: the file is synced before it is renamed into place.
void exportRecords(ChartPanel& panel, const QString& dbPath, const QDateTime& from,
                   const QDateTime& to)
{
    QString filter;
    const QString path = QFileDialog::getSaveFileName(
        &panel, QCoreApplication::translate("tr::ChartOutput", "导出记录"),
        QStringLiteral("tr8420p-records.csv"), QStringLiteral("CSV (*.csv);;JSON Lines (*.jsonl)"),
        &filter);
    if (path.isEmpty())
        return;
    // Either sign is enough for JSON Lines: a name ending in .jsonl, or the picked filter, as only
    // the JSON entry's text holds a small j. So "a.jsonl" under the CSV filter and "a.csv" under
    // the JSON filter both give JSON Lines; the rest is CSV.
    const ExportFormat format = path.endsWith(QStringLiteral(".jsonl")) || filter.contains(u'j')
                                    ? ExportFormat::JsonLines
                                    : ExportFormat::Csv;
    QPointer<ChartPanel> target(&panel);
    // The thread is detached and outlives this call, so it captures copies and no reference to the
    // panel. It merely carries the QPointer along and leaves the test of it to the GUI thread,
    // where widgets are destroyed.
    std::thread([dbPath, path, from, to, format, target] {
        RecordExporter exporter(dbPath);
        exporter.addColumn(std::make_shared<LinkColumn>());
        const ExportResult r = exporter.writeFileBetween(path, from, to, format);
        // Message boxes may be opened only on the GUI thread, so the result is queued there
        // through qApp. The panel can be gone by then; in that case the outcome is dropped without
        // a message.
        QMetaObject::invokeMethod(qApp, [r, path, target] {
            if (!target)
                return;
            if (r.ok())
                QMessageBox::information(
                    target, QCoreApplication::translate("tr::ChartOutput", "导出记录"),
                    QCoreApplication::translate("tr::ChartOutput", "已导出 %1 条记录到 %2")
                        .arg(r.records)
                        .arg(path));
            else
                QMessageBox::warning(
                    target, QCoreApplication::translate("tr::ChartOutput", "导出记录"),
                    QCoreApplication::translate("tr::ChartOutput", "导出失败：%1").arg(r.message));
        });
    }).detach();
}

// Asks for a time range between the oldest and the newest record.
bool askRange(ChartPanel& panel, QDateTime& from, QDateTime& to)
{
    // With no span of stored records there is nothing to choose from: no dialog opens, and from
    // and to stay as they were, as they do on cancel.
    const auto span = panel.storedSpan();
    if (!span)
        return false;
    QDialog dialog(&panel);
    dialog.setWindowTitle(QCoreApplication::translate("tr::ChartOutput", "导出时间段"));
    auto* form = new QFormLayout(&dialog);
    auto* fromEdit = new QDateTimeEdit(span->first, &dialog);
    auto* toEdit = new QDateTimeEdit(span->second, &dialog);
    for (QDateTimeEdit* e : {fromEdit, toEdit}) {
        e->setDisplayFormat(QLatin1String(RecordTimeFormat));
        e->setCalendarPopup(true);
        // Both fields start at the ends of the span and are held within it, so confirming at once
        // exports from the oldest to the newest record.
        e->setDateTimeRange(span->first, span->second);
    }
    form->addRow(QCoreApplication::translate("tr::ChartOutput", "从："), fromEdit);
    form->addRow(QCoreApplication::translate("tr::ChartOutput", "到："), toEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)
        ->setText(QCoreApplication::translate("tr::ChartOutput", "确定"));
    buttons->button(QDialogButtonBox::Cancel)
        ->setText(QCoreApplication::translate("tr::ChartOutput", "取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The fields do not restrict each other, so the ends may come in reverse. Picking 10:00 in the
    // first and 09:00 in the second gives from = 09:00 and to = 10:00.
    from = std::min(fromEdit->dateTime(), toEdit->dateTime());
    to = std::max(fromEdit->dateTime(), toEdit->dateTime());
    return true;
}

} // namespace

// Runs the menu modally, then the one action picked. The actions belong to the menu, which lives
// until the function returns, so comparing their pointers afterwards is valid.
void showOutputMenu(ChartPanel& panel, QWidget* button, const QString& dbPath)
{
    QMenu menu(&panel);
    QAction* print = menu.addAction(QCoreApplication::translate("tr::ChartOutput", "打印…"));
    QAction* preview = menu.addAction(QCoreApplication::translate("tr::ChartOutput", "打印预览…"));
    QAction* pdf = menu.addAction(QCoreApplication::translate("tr::ChartOutput", "保存为 PDF…"));
    QAction* png = menu.addAction(QCoreApplication::translate("tr::ChartOutput", "保存为 PNG…"));
    menu.addSeparator();
    QAction* shown =
        menu.addAction(QCoreApplication::translate("tr::ChartOutput", "导出当前曲线的记录…"));
    QAction* range =
        menu.addAction(QCoreApplication::translate("tr::ChartOutput", "导出时间段的记录…"));
    // The menu opens at the button's top right corner. Dismissing it gives a null pointer, which
    // equals none of the actions, so nothing runs.
    QAction* chosen = menu.exec(button->mapToGlobal(QPoint(button->width(), 0)));
    if (chosen == print || chosen == preview) {
        printChart(panel, chosen == preview);
    } else if (chosen == pdf || chosen == png) {
        saveChart(panel, chosen == pdf);
    } else if (chosen == shown) {
        // Only the page's time range is used here. It is invalid when no visible slot holds a
        // record, and then no file dialog appears.
        const ChartPage page = chartPage(panel);
        if (page.from.isValid())
            exportRecords(panel, dbPath, page.from, page.to);
    } else if (chosen == range) {
        QDateTime from, to;
        if (askRange(panel, from, to))
            exportRecords(panel, dbPath, from, to);
    }
}

} // namespace tr
