// This file implements the chart panel: its controls, the navigation
// commands and the redraw.
#include "ui/chart/ChartPanel.h"

#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "core/Numbers.h"
#include "ui/chart/ChartMouse.h"
#include "ui/chart/ChartOutput.h"
#include "ui/chart/ChartView.h"
#include "ui/chart/GoToTimeDialog.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

constexpr int Top = 2010; // the panel's place in the window, in twips

struct TickLine {
    int x1, y1, x2, y2;
    bool isLong;
};

// The static tick marks around the chart, in window twips; long ones #C00000
// 2 px, short ones #0000FF 1 px.
const std::vector<TickLine>& tickLines()
{
    static const std::vector<TickLine> lines = [] {
        std::vector<TickLine> v;
        for (int x : {1650, 3150, 6135, 7635, 9120, 10620, 12120, 13620})
            v.push_back({x, 9810, x, 9990, true});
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
    m_shownTime.fill(std::numeric_limits<double>::quiet_NaN());
    m_shownDate.fill(std::numeric_limits<double>::quiet_NaN());
    build();
    connect(&m_navigator, &ChartNavigator::windowLoaded, this, &ChartPanel::windowShown);
}

void ChartPanel::build()
{
    place(this, 0, Top, 15360, 10620 - Top);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("rulerSlider"));
    place(m_slider, 1500, 2010 - Top, 12255, 285);
    m_slider->setRange(-1, 12001);
    m_slider->setSingleStep(50);
    m_slider->setPageStep(50);
    m_slider->setTracking(true);
    connect(m_slider, &QSlider::valueChanged, this, &ChartPanel::moveCursor);

    auto* yAxis = makeFrame(this, QString(), 60, 2010 - Top, 1275, 7845);
    yAxis->setFont(uiFont(10.5, true, true));
    const int y5[6] = {6390, 5160, 3900, 2670, 1440, 210};
    const int y6[6] = {6600, 5400, 4140, 2910, 1680, 420};
    for (int i = 0; i < 6; ++i) {
        auto* major =
            makeLabel(yAxis, QString::number(100 * (i + 1)), 90, y5[i], 1080, 285, 0xFF0000);
        major->setObjectName(QStringLiteral("yLabel%1").arg(i));
        major->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        major->setFont(uiFont(10.5, true, true));
        major->installEventFilter(this);
        m_yLabels[size_t(i)] = major;
        auto* minor =
            makeLabel(yAxis, QString::number(20 * (i + 1)), 90, y6[i], 1095, 225, 0x0000FF);
        minor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        minor->setFont(uiFont(9, true, true));
        m_yMinorLabels[size_t(i)] = minor;
    }
    auto* range = makeLabel(yAxis, tr("量程"), 90, 3090, 405, 675, 0xFF0000);
    range->setFont(uiFont(12, true, true));
    range->setWordWrap(true);
    auto* measured = makeLabel(yAxis, tr("测量值"), 90, 6990, 795, 225, 0xFF0000);
    measured->setFont(uiFont(9, true, true));
    // The editor's caption has a row of its own, so that its text shows
    // whole in either language; the input and the button below it.
    m_scaleCaption = makeLabel(yAxis, tr("Y刻度"), 90, 630, 1080, 225);
    m_scaleCaption->setObjectName(QStringLiteral("scaleCaption"));
    m_scaleCaption->hide();
    m_scaleInput = new QLineEdit(yAxis);
    m_scaleInput->setObjectName(QStringLiteral("scaleInput"));
    place(m_scaleInput, 540, 870, 615, 285);
    setBackColor(m_scaleInput, rgb(0xFFFFFF));
    m_scaleInput->setFont(uiFont(9, true, true));
    m_scaleInput->hide();
    m_scaleButton = makeButton(yAxis, tr("修改Y刻度"), 120, 1170, 1065, 270, font());
    m_scaleButton->setObjectName(QStringLiteral("scaleButton"));
    m_scaleButton->hide();
    connect(m_scaleButton, &QPushButton::clicked, this, &ChartPanel::applyScale);

    m_viewFrame = new QWidget(this);
    m_viewFrame->setObjectName(QStringLiteral("chartFrame"));
    place(m_viewFrame, 1620, 2310 - Top, 12050, 7510);
    setWindowColor(m_viewFrame, rgb(0xC0C0FF));
    m_view = new ChartView(m_viewFrame);
    m_view->setObjectName(QStringLiteral("chartView"));
    place(m_view, 0, 30, 12035, 7412);
    new ChartMouse(*this, m_view); // click, wheel and drag on the chart

    const QFont timeFont = uiFont(10.5, true, false);
    const QFont dateFont = uiFont(10.5, true, true);
    const int x4[9] = {1155, 2655, 4155, 5655, 7155, 8655, 10155, 11670, 13140};
    const int y4[9] = {10050, 10065, 10065, 10050, 10050, 10050, 10050, 10050, 10050};
    const int x7[9] = {1050, 2550, 4050, 5550, 7050, 8550, 10050, 11580, 13050};
    for (int i = 0; i < 9; ++i) {
        auto* t =
            makeLabel(this, QStringLiteral("00:00:00"), x4[i], y4[i] - Top, 1200, 225, 0x404040);
        t->setObjectName(QStringLiteral("timeLabel%1").arg(i));
        t->setFont(timeFont);
        m_timeLabels[size_t(i)] = t;
        auto* d =
            makeLabel(this, QStringLiteral("2001/07/19"), x7[i], 10320 - Top, 1500, 285, 0x404040);
        d->setObjectName(QStringLiteral("dateLabel%1").arg(i));
        d->setFont(dateFont);
        m_dateLabels[size_t(i)] = d;
    }

    auto* functions = makeFrame(this, tr("功能"), 13920, 2130 - Top, 1395, 7695);
    const QFont buttonFont = uiFont(10.5);
    auto fn = [&](const char* name, const char* caption, int y, bool enabled) {
        auto* b = makeButton(functions, tr(caption), 150, y, 1095, 405, buttonFont);
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(enabled);
        return b;
    };
    m_zoomOutButton = fn("zoomOutButton", QT_TR_NOOP("F1 缩小"), 300, true);
    m_zoomInButton = fn("zoomInButton", QT_TR_NOOP("F2 放大"), 1425, true);
    m_printButton = fn("printButton", QT_TR_NOOP("F3 打印"), 2550, true);
    m_rulerButton = fn("rulerButton", QT_TR_NOOP("F4 标尺"), 3675, true);
    m_selectButton = fn("selectButton", QT_TR_NOOP("F5 选择"), 4800, true);
    m_newerButton = fn("newerButton", QT_TR_NOOP("F6 左移"), 5925, true);
    m_olderButton = fn("olderButton", QT_TR_NOOP("F7 右移"), 7050, true);
    connect(m_zoomInButton, &QPushButton::clicked, this, &ChartPanel::zoomIn);
    connect(m_zoomOutButton, &QPushButton::clicked, this, &ChartPanel::zoomOut);
    connect(m_rulerButton, &QPushButton::clicked, this, &ChartPanel::toggleRuler);
    connect(m_selectButton, &QPushButton::clicked, this, &ChartPanel::chooseTime);
    connect(m_printButton, &QPushButton::clicked, this, &ChartPanel::showOutputMenu);
    connect(m_newerButton, &QPushButton::clicked, this, &ChartPanel::panNewer);
    connect(m_olderButton, &QPushButton::clicked, this, &ChartPanel::panOlder);

    m_scaleLabel = makeLabel(this, QString(), 60, 10230 - Top, 705, 195);
    m_scaleLabel->setObjectName(QStringLiteral("scaleLabel"));
    m_scaleLabel->hide();
    m_heightLabel = makeLabel(this, QString(), 210, 10020 - Top, 795, 195);
    m_heightLabel->setObjectName(QStringLiteral("heightLabel"));
    m_heightLabel->hide();

    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setObjectName(QStringLiteral("redrawTimer"));
    m_redrawTimer->setInterval(RedrawIntervalMs);
    connect(m_redrawTimer, &QTimer::timeout, this, &ChartPanel::redrawIfChanged);
}

void ChartPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double k = 1.0 / TwipsPerPixel;
    const double top = Top * k;
    for (const TickLine& t : tickLines()) {
        QPen pen(t.isLong ? rgb(0xC00000) : rgb(0x0000FF));
        pen.setWidth(t.isLong ? 2 : 1);
        p.setPen(pen);
        p.drawLine(QPointF(t.x1 * k, t.y1 * k - top), QPointF(t.x2 * k, t.y2 * k - top));
    }
}

bool ChartPanel::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonDblClick)
        for (QLabel* l : m_yLabels)
            if (watched == l)
                showScaleEditor();
    return false;
}

void ChartPanel::resetNavigation()
{
    m_navigator.resetNavigation();
    m_slider->setEnabled(false);
    m_zoomInButton->setEnabled(false);
    m_newerButton->setEnabled(false);
}

void ChartPanel::openHistory(const QString& dbPath)
{
    m_dbPath = dbPath;
    m_navigator.open(dbPath);
}

void ChartPanel::showOutputMenu()
{
    tr::showOutputMenu(*this, m_printButton, m_dbPath);
}

QPixmap ChartPanel::chartPicture() const
{
    // From the Y axis to the end of the date labels, without the slider
    // above and the function buttons beside: the chart rows end before the
    // buttons, the label rows run under them.
    auto* self = const_cast<ChartPanel*>(this);
    // The Y-scale editor is a control of the window, not part of the chart:
    // it is left out, and stays open on screen.
    const bool editorOpen = m_scaleInput->isVisible();
    QWidget* focused = editorOpen ? QApplication::focusWidget() : nullptr;
    if (editorOpen)
        for (QWidget* c :
             {static_cast<QWidget*>(m_scaleCaption), static_cast<QWidget*>(m_scaleInput),
              static_cast<QWidget*>(m_scaleButton)})
            c->hide();
    const int top = px(2295 - Top), split = px(9840 - Top), bottom = px(10620 - Top);
    const int chartWidth = px(13900), labelWidth = px(14400);
    QPixmap picture(labelWidth, bottom - top);
    picture.fill(palette().color(QPalette::Window));
    QPainter p(&picture);
    p.drawPixmap(0, 0, self->grab(QRect(0, top, chartWidth, split - top)));
    p.drawPixmap(0, split - top, self->grab(QRect(0, split, labelWidth, bottom - split)));
    p.end();
    if (editorOpen) {
        self->showScaleEditor();
        if (focused)
            focused->setFocus();
    }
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
    place(m_viewFrame, 1620, 2310 - Top, 12010, 7510);
    place(m_view, 0, 30, 12008, 7508);
    m_view->setScale(ChartW, ChartH);
    m_scaleLabel->setText(QString::number(int(ChartW)));
    m_shownXScale.reset();
    m_heightLabel->setText(QString::number(int(ChartH)));
    // Ruler off; the slider is out of the tab order at 0.
    m_rulerOn = false;
    m_slider->setFocusPolicy(Qt::ClickFocus);
    m_slider->setValue(0);
    m_navigator.loadWindow();
    redraw();
}

