// This file declares the overview of a line: one tile per meter, in rows
// that fill the width given and scroll when there are more of them than the
// height shows. Each tile follows its meter's signals and is repainted only
// when what it shows changed. A click on a tile chooses its meter; the keys
// move the current tile (arrows, Home, End, Page Up, Page Down, or the
// meter's address typed in digits) and Enter or Space chooses it. The
// function keys and Esc are left to the window.
#pragma once

#include <vector>

#include <QElapsedTimer>
#include <QScrollArea>
#include <QString>

#include "ui/overview/MeterTile.h"

namespace tr {

class Meter;

// One meter of the line, as the overview names it.
struct OverviewEntry {
    QString meterId;
    int address = 0;
    const Meter* meter = nullptr; // outlives the overview
};

class LineOverview : public QScrollArea {
    Q_OBJECT
public:
    // How long digits typed one after another make one address.
    static constexpr int DigitPauseMs = 1000;

    explicit LineOverview(QWidget* parent = nullptr);
    ~LineOverview() override;

    // The meters shown, in this order.
    void setEntries(std::vector<OverviewEntry> entries);
    int count() const { return int(m_entries.size()); }
    const TileLook& look(int index) const { return m_looks.at(size_t(index)); }

    // The tile the keys act on (drawn with a blue border); -1: none.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // Where tile index lies in the scrolled contents (the widget named
    // "overviewTiles"), in pixels.
    QRect tileRect(int index) const;
    int columns() const;

signals:
    // The operator chose the meter at index: a click on its tile, or Enter
    // or Space on the current one.
    void meterChosen(int index);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    class Tiles;
    friend class Tiles;
    void refresh(int index); // a meter's signal: repaint its tile if its look changed
    void layoutTiles();
    int tileAt(const QPoint& pos) const;
    void chooseTypedAddress(int digit);
    QString detailsOf(int index) const; // the tile's tooltip: the meter's counters

    Tiles* m_tiles = nullptr;
    std::vector<OverviewEntry> m_entries;
    std::vector<TileLook> m_looks;
    std::vector<QMetaObject::Connection> m_connections;
    int m_current = -1;
    int m_typed = 0;           // the address typed so far
    QElapsedTimer m_lastDigit; // since the last digit typed
};

} // namespace tr
