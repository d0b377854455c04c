// This file implements the chart's Y axis and its full-scale editor.
#include "ui/chart/ChartYAxis.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "chart/ChartLabels.h"
#include "core/Numbers.h"
#include "ui/chart/ChartLayout.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

// Builds the axis labels and a small editor for the full scale, hidden until it is wanted. A
// double-click on a major label reaches eventFilter, which opens the editor; the button leads to
// applyTyped, which checks the input, closes the editor and emits fullScaleTyped. The labels don't
// change by that alone: they wait for a call of showFullScale.
QString text(const char* source)
{
    return QCoreApplication::translate(ChartTextContext, source);
}

} // namespace

ChartYAxis::ChartYAxis(QWidget* panel) : QObject(panel)
{
    m_frame = makeFrame(panel, QString(), 60, 2010 - ChartPanelTop, 1275, 7845);
    m_frame->setFont(uiFont(10.5, true, true));
    // Index 0 has the largest y and so lies lowest; the labels start as 100 at 6390 and end as 600
    // at 210.
    const int y5[6] = {6390, 5160, 3900, 2670, 1440, 210};
    const int y6[6] = {6600, 5400, 4140, 2910, 1680, 420};
    for (int i = 0; i < 6; ++i) {
        auto* major =
            makeLabel(m_frame, QString::number(100 * (i + 1)), 90, y5[i], 1080, 285, 0xFF0000);
        major->setObjectName(QStringLiteral("yLabel%1").arg(i));
        major->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        major->setFont(uiFont(10.5, true, true));
        // QLabel has no double-click signal, so the axis watches the label's events itself.
        major->installEventFilter(this);
        m_labels[size_t(i)] = major;
        // showFullScale leaves these alone, so they read 20 to 120 at any full scale.
        auto* minor =
            makeLabel(m_frame, QString::number(20 * (i + 1)), 90, y6[i], 1095, 225, 0x0000FF);
        minor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        minor->setFont(uiFont(9, true, true));
        m_minorLabels[size_t(i)] = minor;
    }
    // QT_TRANSLATE_NOOP only marks the string for the translation tools; text() does the lookup at
    // run time.
    auto* range = makeLabel(m_frame, text(QT_TRANSLATE_NOOP("tr::ChartPanel", "量程")), 90, 3090,
                            405, 675, 0xFF0000);
    range->setFont(uiFont(12, true, true));
    range->setWordWrap(true);
    auto* measured = makeLabel(m_frame, text(QT_TRANSLATE_NOOP("tr::ChartPanel", "测量值")), 90,
                               6990, 795, 225, 0xFF0000);
    measured->setFont(uiFont(9, true, true));
    // The editor's caption has a row of its own, so that its text shows
    // whole in either language; the input and the button below it.
    m_caption =
        makeLabel(m_frame, text(QT_TRANSLATE_NOOP("tr::ChartPanel", "Y刻度")), 90, 630, 1080, 225);
    m_caption->setObjectName(QStringLiteral("scaleCaption"));
    m_input = new QLineEdit(m_frame);
    m_input->setObjectName(QStringLiteral("scaleInput"));
    place(m_input, 540, 870, 615, 285);
    setBackColor(m_input, rgb(0xFFFFFF));
    m_input->setFont(uiFont(9, true, true));
    m_button = makeButton(m_frame, text(QT_TRANSLATE_NOOP("tr::ChartPanel", "修改Y刻度")), 120,
                          1170, 1065, 270, panel->font());
    m_button->setObjectName(QStringLiteral("scaleButton"));
    // Hidden explicitly, so the editor's parts don't appear when the panel is first shown.
    setEditorShown(false);
    connect(m_button, &QPushButton::clicked, this, &ChartYAxis::applyTyped);
}

bool ChartYAxis::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonDblClick)
        for (QLabel* l : m_labels)
            if (watched == l)
                openEditor();
    // The event is not consumed, so the label still handles it as usual.
    return false;
}

void ChartYAxis::showFullScale(int16_t yScaleMax)
{
    // m_shown is empty at first and equals no number, so the first call always sets the labels.
    if (m_shown == yScaleMax)
        return;
    m_shown = yScaleMax;
    for (int i = 0; i < 6; ++i)
        setTextIfChanged(m_labels[size_t(i)], QString::number(yAxisLabel(yScaleMax, i)));
}

void ChartYAxis::openEditor()
{
    setEditorShown(true);
}

bool ChartYAxis::editorOpen() const
{
    // isHidden reports an explicit hide, so an open editor counts as open even while its panel is
    // not on screen.
    return !m_input->isHidden();
}

void ChartYAxis::setEditorShown(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(m_caption), static_cast<QWidget*>(m_input),
                       static_cast<QWidget*>(m_button)})
        w->setVisible(on);
}

QWidget* ChartYAxis::focusedControl() const
{
    // withoutEditor asks for this before hiding the editor, because a hidden widget loses the
    // focus. The result may be null or a widget outside the editor.
    return QApplication::focusWidget();
}

void ChartYAxis::refocus(QWidget* w)
{
    // Covers both no earlier focus and a widget that is no longer visible.
    if (w && w->isVisible())
        w->setFocus();
}

void ChartYAxis::applyTyped()
{
    const auto n = leadingNumber(m_input->text());
    // The range is tested before rounding: 11999.6 passes and becomes 12000, while 12000.4 is
    // refused.
    if (!n || *n > 12000 || *n < 1)
        return; // refused: the editor stays open
    const auto v = roundToInt16(*n);
    // Closed before the signal goes out, so a directly connected listener finds editorOpen()
    // false.
    setEditorShown(false);
    if (v)
        emit fullScaleTyped(*v);
}

} // namespace tr