void ChartPanel::startRedrawTimer()
{
    m_redrawsScheduled = true;
    scheduleRedraw();
}

void ChartPanel::scheduleRedraw()
{
    if (m_redrawsScheduled && redrawDue() && !m_redrawTimer->isActive())
        m_redrawTimer->start();
}

void ChartPanel::setFullScale(int16_t v)
{
    m_yScaleMax = v;
    scheduleRedraw();
}

void ChartPanel::setYAxisLabels(int16_t yScaleMax)
{
    if (m_shownYScale == yScaleMax)
        return;
    m_shownYScale = yScaleMax;
    for (int i = 0; i < 6; ++i)
        setTextIfChanged(m_yLabels[size_t(i)], QString::number(yAxisLabel(yScaleMax, i)));
}

void ChartPanel::takeLiveSample(const PendingRecord& record)
{
    if (m_followsLive)
        appendLiveSample(record);
    else
        m_heldSample = record;
}

void ChartPanel::takeUnstoredSample(const PendingRecord& record)
{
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
    const PendingRecord r = *m_heldSample;
    m_heldSample.reset();
    appendLiveSample(r);
}

void ChartPanel::appendLiveSample(const PendingRecord& record)
{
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
    const ChartBuffers& b = m_navigator.buffers();
    if (slot > 0 && slot < ChartSlots &&
        m_navigator.inOutage(b.dates[size_t(slot)] + b.times[size_t(slot)])) {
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
            m_olderButton->setEnabled(false);
        return;
    }
    // A moved-back window stays until the operator returns to the live end.
    setRefreshRunning(false);
    m_newerButton->setEnabled(true);
    redraw();
}

