// This file implements the line overview.
#include "ui/overview/LineOverview.h"

#include <algorithm>

#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include "meter/Meter.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

constexpr int Margin = TileGap; // around the tiles, in twips

} // namespace

// The scrolled contents: the tiles, drawn from the overview's looks.
class LineOverview::Tiles : public QWidget {
public:
    explicit Tiles(LineOverview& overview) : QWidget(nullptr), m_overview(overview)
    {
        setObjectName(QStringLiteral("overviewTiles"));
        // Qt then doesn't clear the background, so paintEvent must fill the whole exposed area
        // itself, gaps between tiles included.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.fillRect(e->rect(), palette().window());
        for (int i = 0; i < m_overview.count(); ++i) {
            const QRect r = m_overview.tileRect(i);
            // Tiles outside the exposed region are skipped, so a refresh of one meter paints one
            // tile.
            if (e->region().intersects(r))
                paintTile(p, r, m_overview.m_looks[size_t(i)], i == m_overview.m_current);
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Remembers the tile pressed for the release to compare; another button or a press in a
        // gap gives -1.
        m_pressed = e->button() == Qt::LeftButton ? m_overview.tileAt(e->pos()) : -1;
        if (m_pressed >= 0)
            m_overview.setCurrentIndex(m_pressed);
        // The click lands on this inner widget, but the keys are handled by the overview, so the
        // focus goes there.
        m_overview.setFocus(Qt::MouseFocusReason);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        const int index = m_overview.tileAt(e->pos());
        // Like a push button, a tile is chosen only when press and release fall on it; dragging
        // off before releasing cancels.
        if (e->button() == Qt::LeftButton && index >= 0 && index == m_pressed)
            emit m_overview.meterChosen(index);
        m_pressed = -1;
    }
    bool event(QEvent* e) override
    {
        // The counters are put into words only when the operator asks.
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            const int index = m_overview.tileAt(help->pos());
            if (index < 0) {
                QToolTip::hideText();
                return true;
            }
            // The rectangle makes the tip vanish once the mouse leaves this tile, so it can't
            // stand over a neighbour.
            QToolTip::showText(help->globalPos(), m_overview.detailsOf(index), this,
                               m_overview.tileRect(index));
            return true;
        }
        return QWidget::event(e);
    }

private:
    LineOverview& m_overview;
    int m_pressed = -1;
};

