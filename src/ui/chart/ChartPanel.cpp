// This file implements the chart panel: the composition of its parts, the
// navigation commands, the zoom, the ruler's mode and cursor readout, and
// the redraw.
#include "ui/chart/ChartPanel.h"

#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "chart/ChartDrawing.h"
#include "chart/ChartLabels.h"
#include "core/Numbers.h"
#include "ui/chart/ChartFunctionButtons.h"
#include "ui/chart/ChartLayout.h"
#include "ui/chart/ChartMouse.h"
#include "ui/chart/ChartOutput.h"
#include "ui/chart/ChartRuler.h"
#include "ui/chart/ChartTimeLabels.h"
#include "ui/chart/ChartView.h"
#include "ui/chart/ChartYAxis.h"
#include "ui/chart/GoToTimeDialog.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

struct TickLine {
    int x1, y1, x2, y2;
    bool isLong;
};

// The static tick marks around the chart, in window twips; long ones #C00000
// 2 px, short ones #0000FF 1 px.
const std::vector<TickLine>& tickLines()
{
    // Filled by the lambda on the first call and kept for the program's life, so paintEvent can
    // iterate over the returned reference without building the list again.
    static const std::vector<TickLine> lines = [] {
        std::vector<TickLine> v;
        for (int x : {1650, 3150, 6135, 7635, 9120, 10620, 12120, 13620})
            v.push_back({x, 9810, x, 9990, true});
        // This mark sits 30 twips higher than the rest of its row, so it is outside the loop; the
        // short one at 3900 is shifted likewise.
        v.push_back({4635, 9780, 4635, 9960, true});
        for (int x : {2400, 5385, 6885, 8370, 9870, 11370, 12870})
            v.push_back({x, 9810, x, 9990, false});
        v.push_back({3900, 9780, 3900, 9960, false});
        for (int y : {2340, 3585, 4815, 6060, 7305, 8535, 9780})
            v.push_back({1380, y, 1590, y, true});
        for (int y : {2940, 4185, 5430, 6660, 7905, 9150})
            v.push_back({1500, y, 1620, y, false});
        for (int y : {2340, 4815, 6060, 7305, 8535, 9780})
            v.push_back({13650, y, 13860, y, true});
        // Shifted 30 twips to the right of the other long marks on this side.
        v.push_back({13680, 3585, 13890, 3585, true});
        for (int y : {2940, 4185, 5430, 6660, 7905, 9150})
            v.push_back({13650, y, 13800, y, false});
        return v;
    }();
    return lines;
}

} // namespace

ChartPanel::ChartPanel(QWidget* parent) : QWidget(parent)
{
    build();
    connectParts();
}

void ChartPanel::build()
{
    place(this, 0, ChartPanelTop, ClientWidth, 10620 - ChartPanelTop);

    m_viewFrame = new QWidget(this);
    m_viewFrame->setObjectName(QStringLiteral("chartFrame"));
    place(m_viewFrame, 1620, 2310 - ChartPanelTop, 12050, 7510);
    setWindowColor(m_viewFrame, rgb(0xC0C0FF));
    m_view = new ChartView(m_viewFrame);
    m_view->setObjectName(QStringLiteral("chartView"));
    place(m_view, 0, 30, 12035, 7412);
    new ChartMouse(*this, m_view); // click, wheel and drag on the chart

    m_ruler = new ChartRuler(this, *m_view);
    m_yAxis = new ChartYAxis(this);
    m_timeLabels = new ChartTimeLabels(this);
    m_buttons = new ChartFunctionButtons(this);

    m_scaleLabel = makeLabel(this, QString(), 60, 10230 - ChartPanelTop, 705, 195);
    m_scaleLabel->setObjectName(QStringLiteral("scaleLabel"));
    m_scaleLabel->hide();
    m_heightLabel = makeLabel(this, QString(), 210, 10020 - ChartPanelTop, 795, 195);
    m_heightLabel->setObjectName(QStringLiteral("heightLabel"));
    m_heightLabel->hide();

    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setObjectName(QStringLiteral("redrawTimer"));
    m_redrawTimer->setInterval(RedrawIntervalMs);
}

