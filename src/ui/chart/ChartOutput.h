// This file declares what "F3 打印" offers: the chart printed (with a preview)
// or saved as PDF or PNG on a page that can be read on its own, and the
// records of the window shown or of a chosen time range exported to a file.
#pragma once

#include <QDateTime>
#include <QPixmap>
#include <QString>

class QPainter;
class QPagedPaintDevice;
class QWidget;

namespace tr {

class ChartPanel;

// What a printed chart says of itself.
struct ChartPage {
    QString title;
    QDateTime from, to; // the first and last record shown
    int zoomLevel = 1;
    int yFullScale = 0;
    QPixmap chart; // the chart with its axes and labels
};

// The page's contents for the chart panel as it stands.
ChartPage chartPage(const ChartPanel& panel);

// Draws the page into rect: a header of four lines, then the chart scaled to fit.
void paintChartPage(QPainter& p, const QRect& rect, const ChartPage& page);

bool saveChartPdf(const ChartPage& page, const QString& path);
bool saveChartPng(const ChartPage& page, const QString& path);

// The menu of F3, below the button; runs what the operator picks.
void showOutputMenu(ChartPanel& panel, QWidget* button, const QString& dbPath);

} // namespace tr
