// This file declares what "F3 打印" offers: the chart's page printed (with a
// preview) or saved as PDF or PNG, and the records of the window shown or of
// a chosen time range exported to a file.
#pragma once

#include <QString>

class QWidget;

namespace tr {

class ChartPanel;

// The menu of F3, below the button; runs what the operator picks.
void showOutputMenu(ChartPanel& panel, QWidget* button, const QString& dbPath);

} // namespace tr