void ChartPanel::connectParts()
{
    connect(&m_navigator, &ChartNavigator::windowLoaded, this, &ChartPanel::windowShown);
    connect(m_ruler, &ChartRuler::moved, this, &ChartPanel::moveCursor);
    connect(m_yAxis, &ChartYAxis::fullScaleTyped, this, &ChartPanel::takeFullScale);
    connect(m_buttons, &ChartFunctionButtons::zoomInClicked, this, &ChartPanel::zoomIn);
    connect(m_buttons, &ChartFunctionButtons::zoomOutClicked, this, &ChartPanel::zoomOut);
    connect(m_buttons, &ChartFunctionButtons::rulerClicked, this, &ChartPanel::toggleRuler);
    connect(m_buttons, &ChartFunctionButtons::selectClicked, this, &ChartPanel::chooseTime);
    connect(m_buttons, &ChartFunctionButtons::printClicked, this, &ChartPanel::showOutputMenu);
    connect(m_buttons, &ChartFunctionButtons::newerClicked, this, &ChartPanel::panNewer);
    connect(m_buttons, &ChartFunctionButtons::olderClicked, this, &ChartPanel::panOlder);
    connect(m_redrawTimer, &QTimer::timeout, this, &ChartPanel::redrawIfChanged);
}

void ChartPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double k = 1.0 / TwipsPerPixel;
    const double top = ChartPanelTop * k;
    for (const TickLine& t : tickLines()) {
        QPen pen(t.isLong ? rgb(0xC00000) : rgb(0x0000FF));
        pen.setWidth(t.isLong ? 2 : 1);
        p.setPen(pen);
        p.drawLine(QPointF(t.x1 * k, t.y1 * k - top), QPointF(t.x2 * k, t.y2 * k - top));
    }
}

bool ChartPanel::rulerOn() const
{
    return m_ruler->isOn();
}

void ChartPanel::resetNavigation()
{
    m_navigator.resetNavigation();
    m_ruler->disable();
    m_buttons->showZoomLevel(1);
    m_buttons->offerNewer(false);
}

void ChartPanel::openHistory(const QString& dbPath)
{
    // Kept because the output menu needs the path later, apart from the navigator's own use of it.
    m_dbPath = dbPath;
    m_navigator.open(dbPath);
}

void ChartPanel::showOutputMenu()
{
    tr::showOutputMenu(*this, m_buttons->printButton(), m_dbPath);
}

QPixmap ChartPanel::chartPicture() const
{
    // From the Y axis to the end of the date labels, without the slider
    // above and the function buttons beside: the chart rows end before the
    // buttons, the label rows run under them. The full-scale editor is a
    // control of the window, not part of the chart: it is left out, and
    // stays open on screen.
    auto* self = const_cast<ChartPanel*>(this);
    const int top = px(2295 - ChartPanelTop), split = px(9840 - ChartPanelTop),
              bottom = px(10620 - ChartPanelTop);
    const int chartWidth = px(13900), labelWidth = px(14400);
    QPixmap picture(labelWidth, bottom - top);
    picture.fill(palette().color(QPalette::Window));
    m_yAxis->withoutEditor([&] {
        QPainter p(&picture);
        p.drawPixmap(0, 0, self->grab(QRect(0, top, chartWidth, split - top)));
        p.drawPixmap(0, split - top, self->grab(QRect(0, split, labelWidth, bottom - split)));
    });
    return picture;
}

std::optional<std::pair<QDateTime, QDateTime>> ChartPanel::storedSpan() const
{
    const auto span = const_cast<ChartNavigator&>(m_navigator).storedSpan();
    if (!span)
        return std::nullopt;
    return std::pair{dateTimeFromDayCount(span->oldest), dateTimeFromDayCount(span->newest)};
}

