// This file implements the chart window of the main window: which records of
// the ring the buffers hold, live appending, panning, and the redraw.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "Helpers.h"
#include "PictureBox.h"
#include "Program.h"
#include "ssqx.h"

namespace tr {

namespace {

// PanSteps x 60 in 16 bits: from 547 steps on it does not fit.
std::optional<int16_t> panOffset(int16_t steps)
{
    return roundToInt16(double(steps) * PanStep);
}

std::optional<int16_t> add16(int16_t a, int b)
{
    return roundToInt16(double(a) + b);
}

} // namespace

// The load's share of the chart start: the main window's own connection, the
// ring position and the live window. The navigation state is set before, the
// first load and drawing after (they need the chart surface's size).
void ssqx::InitChartState()
{
    m_db.open(m_program.options().sampleDbPath);
    setLiveWindow();
}

// The ring position as stored now, and a live window of 241 records ending there.
void ssqx::setLiveWindow()
{
    if (const auto p = m_db.readPosition())
        win.RingPos = *p;
    win.WindowLen = LiveLen;
    win.LoadLen = LiveLen;
    win.WindowEnd = win.RingPos;
    win.FillCount = LiveLen;
    win.LiveSlot = LiveLen;
}

void ssqx::ResetToLiveEnd()
{
    setLiveWindow();
    LoadHistoryWindow();
    RedrawChart();
}

void ssqx::ClearChartBuffers()
{
    for (int i = 0; i <= 321; ++i) {
        chart.ChartDate[size_t(i)] = 0;
        chart.ChartTime[size_t(i)] = 0;
        for (int j = 0; j <= 8; ++j)
            chart.ChartValue[size_t(i)][size_t(j)] = 0;
    }
}

void ssqx::LoadHistoryWindow()
{
    ClearChartBuffers();
    for (int i = 0; i <= 321; ++i)
        chart.GapMark[size_t(i)] = 0;

    const int len = std::clamp(win.LoadLen, 0, 321);
    const auto rows = m_db.readWindow(win.WindowEnd, len,
                                      [this](int i, double date, double time, const float* v) {
                                          chart.ChartDate[size_t(i)] = date;
                                          chart.ChartTime[size_t(i)] = time;
                                          for (int j = 0; j < ChartReadings; ++j)
                                              chart.ChartValue[size_t(i)][size_t(j)] = v[j];
                                      });
    // The gap test runs over every slot of the window; slots past the last row
    // keep their cleared values, so the first of them shows where data ends.
    if (rows) {
        for (int i = 1; i <= len; ++i) {
            const size_t s = size_t(i), p = size_t(i - 1);
            if (isGap(chart.ChartDate[p], chart.ChartTime[p], chart.ChartDate[s],
                      chart.ChartTime[s]))
                chart.GapMark[s] = int16_t(i);
        }
    }

    const int first = win.ZoomStart + 1;
    if (first >= 0 && first < ChartSlots) {
        if (QLabel* l = Label2(9))
            l->setText(dateTimeText(chart.ChartDate[size_t(first)]));
        if (QLabel* l = Label2(10))
            l->setText(dateTimeText(chart.ChartTime[size_t(first)]));
    }
}

void ssqx::AppendLiveSample()
{
    if (const auto f = add16(win.FillCount, 1))
        win.FillCount = *f;
    if (const auto l = add16(win.LiveSlot, 1))
        win.LiveSlot = *l;
    // Reload when the count reaches or has passed the threshold, so that a
    // lower zoom level or a return through the ruler never stops the reloads.
    if (win.FillCount >= win.ZoomLevel * 20 + LiveLen)
        ResetToLiveEnd();
    const int slot = win.LiveSlot;
    if (slot >= 0 && slot < ChartSlots) {
        for (int j = 0; j < DrawnValues; ++j)
            chart.ChartValue[size_t(slot)][size_t(j)] = m_state.Readings[size_t(j)];
        const QDateTime now = m_program.clock().now();
        chart.ChartDate[size_t(slot)] = dayCount(now.date());
        chart.ChartTime[size_t(slot)] = timeOfDay(now.time());
    }
    m_state.NewSampleFlag = False;
    RedrawChart();
}

void ssqx::PanOlder()
{
    if (const auto s = add16(win.PanSteps, 1))
        win.PanSteps = *s;
    win.WindowLen = MovedBackLen;
    win.LoadLen = MovedBackLen;
    setRefreshRunning(false);
    Command7->setEnabled(true);

    const auto s = panOffset(win.PanSteps);
    if (s && *s < win.RingPos && win.RingPos - *s <= MovedBackLen) {
        Command8->setEnabled(false);
        win.PanLimit = True;
        return;
    }
    showMovedBack();
}

// Loads and draws the window PanSteps steps back from RingPos. When the
// offset does not fit 16 bits the window end stays and the same window is
// loaded again.
void ssqx::showMovedBack()
{
    if (const auto s = panOffset(win.PanSteps)) {
        if (*s < win.RingPos)
            win.WindowEnd = win.RingPos - *s;
        else if (*s > win.RingPos)
            win.WindowEnd = win.RingPos - *s + RingSlots;
    }
    win.FillCount = MovedBackLen;
    win.LiveSlot = MovedBackLen;
    LoadHistoryWindow();
    RedrawChart();
}

void ssqx::PanNewer()
{
    pt->clear();
    if (const auto s = add16(win.PanSteps, -1))
        win.PanSteps = *s;
    win.WindowLen = MovedBackLen;
    win.LoadLen = MovedBackLen;
    if (win.PanSteps == 0) {
        ResetToLiveEnd();
        Command7->setEnabled(false);
        setRefreshRunning(true);
        if (!Command8->isEnabled()) {
            Command8->setEnabled(true);
            win.PanLimit = False;
        }
        return;
    }
    showMovedBack();
    if (!Command8->isEnabled()) {
        Command8->setEnabled(true);
        win.PanLimit = False;
    }
}

void ssqx::setRefreshRunning(bool on)
{
    if (on && !Timer1->isActive())
        Timer1->start();
    else if (!on)
        Timer1->stop();
}

void ssqx::RedrawChart()
{
    pt->clear();
    DrawGrid();
    ApplyZoom();
    DrawCurves();
}

void ssqx::DrawGrid()
{
    drawGrid(*pt);
}

void ssqx::ApplyZoom()
{
    tr::ApplyZoom(win);
}

void ssqx::DrawCurves()
{
    // Label texts are made only when their values change, so that the
    // once-a-second redraw of an unchanged chart allocates nothing.
    const LabelValues labels = chartLabels(chart, win);
    for (int i = 0; i < 9; ++i) {
        const size_t k = size_t(i);
        if (!labels.valid[k])
            continue;
        if (labels.time[k] != m_shownTime[k]) {
            m_shownTime[k] = labels.time[k];
            if (QLabel* l = Label4(i))
                l->setText(dateTimeText(labels.time[k]));
        }
        if (labels.date[k] != m_shownDate[k]) {
            m_shownDate[k] = labels.date[k];
            if (QLabel* l = Label7(i))
                l->setText(dateTimeText(labels.date[k]));
        }
    }
    drawCurves(*pt, chart, win, m_state.YScaleMax);
    pt->flush();
}

void ssqx::Label5_DblClick(int)
{
    Label9->show();
    YKD->show();
    Command26->show();
}

void ssqx::Command26_Click()
{
    const auto n = LeadingNumber(YKD->text());
    if (!n || *n > 12000 || *n < 1)
        return;
    if (const auto v = roundToInt16(*n))
        m_state.YScaleMax = *v;
    Label9->hide();
    YKD->hide();
    Command26->hide();
}

} // namespace tr
