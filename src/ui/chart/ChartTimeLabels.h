// This file declares the time and date labels under the chart: nine pairs,
// one under every fourth grid column.
#pragma once

#include <array>

#include <QObject>

#include "chart/ChartLabels.h"

class QLabel;
class QWidget;

namespace tr {

class ChartTimeLabels : public QObject {
    Q_OBJECT
public:
    // Builds the labels on panel, the chart panel.
    explicit ChartTimeLabels(QWidget* panel);

    // Shows the dates and times given; a label's text is made only when its
    // value changes, so that a redraw of an unchanged chart allocates nothing.
    void show(const LabelValues& labels);

private:
    std::array<QLabel*, 9> m_times{};
    std::array<QLabel*, 9> m_dates{};
    std::array<double, 9> m_shownTime; // what each label shows, NaN until first shown
    std::array<double, 9> m_shownDate;
};

} // namespace tr