void ChartPanel::showFirstWindow()
{
    place(m_viewFrame, 1620, 2310 - ChartPanelTop, 12010, 7510);
    place(m_view, 0, 30, 12008, 7508);
    m_view->setScale(ChartW, ChartH);
    m_scaleLabel->setText(QString::number(int(ChartW)));
    m_shownXScale.reset();
    m_heightLabel->setText(QString::number(int(ChartH)));
    // Ruler off; the slider is out of the tab order at 0.
    m_ruler->reset();
    m_navigator.loadWindow();
    redraw();
}

void ChartPanel::startRedrawTimer()
{
    // Until this flag is set, setFullScale only stores the value. A scale set earlier is picked up
    // by the call below.
    m_redrawsScheduled = true;
    scheduleRedraw();
}

void ChartPanel::scheduleRedraw()
{
    // Starting a running QTimer restarts its interval, so without the isActive test a quick series
    // of scale changes would keep postponing the redraw.
    if (m_redrawsScheduled && redrawDue() && !m_redrawTimer->isActive())
        m_redrawTimer->start();
}

void ChartPanel::setFullScale(int16_t v)
{
    // Nothing is drawn here. If the scale returns to the drawn value before the timer fires,
    // redrawIfChanged finds nothing due and only stops the timer. The range is not checked, so
    // callers must pass 1 to 12000.
    m_yScaleMax = v;
    scheduleRedraw();
}

void ChartPanel::setYAxisLabels(int16_t yScaleMax)
{
    m_yAxis->showFullScale(yScaleMax);
}

void ChartPanel::takeLiveSample(const PendingRecord& record)
{
    // Just one record can be held: each new one replaces the last, so after a long pause only the
    // newest is appended.
    if (m_followsLive)
        appendLiveSample(record);
    else
        m_heldSample = record;
}

void ChartPanel::takeUnstoredSample(const PendingRecord& record)
{
    // Noted first, because appendLiveSample asks the navigator whether the slot it draws is
    // unstored.
    m_navigator.noteUnstored(record);
    takeLiveSample(record);
}

void ChartPanel::takeRecord(const PendingRecord& record, bool storeOk)
{
    if (storeOk) {
        m_uncommitted.taken(record);
        return;
    }
    followStore(false, 0); // the older ones first
    takeUnstoredSample(record);
}

void ChartPanel::recordsCommitted(int count)
{
    for (const PendingRecord& r : m_uncommitted.committed(count))
        takeLiveSample(r);
}

void ChartPanel::followStore(bool ok, int waiting)
{
    if (!ok)
        for (const PendingRecord& r : m_uncommitted.refused())
            takeUnstoredSample(r);
    if (ok && waiting == 0 && m_navigator.clearUnstored())
        redraw();
}

void ChartPanel::appendHeldSample()
{
    if (!m_heldSample || !m_followsLive)
        return;
    // Copied and cleared before the append, so that the same record cannot be added twice.
    const PendingRecord r = *m_heldSample;
    m_heldSample.reset();
    appendLiveSample(r);
}

