// This file implements the overview's tile: its content from a meter, and
// its drawing from a geometry table in twips.
#include "ui/overview/MeterTile.h"

#include <cmath>

#include <QCoreApplication>
#include <QPainter>

#include "core/MeterRegisters.h"
#include "meter/Meter.h"
#include "store/StoreStatus.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

// Free functions have no tr(), so the context is named here. It must match the one in the
// QT_TRANSLATE_NOOP marks below, or their translations are not found and the source text shows.
QString text(const char* source)
{
    return QCoreApplication::translate("tr::LineOverview", source);
}

const QString NoValue = QStringLiteral("\u2014");

// The parts of a tile: place and size in twips within the tile, and font.
struct Part {
    int x, y, w, h;
    double points;
    bool bold;
};
// The parts must stay inside TileWidth and TileHeight: the title ends at 90 + 1800 = 1890, where
// the id begins; the full-width parts end at 90 + 3420 = 3510 of 3600, and the last row at 1875 +
// 270 = 2145 of 2250.
constexpr Part TitlePart{90, 60, 1800, 300, 10.5, true};
constexpr Part IdPart{1890, 60, 1620, 300, 9, false};
constexpr Part ValuePart{90, 390, 3420, 450, 15, true};
constexpr Part FrequencyPart{90, 870, 3420, 270, 9, false};
constexpr Part Relay1Part{90, 1170, 1665, 285, 9, false};
constexpr Part Relay2Part{1845, 1170, 1665, 285, 9, false};
constexpr Part LinkPart{90, 1515, 3420, 300, 9, true};
constexpr Part StorePart{90, 1875, 3420, 270, 9, false};

constexpr uint32_t TileBack = 0xFFFFFF;
constexpr uint32_t TileBorder = 0xA0A0A0;
constexpr uint32_t CurrentBorder = 0x0000FF;
constexpr uint32_t StoringText = 0x006000;

QRect placeIn(const QRect& tile, const Part& part)
{
    // The tile is already in pixels and only the part is in twips, so the origin is added after
    // the conversion.
    return QRect(tile.x() + px(part.x), tile.y() + px(part.y), px(part.w), px(part.h));
}

void drawText(QPainter& p, const QRect& tile, const Part& part, const QString& s, QColor color,
              int flags)
{
    // The font goes first because fontMetrics() below measures with the painter's current font;
    // text too wide for its part then ends in an ellipsis.
    p.setFont(uiFont(part.points, part.bold));
    p.setPen(color);
    const QRect r = placeIn(tile, part);
    p.drawText(r, flags | Qt::TextSingleLine,
               p.fontMetrics().elidedText(s, Qt::ElideRight, r.width()));
}

void drawField(QPainter& p, const QRect& tile, const Part& part, const QString& s, QColor text,
               QColor back, QColor border)
{
    const QRect r = placeIn(tile, part);
    p.fillRect(r, back);
    p.setPen(border);
    // A one pixel outline covers one pixel more than the rectangle's width and height, so a field
    // 100 wide is outlined as 99 to stay on its fill.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    drawText(p, tile, part, s, text, Qt::AlignCenter);
}

} // namespace

QString measuredText(const MeterState& state)
{
    const int32_t raw = state.inputRegs[size_t(slotOf(InputRegister::MeasuredValue))];
    const int32_t decimals = state.paramRegs[size_t(slotOf(HoldingRegister::DecimalPoint))];
    const int32_t type = state.paramRegs[size_t(slotOf(HoldingRegister::InputType))];
    // A raw 2304 with decimals 1 gives 2304 / 10 = "230.4"; with decimals 7 it stays "2304". The
    // unit is added in both cases, and is empty for an input type other than the two below.
    const QString number = decimals >= 0 && decimals <= 3
                               ? QString::number(raw / std::pow(10.0, decimals), 'f', decimals)
                               : QString::number(raw);
    const QString unit = type == int32_t(InputType::AcVoltage)   ? QStringLiteral(" V")
                         : type == int32_t(InputType::AcCurrent) ? QStringLiteral(" A")
                                                                 : QString();
    return number + unit;
}

QString frequencyText(const MeterState& state)
{
    const int32_t raw = state.inputRegs[size_t(slotOf(InputRegister::Frequency))];
    // The register counts hundredths of a hertz: 4998 gives "49.98 Hz".
    return QString::number(raw / 100.0, 'f', 2) + QStringLiteral(" Hz");
}

bool linkLooksOk(LinkState s)
{
    // As the main window's link field: calm while the meter answers and
    // while the link is closed.
    return s == LinkState::Answering || s == LinkState::Closed;
}

