// This file implements the program's icon.
#include "ui/common/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace tr {

// Draws the icon back to front in fixed coordinates, leaving its pen, brush and render hint set on
// the painter; appIcon() runs it once over a pixmap.
void paintAppIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 110, 140), 2));
    p.setBrush(QColor(24, 28, 36));
    p.drawRoundedRect(QRectF(2, 4, 28, 24), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 90, 20));
    p.drawRect(QRectF(6, 8, 20, 9));
    p.setBrush(QColor(80, 255, 80));
    p.drawRect(QRectF(8, 11, 16, 3));
    p.setBrush(QColor(255, 70, 70));
    p.drawEllipse(QPointF(10, 22), 2, 2);
    p.setBrush(QColor(70, 200, 70));
    p.drawEllipse(QPointF(17, 22), 2, 2);
}

QIcon appIcon()
{
    QPixmap pm(32, 32);
    // A new pixmap's pixels are undefined, and the drawing leaves the corners untouched.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintAppIcon(p);
    return QIcon(pm);
}

} // namespace tr
