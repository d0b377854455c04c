// This file declares the chart view: a widget over a retained image with a
// logical coordinate system, and an overlay line for the ruler cursor.
#pragma once

#include <array>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "chart/Surface.h"

namespace tr {

class ChartView : public QWidget, public Surface {
    Q_OBJECT
public:
    explicit ChartView(QWidget* parent = nullptr);

    // Units spanning the whole widget, as a scale of width x height.
    void setScale(double width, double height);
    double scaleWidth() const override { return m_scaleW; }
    double scaleHeight() const override { return m_scaleH; }

    void clear() override;
    void setBackColor(uint32_t rgb) override;
    uint32_t backColor() const { return m_back; }
    void setPen(int widthPx, PenStyle style, uint32_t rgb) override;
    void line(double x1, double y1, double x2, double y2) override;
    void polyline(const double* xy, int count) override;
    void shade(double x1, double y1, double x2, double y2, uint32_t rgb) override;
    void fill(double x1, double y1, double x2, double y2, uint32_t rgb) override;

    // The line object lying over the surface, in the surface's units.
    struct OverlayLine {
        uint32_t color = 0xC0C0FF;
        int width = 2;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 5940;
        bool visible = false;
    };
    void setOverlayLine(const OverlayLine& l);
    const OverlayLine& overlayLine() const { return m_overlay; }

    const QImage& image() const { return m_image; }

    // Schedules one repaint of the rectangle holding everything drawn since
    // the last flush: the whole view after a clear, a slot step's few pixels
    // after a live step.
    void flush();
    // What the next flush repaints, in pixels; empty when nothing was drawn.
    QRect dirtyRect() const { return m_dirty; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void ensureImage();
    void beginPainting();
    bool patternedLine(double x1, double y1, double x2, double y2);
    QPointF map(double x, double y) const { return {x * m_sx, y * m_sy}; }
    // Adds the pixels of r, widened by margin on each side, to what the
    // next flush repaints.
    void touch(const QRectF& r, int margin);
    void fillInBands(const QRectF& r, const QColor& c);

    QImage m_image;
    QPainter m_painter; // kept active on m_image between drawing calls
    double m_scaleW = 1, m_scaleH = 1;
    double m_sx = 1, m_sy = 1; // pixels per unit
    uint32_t m_back = 0xC0FFC0;
    // Pens are made once and reused, so that a redraw allocates nothing.
    struct PenEntry {
        int width;
        PenStyle style;
        uint32_t rgb;
        QPen pen;
    };
    std::array<PenEntry, 32> m_pens;
    int m_penCount = 0;
    int m_current = -1;
    QRect m_dirty; // drawn on since the last flush, in pixels
    OverlayLine m_overlay;
    std::array<QPointF, 400> m_points; // a polyline's points in pixels, reused
};

} // namespace tr