// Whatever a tile shows of its meter must pass through the returned look. Looks are compared with
// == to decide on a repaint, so something drawn but not held in TileLook could change without the
// tile following.
TileLook lookOf(const Meter& meter, int address, const QString& meterId)
{
    TileLook t;
    const MeterState& st = meter.state();
    const LinkMonitor& monitor = meter.linkMonitor();
    const bool answered = st.readingsAt != 0;
    t.answered = answered;
    t.title = text("地址 %1").arg(address);
    t.meterId = meterId;
    t.value = answered ? measuredText(st) : NoValue;
    t.frequency = text("频率 %1").arg(answered ? frequencyText(st) : NoValue);
    // Indexed by relay, then 0 for open and 1 for closed. The marks only make the texts known to
    // the translation tools; text() translates them on each call. Both tables need a row per
    // relay, since a missing one would be a null pointer.
    static const char* const relayTexts[RelayCount][2] = {
        {QT_TRANSLATE_NOOP("tr::LineOverview", "报警1断开"),
         QT_TRANSLATE_NOOP("tr::LineOverview", "报警1闭合")},
        {QT_TRANSLATE_NOOP("tr::LineOverview", "报警2断开"),
         QT_TRANSLATE_NOOP("tr::LineOverview", "报警2闭合")}};
    // Before the first answer nothing is known of the relays either.
    static const char* const unknownRelays[RelayCount] = {
        QT_TRANSLATE_NOOP("tr::LineOverview", "报警1 %1"),
        QT_TRANSLATE_NOOP("tr::LineOverview", "报警2 %1")};
    for (int i = 0; i < RelayCount; ++i) {
        t.relayClosed[size_t(i)] = st.relays[size_t(i)] != 0;
        t.relays[size_t(i)] = answered ? text(relayTexts[i][t.relayClosed[size_t(i)] ? 1 : 0])
                                       : text(unknownRelays[i]).arg(NoValue);
    }
    const LinkState link = monitor.state();
    // Staleness is separate from answered: a meter that answered once and then fell silent keeps
    // its last value, drawn in the stale colour.
    t.stale = !monitor.isLive();
    t.link = linkStateText(link);
    t.linkOk = linkLooksOk(link);
    // Not the opposite of linkOk: a state can be neither, and then only the link field shows
    // trouble while the tile stays white.
    t.silent = link == LinkState::NotAnswering || link == LinkState::DeviceGone ||
               link == LinkState::NoLibrary || link == LinkState::NotSent;
    const StoreStatus store = meter.storeStatus();
    // The order decides what is told. Another keeper's status comes before this store's own
    // faults, and a fault comes before isLogging(), so records that could not be stored are
    // reported even when logging is off.
    if (store.keeper != RecordKeeper::Own) {
        t.store = store.text();
        t.storeColor = rgb(store.keeper == RecordKeeper::Logger ? StoringText : LinkTroubleText);
    } else if (!store.ok) {
        const QString why = store.text().isEmpty() ? faultText(store.fault) : store.text();
        t.store = text("记录未能存储：%1（%2 条待写）").arg(why).arg(store.waiting);
        t.storeColor = rgb(LinkTroubleText);
    } else if (meter.isLogging()) {
        // The count appears only while records wait: 12 waiting gives "记录存储中（12 条待写）", none gives
        // the short text.
        t.store = store.waiting > 0 ? text("记录存储中（%1 条待写）").arg(store.waiting)
                                    : text("记录存储中");
        t.storeColor = rgb(StoringText);
    } else {
        t.store = text("不记录");
        t.storeColor = rgb(StaleText);
    }
    return t;
}

void paintTile(QPainter& p, const QRect& rect, const TileLook& look, bool current)
{
    // Font, pen and brush all change below; save() and restore() keep them from leaking into
    // whatever the caller draws next.
    p.save();
    // A meter that does not answer is a red tile: seen from across the room.
    p.fillRect(rect, rgb(look.silent ? LinkTroubleBack : TileBack));
    const int border = current || look.silent ? 2 : 1;
    // The current tile's colour wins over the silent one, so a silent current tile has a blue
    // border and still shows its silence by the red fill.
    p.setPen(QPen(rgb(current       ? CurrentBorder
                      : look.silent ? LinkTroubleText
                                    : TileBorder),
                  border));
    // This also serves drawField(), whose drawRect() would otherwise cover the field's fill with
    // the current brush.
    p.setBrush(Qt::NoBrush);
    // A pen is centred on the outline, so the rectangle shrinks by half its width, 1 pixel for a
    // border of 2 and 0.5 for a border of 1. Otherwise part of the border would fall outside rect.
    p.drawRect(QRectF(rect).adjusted(border / 2.0, border / 2.0, -border / 2.0, -border / 2.0));

    const QColor valueColor = rgb(look.stale ? StaleText : 0x000000);
    drawText(p, rect, TitlePart, look.title, Qt::black, Qt::AlignLeft | Qt::AlignVCenter);
    drawText(p, rect, IdPart, look.meterId, rgb(0x606060), Qt::AlignRight | Qt::AlignVCenter);
    drawText(p, rect, ValuePart, look.value, valueColor, Qt::AlignCenter);
    drawText(p, rect, FrequencyPart, look.frequency, valueColor, Qt::AlignCenter);
    // relayClosed is filled even before the first answer, so answered is tested first below; until
    // then the field has the plain tile colour and claims neither state.
    const Part relayParts[RelayCount] = {Relay1Part, Relay2Part};
    for (int i = 0; i < RelayCount; ++i)
        drawField(p, rect, relayParts[i], look.relays[size_t(i)], valueColor,
                  !look.answered                ? rgb(TileBack)
                  : look.relayClosed[size_t(i)] ? rgb(RelayClosedBack)
                                                : rgb(RelayOpenBack),
                  rgb(TileBorder));
    drawField(p, rect, LinkPart, look.link, rgb(look.linkOk ? LinkOkText : LinkTroubleText),
              rgb(look.linkOk ? LinkOkBack : LinkTroubleBack),
              rgb(look.linkOk ? TileBorder : LinkTroubleText));
    drawText(p, rect, StorePart, look.store, look.storeColor, Qt::AlignCenter);
    p.restore();
}

} // namespace tr
