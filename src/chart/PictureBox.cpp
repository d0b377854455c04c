// This file implements the picture box with its persistent drawing.
#include "PictureBox.h"

#include <QPaintEvent>

namespace tr {

// Strokes build up in an off-screen image, and paintEvent copies the exposed part of it to the
// widget with the overlay line on top. One painter on that image is opened by the first line() and
// kept open between strokes. Painting, clearing and resizing each end it first. setPen only picks
// an entry from a table of ready-made pens, and flush asks for a paint only when strokes or a
// clear have set m_dirty.
PictureBox::PictureBox(QWidget* parent) : QWidget(parent)
{
    // Qt then skips erasing the widget, so paintEvent has to cover the whole exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setPen(1, PenStyle::Solid, 0);
}

void PictureBox::setScale(double width, double height)
{
    m_scaleW = width;
    m_scaleH = height;
    // Pixels per chart unit: 1200 pixels across 12000 units give 0.1. Both extents are divisors
    // and must not be zero.
    m_sx = this->width() / m_scaleW;
    m_sy = this->height() / m_scaleH;
}

void PictureBox::resizeEvent(QResizeEvent*)
{
    // An image must not be replaced while a painter is active on it. The old drawing is dropped
    // here, so the owner has to draw again.
    if (m_painter.isActive())
        m_painter.end();
    m_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_image.fill(QColor::fromRgb(m_back));
    setScale(m_scaleW, m_scaleH);
}

void PictureBox::beginPainting()
{
    if (m_painter.isActive() || m_image.isNull())
        return;
    m_painter.begin(&m_image);
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    // begin() resets the painter's state, and a setPen made while it was closed only changed
    // m_current, so the pen is applied here.
    m_painter.setPen(m_pens[size_t(m_current)].pen);
}

void PictureBox::clear()
{
    if (m_painter.isActive())
        m_painter.end();
    m_image.fill(QColor::fromRgb(m_back));
    m_dirty = true;
}

void PictureBox::flush()
{
    if (m_dirty)
        update();
    m_dirty = false;
}

void PictureBox::setBackColor(uint32_t rgb)
{
    m_back = rgb & 0xFFFFFF;
    clear();
}

void PictureBox::setPen(int widthPx, PenStyle style, uint32_t rgb)
{
    // Dropping the high byte first lets equal colours match the same table entry.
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

void PictureBox::line(double x1, double y1, double x2, double y2)
{
    beginPainting();
    // The painter stays closed while the image is null, as with an empty widget.
    if (!m_painter.isActive())
        return;
    m_painter.drawLine(map(x1, y1), map(x2, y2));
    m_dirty = true;
}

void PictureBox::setOverlayLine(const OverlayLine& l)
{
    m_overlay = l;
    m_overlay.visible = true;
    // The line is painted over the image and never into it, so moving it needs no redraw of the
    // curves.
    repaint();
}

void PictureBox::paintEvent(QPaintEvent* e)
{
    // The drawing stays in the image; finish pending strokes before showing it.
    if (m_painter.isActive())
        m_painter.end();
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