LineOverview::LineOverview(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("lineOverview"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area must not size the contents itself, because layoutTiles does.
    setWidgetResizable(false);
    m_tiles = new Tiles(*this);
    setWidget(m_tiles);
    // A scroll of one step moves one row of tiles.
    verticalScrollBar()->setSingleStep(px(TileHeight + TileGap));
}

LineOverview::~LineOverview()
{
    // The handlers use the entries and looks. Qt would drop the connections only in the QObject
    // destructor, after those members are gone, so they are cut here.
    for (const auto& c : m_connections)
        disconnect(c);
}

void LineOverview::setEntries(std::vector<OverviewEntry> entries)
{
    // The old handlers hold indexes into the old entries; they must go before the entries are
    // replaced, or a signal could refresh the wrong tile or one past the end.
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_entries = std::move(entries);
    m_looks.clear();
    for (int i = 0; i < count(); ++i) {
        const OverviewEntry& e = m_entries[size_t(i)];
        // The looks stay parallel to the entries, one each at the same index. The meter is
        // dereferenced here and again on refresh and for tooltips, so it must not be null and must
        // live as long as its entry.
        m_looks.push_back(lookOf(*e.meter, e.address, e.meterId));
        // Each meter's own signals repaint its own tile only.
        const auto again = [this, i] { refresh(i); };
        m_connections.push_back(connect(e.meter, &Meter::readingsChanged, this, again));
        m_connections.push_back(connect(e.meter, &Meter::storeStatusChanged, this, again));
        m_connections.push_back(
            connect(&e.meter->linkMonitor(), &LinkMonitor::stateChanged, this, again));
    }
    // Keeps the current tile where it can: index 5 with three entries left becomes 2, no tile
    // becomes the first, and an empty line gives -1.
    m_current = count() > 0 ? std::clamp(m_current, 0, count() - 1) : -1;
    layoutTiles();
    m_tiles->update();
}

void LineOverview::refresh(int index)
{
    const OverviewEntry& e = m_entries[size_t(index)];
    TileLook look = lookOf(*e.meter, e.address, e.meterId);
    // A signal that changes nothing visible on the tile costs no repaint.
    if (look == m_looks[size_t(index)])
        return;
    m_looks[size_t(index)] = std::move(look);
    m_tiles->update(tileRect(index));
}

int LineOverview::columns() const
{
    // The last tile of a row needs no gap after it, so one gap is added before dividing. With
    // tiles of 100 pixels, gaps of 10 and 320 left between the margins, 330 / 110 gives 3 columns;
    // 320 / 110 would give only 2.
    const int width = viewport()->width() - px(2 * Margin) + px(TileGap);
    // At least one column, even in a very narrow window, which also keeps the divisions by
    // columns() valid.
    return std::max(1, width / px(TileWidth + TileGap));
}

QRect LineOverview::tileRect(int index) const
{
    const int cols = columns();
    // With 3 columns, tile 7 stands in row 2, column 1, both counted from 0.
    const int row = index / cols, col = index % cols;
    // The tiles of a row are centred in the width.
    const int used = cols * px(TileWidth + TileGap) - px(TileGap);
    // When even one column is wider than the viewport the centred position would be negative; the
    // margin is the lower limit.
    const int left = std::max(px(Margin), (viewport()->width() - used) / 2);
    return QRect(left + col * px(TileWidth + TileGap), px(Margin) + row * px(TileHeight + TileGap),
                 px(TileWidth), px(TileHeight));
}

int LineOverview::tileAt(const QPoint& pos) const
{
    // Goes through tileRect so that hits and painting agree on the layout; a point in a gap or
    // margin gives -1.
    for (int i = 0; i < count(); ++i)
        if (tileRect(i).contains(pos))
            return i;
    return -1;
}

void LineOverview::layoutTiles()
{
    // Rounds up: 7 tiles in 3 columns make (7 + 2) / 3 = 3 rows.
    const int rows = count() == 0 ? 0 : (count() + columns() - 1) / columns();
    // Each row counts a gap beneath it, and the last one's is taken off again. The contents are
    // made at least as high as the viewport, so they also paint the space below a few tiles.
    const int height = px(2 * Margin) + rows * px(TileHeight + TileGap) - (rows ? px(TileGap) : 0);
    // The scroll bar takes its width from the viewport only when the rows
    // need it; the columns follow the width that is left.
    m_tiles->resize(viewport()->width(), std::max(height, viewport()->height()));
}

void LineOverview::resizeEvent(QResizeEvent* e)
{
    QScrollArea::resizeEvent(e);
    layoutTiles();
}

bool LineOverview::viewportEvent(QEvent* e)
{
    // The scroll bar coming or going changes the viewport's width alone.
    if (e->type() == QEvent::Resize)
        layoutTiles();
    // The layout doesn't consume the event; the base class still handles it.
    return QScrollArea::viewportEvent(e);
}

void LineOverview::setCurrentIndex(int index)
{
    // -1 is allowed and means that no tile is current. Setting the same index again does nothing,
    // not even scroll.
    if (index < -1 || index >= count() || index == m_current)
        return;
    // Both the old and the new tile are repainted, since being current is part of how a tile is
    // drawn.
    if (m_current >= 0)
        m_tiles->update(tileRect(m_current));
    m_current = index;
    if (index >= 0) {
        m_tiles->update(tileRect(index));
        const QRect r = tileRect(index);
        // The margins reach from the centre to half a tile plus the border, so the whole tile
        // scrolls into view, not just its middle.
        ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + px(Margin),
                      r.height() / 2 + px(Margin));
    }
}

