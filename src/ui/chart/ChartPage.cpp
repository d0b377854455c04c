// This file implements the printed chart's page: its contents, its drawing
// and its saving as PDF or PNG.
#include "ui/chart/ChartPage.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPdfWriter>

#include "core/Numbers.h"
#include "ui/chart/ChartPanel.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

// The date counts whole days and the time is a fraction of a day, so their sum is one day count:
// 100 and 0.5 give noon of day 100.
QDateTime fromDayTime(double date, double time)
{
    return dateTimeFromDayCount(date + time);
}

} // namespace

ChartPage chartPage(const ChartPanel& panel)
{
    ChartPage page;
    page.title =
        QCoreApplication::translate("tr::ChartOutput", "TR8420P 系列交流电压电流表 — 趋势曲线");
    const ChartWindow& w = panel.navigator().window();
    const ChartBuffers& b = panel.navigator().buffers();
    page.zoomLevel = w.zoomLevel;
    page.yFullScale = panel.yFullScale();
    // The visible slots: from the zoom's first one across the chart's width,
    // up to the last one filled.
    const int first = w.zoomStart + 1;
    // The chart is 12000 units wide and xScale is the width of one slot. With xScale 200 and
    // zoomStart 180, across is 60 and the slots are 181 to 240, unless liveSlot or the buffer ends
    // sooner. The test keeps a zero scale from being divided by.
    const int across = w.xScale > 0 ? int(12000 / w.xScale) : 0;
    const int last = std::min({w.zoomStart + across, int(w.liveSlot), ChartSlots - 1});
    for (int s = first; s <= last; ++s) {
        // Zero in both date and time marks an empty slot. The first filled slot sets from and each
        // filled one moves to, so a single record gives equal ends, and none leaves both invalid.
        if (b.dates[size_t(s)] == 0 && b.times[size_t(s)] == 0)
            continue;
        const QDateTime t = fromDayTime(b.dates[size_t(s)], b.times[size_t(s)]);
        if (!page.from.isValid())
            page.from = t;
        page.to = t;
    }
    page.chart = panel.chartPicture();
    return page;
}

void paintChartPage(QPainter& p, const QRect& rect, const ChartPage& page)
{
    // Every size below derives from line, in pixels, so the layout follows rect and not the
    // device's resolution. For a height of 1200, line is 30 and the chart starts 225 below the
    // top: 60 for the title, 3 times 45 for the text and 30 as a gap.
    const int line = std::max(1, rect.height() / 40);
    QFont title = uiFont(15, true);
    title.setPixelSize(int(line * 1.3));
    QFont text = uiFont(10.5);
    text.setPixelSize(line);
    int y = rect.top();
    p.setPen(Qt::black);
    p.setFont(title);
    p.drawText(QRect(rect.left(), y, rect.width(), int(line * 1.8)), Qt::AlignLeft, page.title);
    y += int(line * 2);
    p.setFont(text);
    const QString range = page.from.isValid()
                              ? QCoreApplication::translate("tr::ChartOutput", "时间：%1 至 %2")
                                    .arg(recordTimeText(page.from), recordTimeText(page.to))
                              : QCoreApplication::translate("tr::ChartOutput", "时间：无记录");
    const QStringList lines = {
        range,
        QCoreApplication::translate("tr::ChartOutput", "缩放级别：%1（1 最近，4 最远）")
            .arg(page.zoomLevel),
        QCoreApplication::translate("tr::ChartOutput", "Y 满量程：%1").arg(page.yFullScale)};
    for (const QString& l : lines) {
        p.drawText(QRect(rect.left(), y, rect.width(), int(line * 1.4)), Qt::AlignLeft, l);
        y += int(line * 1.5);
    }
    y += line;
    const QRect room(rect.left(), y, rect.width(), rect.bottom() - y);
    // The chart may grow as well as shrink; it stays at the left, and spare room falls to the
    // right or below.
    const QSize size = page.chart.size().scaled(room.size(), Qt::KeepAspectRatio);
    p.drawPixmap(QRect(room.topLeft(), size), page.chart);
}

bool saveChartPdf(const ChartPage& page, const QString& path)
{
    // Page size, orientation and resolution are set before painting begins, as they determine the
    // width and height read below.
    QPdfWriter pdf(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Landscape);
    pdf.setResolution(150);
    pdf.setTitle(page.title);
    pdf.setCreator(QStringLiteral("tr8420p"));
    QPainter p;
    if (!p.begin(&pdf))
        return false;
    const QRect r = QRect(QPoint(0, 0), QSize(pdf.width(), pdf.height()));
    paintChartPage(p, r, page);
    return p.end();
}

bool saveChartPng(const ChartPage& page, const QString& path)
{
    const int width = page.chart.width() + 40;
    QImage img(width, page.chart.height() + 200, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it must be filled before anything is drawn.
    img.fill(Qt::white);
    QPainter p(&img);
    paintChartPage(p, img.rect().adjusted(20, 20, -20, -20), page);
    p.end();
    return img.save(path, "PNG");
}

} // namespace tr
