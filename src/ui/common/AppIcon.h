// This file declares the program's icon: a small panel meter with a green
// display, drawn in code so that the window icon and the installed icons
// come from one drawing.
#pragma once

#include <QIcon>

class QPainter;

namespace tr {

// Paints the icon into a 32 x 32 box at the painter's origin; scale the
// painter for other sizes.
void paintAppIcon(QPainter& p);

// The icon at 32 x 32 pixels.
QIcon appIcon();

} // namespace tr