void ChartPanel::appendLiveSample(const PendingRecord& record)
{
    // Taken before the append: a count that grows by exactly one means a plain append, and any
    // other result means the buffers were rearranged and the image no longer matches.
    const int16_t fillBefore = m_navigator.window().fillCount;
    m_navigator.appendLiveSample(record);
    const ChartWindow& w = m_navigator.window();
    // A reload, or a drawing that is not the live one as it stands, is drawn
    // whole; otherwise only the new slot step is added to the image, which
    // holds the rest: a live chart costs next to nothing a second.
    if (w.fillCount != fillBefore + 1 || m_drawnYScale != m_yScaleMax || !m_liveDrawn) {
        redraw();
        return;
    }
    // The whole drawing ends one slot short of the live one (its last step
    // runs to zoomStart + 60 x level + liveSlot - 241): so does the step.
    const int slot = w.zoomStart + 60 * w.zoomLevel + w.liveSlot - 241;
    // As an example of the slot above, zoomStart 180, level 1 and liveSlot 239 give 180 + 60 + 239
    // - 241 = 238. The result can fall outside the buffers, so each use as an index below is
    // guarded.
    const ChartBuffers& b = m_navigator.buffers();
    if (slot > 0 && slot < ChartSlots &&
        m_navigator.inOutage(b.dates[size_t(slot)] + b.times[size_t(slot)])) {
        // The column is centred on the slot and one slot wide: with xScale 50, the slot ten past
        // zoomStart covers 475 to 525.
        const double xs = double(w.xScale);
        m_view->shade(xs * (slot - w.zoomStart - 0.5), 0, xs * (slot - w.zoomStart + 0.5), ChartH,
                      0x808080);
    }
    if (slot > 0 && slot < ChartSlots &&
        m_navigator.isUnstored(b.dates[size_t(slot)] + b.times[size_t(slot)])) {
        const double xs = double(w.xScale);
        m_view->fill(xs * (slot - w.zoomStart - 0.5), ChartH - UnstoredBandH,
                     xs * (slot - w.zoomStart + 0.5), ChartH, UnstoredColor);
    }
    // Drawn after the shade and the band so that the curves stay on top, as in drawCurves. The
    // flush then repaints only the area these calls touched.
    drawLiveStep(*m_view, b, w, m_yScaleMax, slot);
    m_view->flush();
}

void ChartPanel::showScaleLabel()
{
    const double xScale = m_navigator.window().xScale;
    if (m_shownXScale == xScale)
        return;
    m_shownXScale = xScale;
    setTextIfChanged(m_scaleLabel, singleText(m_navigator.window().xScale));
}

void ChartPanel::panOlder()
{
    if (m_navigator.panOlder() == ChartNavigator::Pan::Blocked) {
        // At the oldest record; a live window of a short history stays live.
        if (m_navigator.window().panLimit)
            m_buttons->offerOlder(false);
        return;
    }
    // A moved-back window stays until the operator returns to the live end.
    setRefreshRunning(false);
    m_buttons->offerNewer(true);
    redraw();
}

void ChartPanel::panNewer()
{
    if (m_navigator.window().panSteps <= 0)
        return;
    m_view->clear();
    // The result is kept until after the redraw, so the live window is on the image, and
    // m_liveDrawn is set, before showLiveButtons lets samples be appended again.
    const ChartNavigator::Pan result = m_navigator.panNewer();
    redraw();
    if (result == ChartNavigator::Pan::AtLiveEnd)
        showLiveButtons();
}

void ChartPanel::showLiveButtons()
{
    m_buttons->offerNewer(false);
    m_buttons->offerOlder(!m_navigator.window().panLimit);
    setRefreshRunning(true);
}

void ChartPanel::redrawIfChanged()
{
    // Every change of the buffers or the zoom redraws at once; what is left
    // for the timer is a new full scale. With it drawn the timer rests until
    // the next one.
    m_redrawTimer->stop();
    // Checked again because the scale may have been set back to the drawn one since the timer
    // started.
    if (redrawDue())
        redraw();
}

void ChartPanel::redraw()
{
    m_drawnYScale = m_yScaleMax;
    m_redrawTimer->stop(); // the drawing is up to date
    m_liveDrawn = m_navigator.window().panSteps == 0;
    // F7 is offered exactly when it would move the window.
    m_buttons->offerOlder(!m_navigator.window().panLimit);
    m_view->clear();
    tr::drawGrid(*m_view);
    m_navigator.applyZoom();
    drawCurves();
}

void ChartPanel::drawCurves()
{
    m_timeLabels->show(chartLabels(m_navigator.buffers(), m_navigator.window()));
    const ChartNavigator& nav = m_navigator;
    tr::drawOutages(*m_view, nav.buffers(), nav.window(),
                    [&nav](double t) { return nav.inOutage(t); });
    tr::drawUnstored(*m_view, nav.buffers(), nav.window(),
                     [&nav](double t) { return nav.isUnstored(t); });
    tr::drawCurves(*m_view, m_navigator.buffers(), m_navigator.window(), m_yScaleMax);
    m_view->flush();
}

