// This file declares the drawing surface that the chart paints on.
#pragma once

#include <cstdint>

namespace tr {

enum class PenStyle { Solid, Dash, Dot };

// A surface with a logical coordinate system (scale width x scale height units
// over the whole surface) whose drawing persists until it is cleared.
class Surface {
public:
    virtual ~Surface() = default;
    virtual double scaleWidth() const = 0;
    virtual double scaleHeight() const = 0;
    virtual void clear() = 0;                    // fill with the background colour
    virtual void setBackColor(uint32_t rgb) = 0; // also clears, as a new background does
    virtual void setPen(int widthPx, PenStyle style, uint32_t rgb) = 0;
    virtual void line(double x1, double y1, double x2, double y2) = 0;
    // Shades the rectangle between two corners with a translucent colour
    // (the drawing below stays visible); a surface may leave it out.
    virtual void shade(double x1, double y1, double x2, double y2, uint32_t rgb)
    {
        (void)x1, (void)y1, (void)x2, (void)y2, (void)rgb;
    }
    // Fills the rectangle between two corners with an opaque colour; a
    // surface that cannot shades it.
    virtual void fill(double x1, double y1, double x2, double y2, uint32_t rgb)
    {
        shade(x1, y1, x2, y2, rgb);
    }
    // A connected line through count points given as x, y pairs, with the
    // current pen; a surface that cannot do better draws its segments.
    virtual void polyline(const double* xy, int count)
    {
        for (int i = 1; i < count; ++i)
            line(xy[2 * i - 2], xy[2 * i - 1], xy[2 * i], xy[2 * i + 1]);
    }
};

} // namespace tr
