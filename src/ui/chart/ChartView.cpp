// This file implements the chart view with its persistent drawing.
#include "ui/chart/ChartView.h"

#include <algorithm>
#include <cmath>

#include <QPaintEvent>

namespace tr {

ChartView::ChartView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setPen(1, PenStyle::Solid, 0);
}

void ChartView::setScale(double width, double height)
{
    m_scaleW = width;
    m_scaleH = height;
    m_sx = this->width() / m_scaleW;
    m_sy = this->height() / m_scaleH;
}

// A hidden widget gets its resize event only when it is shown, but the chart
// is drawn before that; so the image follows the widget's size whenever it is
// drawn on, and a resize to the same size keeps the drawing.
void ChartView::ensureImage()
{
    if (m_image.size() == size())
        return;
    if (m_painter.isActive())
        m_painter.end();
    // Opaque: a repaint copies the image's rows into the window's backing
    // store as they are, where an image with an alpha channel would be
    // blended row by row (and, for a tall step, on the paint engine's
    // worker threads).
    m_image = QImage(size(), QImage::Format_RGB32);
    m_image.fill(QColor::fromRgb(m_back));
    setScale(m_scaleW, m_scaleH);
}

void ChartView::resizeEvent(QResizeEvent*)
{
    ensureImage();
}

void ChartView::beginPainting()
{
    ensureImage();
    if (m_painter.isActive() || m_image.isNull())
        return;
    m_painter.begin(&m_image);
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setPen(m_pens[size_t(m_current)].pen);
}

