// This file implements the time and date labels under the chart.
#include "ui/chart/ChartTimeLabels.h"

#include <limits>

#include <QLabel>

#include "core/Numbers.h"
#include "ui/chart/ChartLayout.h"
#include "ui/common/Look.h"

namespace tr {

// Builds nine time labels and nine date labels at fixed places on the panel, with placeholder
// texts. show later compares the incoming values with those last shown and rewrites the labels
// that differ, so the shown arrays must change together with the texts.
ChartTimeLabels::ChartTimeLabels(QWidget* panel) : QObject(panel)
{
    // NaN equals no number, so the first valid value gets its text made, even when it is 0.
    m_shownTime.fill(std::numeric_limits<double>::quiet_NaN());
    m_shownDate.fill(std::numeric_limits<double>::quiet_NaN());
    const QFont timeFont = uiFont(10.5, true, false);
    const QFont dateFont = uiFont(10.5, true, true);
    const int x4[9] = {1155, 2655, 4155, 5655, 7155, 8655, 10155, 11670, 13140};
    const int y4[9] = {10050, 10065, 10065, 10050, 10050, 10050, 10050, 10050, 10050};
    const int x7[9] = {1050, 2550, 4050, 5550, 7050, 8550, 10050, 11580, 13050};
    for (int i = 0; i < 9; ++i) {
        auto* t = makeLabel(panel, QStringLiteral("00:00:00"), x4[i], y4[i] - ChartPanelTop, 1200,
                            225, 0x404040);
        t->setObjectName(QStringLiteral("timeLabel%1").arg(i));
        t->setFont(timeFont);
        m_times[size_t(i)] = t;
        auto* d = makeLabel(panel, QStringLiteral("2001/07/19"), x7[i], 10320 - ChartPanelTop, 1500,
                            285, 0x404040);
        d->setObjectName(QStringLiteral("dateLabel%1").arg(i));
        d->setFont(dateFont);
        m_dates[size_t(i)] = d;
    }
}

void ChartTimeLabels::show(const LabelValues& labels)
{
    for (size_t k = 0; k < 9; ++k) {
        // A slot without a valid value keeps its old text and its remembered value.
        if (!labels.valid[k])
            continue;
        if (labels.time[k] != m_shownTime[k]) {
            m_shownTime[k] = labels.time[k];
            m_times[k]->setText(dateTimeText(labels.time[k]));
        }
        // Time and date are compared separately, so a new time on the same date rewrites the time
        // label alone.
        if (labels.date[k] != m_shownDate[k]) {
            m_shownDate[k] = labels.date[k];
            m_dates[k]->setText(dateTimeText(labels.date[k]));
        }
    }
}

} // namespace tr