void ChartPanel::takeFullScale(int16_t v)
{
    setFullScale(v);
    emit settingsChanged();
}

void ChartPanel::chooseTime()
{
    const auto span = m_navigator.storedSpan();
    if (!span)
        return;
    GoToTimeDialog dialog(dateTimeFromDayCount(span->oldest), dateTimeFromDayCount(span->newest),
                          m_lastChosen, this);
    if (dialog.exec() == QDialog::Accepted)
        goToTime(dialog.chosen());
}

bool ChartPanel::goToTime(const QDateTime& t)
{
    m_lastChosen = t;
    auto slot = m_navigator.goToTime(dayCount(t.date()) + timeOfDay(t.time()));
    if (m_navigator.window().panSteps > 0) {
        setRefreshRunning(false);
        m_buttons->offerNewer(true);
        m_buttons->offerOlder(!m_navigator.window().panLimit);
    } else {
        showLiveButtons();
    }
    if (!rulerOn())
        toggleRuler(); // stops the refresh, so the window stays
    // The slider value that puts the cursor on the record; a wider zoom
    // level when it lies outside the visible part (which may move the
    // window, so the record's slot is looked up again).
    int v = -1;
    const ChartBuffers& b = m_navigator.buffers();
    const double record = slot ? b.dates[size_t(*slot)] + b.times[size_t(*slot)] : 0;
    while (slot) {
        const ChartWindow& w = m_navigator.window();
        m_navigator.applyZoom();
        v = int(std::lround((*slot - w.zoomStart) * double(w.xScale)));
        if ((v >= 0 && v <= 12000) || w.zoomLevel >= 4)
            break;
        zoomOut();
        slot = m_navigator.slotOf(record);
    }
    redraw();
    if (!slot)
        return false;
    m_ruler->put(std::clamp(v, 0, 12000)); // the readout also when it already stood there
    return true;
}

void ChartPanel::zoomIn()
{
    m_view->clear();
    tr::drawGrid(*m_view);
    m_navigator.zoomIn();
    showZoom();
}

void ChartPanel::zoomOut()
{
    m_view->clear();
    tr::drawGrid(*m_view);
    m_navigator.zoomOut();
    showZoom();
}

void ChartPanel::showZoom()
{
    const ChartWindow& w = m_navigator.window();
    m_buttons->offerOlder(!w.panLimit);
    m_buttons->showZoomLevel(w.zoomLevel);
    m_ruler->setSlotWidth(w.xScale);
    drawCurves();
    emit settingsChanged();
}

void ChartPanel::toggleRuler()
{
    if (!m_ruler->isOn()) {
        m_ruler->turnOn();
        emit rulerToggled(true);
        setRefreshRunning(false);
        m_buttons->showRulerOn(true);
        return;
    }
    m_ruler->turnOff();
    emit rulerToggled(false);
    m_buttons->focusRulerButton();
    m_buttons->showRulerOn(false);
    // Back to the live end, also from a window moved back in ruler mode.
    m_navigator.returnToLive();
    showLiveButtons();
    redraw();
}

void ChartPanel::moveCursor(int v)
{
    const ChartWindow& w = m_navigator.window();
    if (v == ChartRuler::OlderEnd && !w.panLimit)
        panOlder();
    if (v == ChartRuler::NewerEnd && w.panSteps > 0)
        panNewer();
    m_ruler->drawCursorAt(v);

    const auto s = cursorSlot(w, v);
    if (!s)
        return;
    const ChartBuffers& b = m_navigator.buffers();
    const size_t slot = size_t(*s);
    emit cursorRecord(b.dates[slot], b.times[slot], b.values[slot]);
}

void ChartPanel::putCursor(int v)
{
    if (!m_ruler->isOn())
        toggleRuler();
    m_ruler->put(v);
}

} // namespace tr