void ChartView::clear()
{
    // The painter stays on the image between redraws: beginning a painter
    // allocates, and the chart is cleared and redrawn every second.
    beginPainting();
    if (m_painter.isActive()) {
        m_painter.setCompositionMode(QPainter::CompositionMode_Source);
        m_painter.fillRect(m_image.rect(), QColor::fromRgb(m_back));
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    m_dirty = rect();
}

void ChartView::touch(const QRectF& r, int margin)
{
    m_dirty |= r.normalized().toAlignedRect().adjusted(-margin, -margin, margin, margin) & rect();
}

void ChartView::flush()
{
    if (!m_dirty.isEmpty())
        update(m_dirty);
    m_dirty = QRect();
}

void ChartView::setBackColor(uint32_t rgb)
{
    m_back = rgb & 0xFFFFFF;
    clear();
}

void ChartView::setPen(int widthPx, PenStyle style, uint32_t rgb)
{
    rgb &= 0xFFFFFF;
    int found = -1;
    for (int i = 0; i < m_penCount && found < 0; ++i) {
        const PenEntry& e = m_pens[size_t(i)];
        if (e.width == widthPx && e.style == style && e.rgb == rgb)
            found = i;
    }
    if (found < 0) {
        // A new pen; past the table's size the last entry is reused.
        found = m_penCount < int(m_pens.size()) ? m_penCount++ : int(m_pens.size()) - 1;
        QPen pen(QColor::fromRgb(rgb));
        pen.setWidth(widthPx);
        pen.setCosmetic(true);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setStyle(style == PenStyle::Solid  ? Qt::SolidLine
                     : style == PenStyle::Dash ? Qt::DashLine
                                               : Qt::DotLine);
        m_pens[size_t(found)] = {widthPx, style, rgb, pen};
    }
    if (found == m_current)
        return;
    m_current = found;
    if (m_painter.isActive())
        m_painter.setPen(m_pens[size_t(found)].pen);
}

// Dotted and dashed lines of one pixel along an axis are set pixel by pixel:
// the paint engine allocates for every patterned stroke, and the grid has 62.
bool ChartView::patternedLine(double x1, double y1, double x2, double y2)
{
    const PenEntry& e = m_pens[size_t(m_current)];
    if (e.style == PenStyle::Solid || e.width != 1 || (x1 != x2 && y1 != y2))
        return false;
    const int on = e.style == PenStyle::Dot ? 1 : 4;     // pixels drawn
    const int period = e.style == PenStyle::Dot ? 3 : 6; // pixels per repeat
    const QRgb color = 0xFF000000u | e.rgb;
    const int w = m_image.width(), h = m_image.height();
    if (y1 == y2) {
        const int y = int(std::lround(y1 * m_sy));
        if (y < 0 || y >= h)
            return true;
        int a = int(std::lround(std::min(x1, x2) * m_sx));
        int b = int(std::lround(std::max(x1, x2) * m_sx));
        auto* row = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        for (int x = std::max(a, 0), n = x - a; x <= std::min(b, w - 1); ++x, ++n)
            if (n % period < on)
                row[x] = color;
    } else {
        const int x = int(std::lround(x1 * m_sx));
        if (x < 0 || x >= w)
            return true;
        int a = int(std::lround(std::min(y1, y2) * m_sy));
        int b = int(std::lround(std::max(y1, y2) * m_sy));
        for (int y = std::max(a, 0), n = y - a; y <= std::min(b, h - 1); ++y, ++n)
            if (n % period < on)
                reinterpret_cast<QRgb*>(m_image.scanLine(y))[x] = color;
    }
    touch(QRectF(map(x1, y1), map(x2, y2)), 1);
    return true;
}

void ChartView::line(double x1, double y1, double x2, double y2)
{
    beginPainting();
    if (patternedLine(x1, y1, x2, y2))
        return;
    if (!m_painter.isActive())
        return;
    m_painter.drawLine(map(x1, y1), map(x2, y2));
    touch(QRectF(map(x1, y1), map(x2, y2)), m_pens[size_t(m_current)].width + 1);
}

void ChartView::polyline(const double* xy, int count)
{
    beginPainting();
    if (!m_painter.isActive())
        return;
    // Longer lines than the buffer holds are drawn in pieces that share a point.
    const int cap = int(m_points.size());
    for (int start = 0; start + 1 < count; start += cap - 1) {
        const int n = std::min(cap, count - start);
        for (int i = 0; i < n; ++i)
            m_points[size_t(i)] = map(xy[2 * (start + i)], xy[2 * (start + i) + 1]);
        m_painter.drawPolyline(m_points.data(), n);
        double left = m_points[0].x(), right = left, top = m_points[0].y(), bottom = top;
        for (int i = 1; i < n; ++i) {
            left = std::min(left, m_points[size_t(i)].x());
            right = std::max(right, m_points[size_t(i)].x());
            top = std::min(top, m_points[size_t(i)].y());
            bottom = std::max(bottom, m_points[size_t(i)].y());
        }
        // A round cap reaches half the pen's width past the end points.
        touch(QRectF(QPointF(left, top), QPointF(right, bottom)),
              m_pens[size_t(m_current)].width + 1);
    }
}

void ChartView::shade(double x1, double y1, double x2, double y2, uint32_t rgb)
{
    beginPainting();
    if (!m_painter.isActive())
        return;
    QColor c = QColor::fromRgb(rgb);
    c.setAlpha(90);
    fillInBands(QRectF(map(x1, y1), map(x2, y2)), c);
    touch(QRectF(map(x1, y1), map(x2, y2)), 1);
}

void ChartView::fill(double x1, double y1, double x2, double y2, uint32_t rgb)
{
    beginPainting();
    if (!m_painter.isActive())
        return;
    fillInBands(QRectF(map(x1, y1), map(x2, y2)), QColor::fromRgb(rgb));
    touch(QRectF(map(x1, y1), map(x2, y2)), 1);
}

// The paint engine hands a fill of more than about a hundred rows to its
// worker threads, which for a slot's narrow column costs more than the fill
// itself (the closed link's shade is drawn every second). Bands of 64 rows
// stay on this thread; a band ends where the next begins, so the bands
// cover exactly the pixels of the whole, each once.
void ChartView::fillInBands(const QRectF& r, const QColor& c)
{
    constexpr double Rows = 64;
    const QRectF n = r.normalized();
    for (double top = n.top(); top < n.bottom();) {
        const double next = std::min(n.bottom(), std::floor(top) + Rows);
        m_painter.fillRect(QRectF(n.left(), top, n.width(), next - top), c);
        top = next;
    }
}

void ChartView::setOverlayLine(const OverlayLine& l)
{
    m_overlay = l;
    m_overlay.visible = true;
    repaint();
}

void ChartView::paintEvent(QPaintEvent* e)
{
    // The drawing stays in the image, which the painter keeps drawing into.
    QPainter p(this);
    p.drawImage(e->rect(), m_image, e->rect());
    if (m_overlay.visible) {
        QPen pen(QColor::fromRgb(m_overlay.color));
        pen.setWidth(m_overlay.width);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.drawLine(map(m_overlay.x1, m_overlay.y1), map(m_overlay.x2, m_overlay.y2));
    }
}

} // namespace tr