void ChartPanel::panNewer()
{
    if (m_navigator.window().panSteps <= 0)
        return;
    m_view->clear();
    const ChartNavigator::Pan result = m_navigator.panNewer();
    redraw();
    if (result == ChartNavigator::Pan::AtLiveEnd)
        showLiveButtons();
}

void ChartPanel::showLiveButtons()
{
    m_newerButton->setEnabled(false);
    m_olderButton->setEnabled(!m_navigator.window().panLimit);
    setRefreshRunning(true);
}

void ChartPanel::redrawIfChanged()
{
    // Every change of the buffers or the zoom redraws at once; what is left
    // for the timer is a new full scale. With it drawn the timer rests until
    // the next one.
    m_redrawTimer->stop();
    if (redrawDue())
        redraw();
}

void ChartPanel::redraw()
{
    m_drawnYScale = m_yScaleMax;
    m_redrawTimer->stop(); // the drawing is up to date
    m_liveDrawn = m_navigator.window().panSteps == 0;
    // F7 is offered exactly when it would move the window.
    m_olderButton->setEnabled(!m_navigator.window().panLimit);
    m_view->clear();
    drawGrid();
    m_navigator.applyZoom();
    drawCurves();
}

void ChartPanel::drawGrid()
{
    tr::drawGrid(*m_view);
}

void ChartPanel::drawCurves()
{
    // Label texts are made only when their values change, so that the
    // once-a-second redraw of an unchanged chart allocates nothing.
    const LabelValues labels = chartLabels(m_navigator.buffers(), m_navigator.window());
    for (size_t k = 0; k < 9; ++k) {
        if (!labels.valid[k])
            continue;
        if (labels.time[k] != m_shownTime[k]) {
            m_shownTime[k] = labels.time[k];
            m_timeLabels[k]->setText(dateTimeText(labels.time[k]));
        }
        if (labels.date[k] != m_shownDate[k]) {
            m_shownDate[k] = labels.date[k];
            m_dateLabels[k]->setText(dateTimeText(labels.date[k]));
        }
    }
    const ChartNavigator& nav = m_navigator;
    tr::drawOutages(*m_view, nav.buffers(), nav.window(),
                    [&nav](double t) { return nav.inOutage(t); });
    tr::drawUnstored(*m_view, nav.buffers(), nav.window(),
                     [&nav](double t) { return nav.isUnstored(t); });
    tr::drawCurves(*m_view, m_navigator.buffers(), m_navigator.window(), m_yScaleMax);
    m_view->flush();
}

void ChartPanel::showScaleEditor()
{
    m_scaleCaption->show();
    m_scaleInput->show();
    m_scaleButton->show();
}

void ChartPanel::applyScale()
{
    const auto n = leadingNumber(m_scaleInput->text());
    if (!n || *n > 12000 || *n < 1)
        return;
    if (const auto v = roundToInt16(*n))
        setFullScale(*v);
    emit settingsChanged();
    m_scaleCaption->setObjectName(QStringLiteral("scaleCaption"));
    m_scaleCaption->hide();
    m_scaleInput->hide();
    m_scaleButton->hide();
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
    const auto slot = m_navigator.goToTime(dayCount(t.date()) + timeOfDay(t.time()));
    if (m_navigator.window().panSteps > 0) {
        setRefreshRunning(false);
        m_newerButton->setEnabled(true);
        m_olderButton->setEnabled(!m_navigator.window().panLimit);
    } else {
        showLiveButtons();
    }
    if (!m_rulerOn)
        toggleRuler(); // stops the refresh, so the window stays
    // The slider value that puts the cursor on the record; a wider zoom
    // level when it lies outside the visible part.
    int v = -1;
    while (slot) {
        const ChartWindow& w = m_navigator.window();
        m_navigator.applyZoom();
        v = int(std::lround((*slot - w.zoomStart) * double(w.xScale)));
        if ((v >= 0 && v <= 12000) || w.zoomLevel >= 4)
            break;
        zoomOut();
    }
    redraw();
    if (!slot)
        return false;
    m_slider->setValue(std::clamp(v, 0, 12000));
    moveCursor(m_slider->value()); // also when the slider already stood there
    return true;
}

} // namespace tr
