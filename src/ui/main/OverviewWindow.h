// This file declares the window over a line of several meters: the line's
// name and what its wire carries above, the overview of its meters (a tile
// each) in the middle, and the exit at the bottom. A meter chosen there is
// shown in full in the main window; Esc or "退出" ends the program.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tr {

class LineOverview;
class Station;
class StationLine;

// What a line's wire carries, in the operator's words: its settings, the
// wire time of one meter each second, how many meters fit one record a
// second, and the longer period when its meters do not.
QString lineBudgetText(const StationLine& line);

class OverviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit OverviewWindow(const Station& station, QWidget* parent = nullptr);

    LineOverview& overview() const { return *m_overview; }
    // The lines' names, settings and budgets, as the label above says them.
    QString linesText() const;
    // What each line's wire carries, for the label's tooltip.
    QString budgetDetails() const;
    // A note beneath the tiles (the exit's wait); empty: the keys' hint.
    void showNote(const QString& text);
    // The program ends: the window may close.
    void allowClose();

signals:
    void meterChosen(int index);
    void exitRequested();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    // As the main window: only the exit command closes it.
    void closeEvent(QCloseEvent* e) override;

private:
    const Station& m_station;
    QLabel* m_lines = nullptr;
    LineOverview* m_overview = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_exitButton = nullptr;
    bool m_keepOpen = true;
};

} // namespace tr
