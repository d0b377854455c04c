// This file declares the page that "F3 打印" prints, previews and saves: a
// header that says what the chart shows, and the chart with its axes.
#pragma once

#include <QDateTime>
#include <QPixmap>
#include <QString>

class QPainter;
class QRect;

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

} // namespace tr
