// This file implements the picture box with its persistent drawing.
#include "PictureBox.h"

#include <QPaintEvent>

namespace tr {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_pen.setCosmetic(true);
    m_pen.setCapStyle(Qt::RoundCap);
}

void PictureBox::setScale(double width, double height)
{
    m_scaleW = width;
    m_scaleH = height;
    m_sx = this->width() / m_scaleW;
    m_sy = this->height() / m_scaleH;
}

void PictureBox::resizeEvent(QResizeEvent*)
{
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
    m_painter.setPen(m_pen);
}

void PictureBox::clear()
{
    if (m_painter.isActive())
        m_painter.end();
    m_image.fill(QColor::fromRgb(m_back));
    update();
}

void PictureBox::setBackColor(uint32_t rgb)
{
    m_back = rgb & 0xFFFFFF;
    clear();
}

void PictureBox::setPen(int widthPx, PenStyle style, uint32_t rgb)
{
    m_pen.setWidth(widthPx);
    m_pen.setColor(QColor::fromRgb(rgb));
    m_pen.setStyle(style == PenStyle::Solid  ? Qt::SolidLine
                   : style == PenStyle::Dash ? Qt::DashLine
                                             : Qt::DotLine);
    if (m_painter.isActive())
        m_painter.setPen(m_pen);
}

void PictureBox::line(double x1, double y1, double x2, double y2)
{
    beginPainting();
    if (!m_painter.isActive())
        return;
    m_painter.drawLine(map(x1, y1), map(x2, y2));
    update();
}

void PictureBox::setOverlayLine(const OverlayLine& l)
{
    m_overlay = l;
    m_overlay.visible = true;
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