void LineOverview::chooseTypedAddress(int digit)
{
    // Digits typed within a pause of each other make one address ("1", "2"
    // is 12); the tile of that address becomes current, or, when none has
    // it, the tile of the digit typed last alone.
    const int typed = m_lastDigit.isValid() && m_lastDigit.elapsed() < DigitPauseMs
                          ? m_typed * 10 + digit
                          : digit;
    m_lastDigit.start();
    // The longer address is tried first. With meters 1, 2 and 12, typing "1" then "2" ends at 12;
    // without a meter 12 it ends at 2, and a "0" typed next is tried as 20.
    for (const int address : {typed, digit})
        for (int i = 0; i < count(); ++i)
            if (m_entries[size_t(i)].address == address) {
                m_typed = address;
                setCurrentIndex(i);
                return;
            }
    // No tile matched, but the digit may begin an address: with only meter 12 on the line, "1"
    // finds nothing and the "2" after it finds 12. Falling back to one digit also keeps the number
    // from growing without end.
    m_typed = digit;
}

void LineOverview::keyPressEvent(QKeyEvent* e)
{
    if (count() == 0) {
        QScrollArea::keyPressEvent(e);
        return;
    }
    const int cols = columns();
    // With no current tile the moves count from the first one.
    const int at = std::max(m_current, 0);
    switch (e->key()) {
    case Qt::Key_Left: setCurrentIndex(std::max(at - 1, 0)); break;
    case Qt::Key_Right: setCurrentIndex(std::min(at + 1, count() - 1)); break;
    case Qt::Key_Up: setCurrentIndex(at - cols >= 0 ? at - cols : at); break;
    // Stays put when no tile lies straight below: of 7 tiles in 3 columns, tile 3 moves to 6 while
    // tile 4 stays.
    case Qt::Key_Down: setCurrentIndex(at + cols < count() ? at + cols : at); break;
    case Qt::Key_Home: setCurrentIndex(0); break;
    case Qt::Key_End: setCurrentIndex(count() - 1); break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int rows = std::max(1, viewport()->height() / px(TileHeight + TileGap));
        const int step = (e->key() == Qt::Key_PageUp ? -rows : rows) * cols;
        // Unlike the arrows, a page move that overshoots goes to the first or last tile: two
        // visible rows of 3 columns make a step of 6, so from tile 4 of 7 it lands on 6, the last
        // index.
        setCurrentIndex(std::clamp(at + step, 0, count() - 1));
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_current >= 0)
            emit meterChosen(m_current);
        break;
    default:
        // Digits with Ctrl or Alt are left to the base class as possible shortcuts; those of the
        // keypad count, as their modifier isn't excluded.
        if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9 &&
            !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            chooseTypedAddress(e->key() - Qt::Key_0);
            break;
        }
        // Returns without accepting, so a key the base class ignores as well can reach the window
        // around the overview.
        QScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

QString LineOverview::detailsOf(int index) const
{
    const OverviewEntry& e = m_entries[size_t(index)];
    // The counters are read when the tooltip is asked for, so changes in them need no signal to
    // show up here.
    const LinkCounters& c = e.meter->linkMonitor().counters();
    QString text = QCoreApplication::translate("tr::LineOverview", "%1，地址 %2")
                       .arg(e.meterId)
                       .arg(e.address) +
                   u'\n' +
                   QCoreApplication::translate(
                       "tr::LineOverview", "请求 %1，应答 %2，超时 %3，校验错误 %4，异常应答 %5")
                       .arg(c.requests)
                       .arg(c.answers)
                       .arg(c.timeouts)
                       .arg(c.badFrames)
                       .arg(c.exceptions);
    // The error line is added only once an error is known. Both values go into one arg() call, so
    // a percent sign in the error text can't be mistaken for a placeholder.
    if (c.lastError != LinkError::None)
        text += u'\n' + QCoreApplication::translate("tr::LineOverview", "最后错误：%1（%2）")
                            .arg(linkErrorText(c.lastError),
                                 c.lastErrorTime.toString(QStringLiteral("HH:mm:ss")));
    return text;
}

} // namespace tr
