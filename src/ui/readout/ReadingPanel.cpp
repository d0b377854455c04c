// This file implements the reading panel.
#include "ui/readout/ReadingPanel.h"

#include <bit>

#include <QLabel>

#include "core/Numbers.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

constexpr uint32_t ValueBack = 0xFFC0FF;
constexpr uint32_t ReadoutBack = 0xFFFF00;

// A caption and its value field: the caption's place, width and colour, then
// the field's place, in twips.
struct Field {
    // The caption is the untranslated source text. QT_TRANSLATE_NOOP only marks it for
    // translation, and the constructor looks it up with tr.
    const char* caption;
    int cx, cy, cw;
    uint32_t color;
    int vx, vy;
};
struct ReadingField {
    InputRegister reg;
    Field field;
};
struct ParameterField {
    HoldingRegister reg;
    Field field;
};

// The measured value, the retransmission value and the frequency.
const ReadingField ReadingFields[] = {
    {InputRegister::MeasuredValue,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "输入测量值"), 120, 210, 975, 0xFF0000, 1110, 210}},
    {InputRegister::Retransmission,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "变送值"), 2970, 210, 645, 0x0000FF, 3630, 210}},
    {InputRegister::Frequency,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "频率"), 5670, 210, 465, 0x008000, 6150, 210}},
};
// Input register 4 has a field that is never shown.
constexpr InputRegister HiddenReading = InputRegister(4);

// The parameters; the address, baud rate and parity have no field here.
const ParameterField ParameterFields[] = {
    {HoldingRegister::InputType,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "输入类型"), 10410, 240, 765, 0x0000C0, 11190, 210}},
    {HoldingRegister::OutputType,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "变送类型"), 12930, 210, 765, 0x004000, 13710, 210}},
    {HoldingRegister::InputHigh,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "输入上限"), 360, 600, 735, 0xFF00FF, 1110, 570}},
    {HoldingRegister::InputLow,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "输入下限"), 2880, 600, 795, 0xFFFF00, 3630, 570}},
    {HoldingRegister::Alarm1PullIn,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "R1吸合"), 5370, 600, 765, 0x000000, 6150, 570}},
    {HoldingRegister::Alarm1Release,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "R1释放"), 7860, 600, 795, 0xFF0000, 8670, 570}},
    {HoldingRegister::Alarm2PullIn,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "R2吸合"), 10470, 600, 735, 0x000000, 11190, 570}},
    {HoldingRegister::Alarm2Release,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "R2释放"), 13050, 600, 645, 0x000000, 13710, 570}},
    {HoldingRegister::RetransmissionHigh,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "变送上限"), 360, 960, 765, 0x000000, 1110, 930}},
    {HoldingRegister::RetransmissionLow,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "变送下限"), 2790, 960, 825, 0x000000, 3630, 930}},
    {HoldingRegister::Filter,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "滤波级数"), 5370, 960, 765, 0x000000, 6150, 930}},
    {HoldingRegister::DecimalPoint,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "小数点"), 7800, 960, 825, 0x000000, 8670, 930}},
    {HoldingRegister::Delay,
     {QT_TRANSLATE_NOOP("tr::ReadingPanel", "通讯延迟"), 10440, 990, 765, 0x000000, 11190, 960}},
};

} // namespace

ReadingPanel::ReadingPanel(QWidget* parent) : QGroupBox(tr("真有效值测量"), parent)
{
    place(this, -30, 630, 15315, 1335);
    skipInsidePaints(this);
    setFont(uiFont(9, true, true));
    // Its first row starts 210 twips down: the caption sits a little higher
    // so that the CJK font's taller line does not run into that row.
    setStyleSheet(QStringLiteral("QGroupBox::title { color: %1; }").arg(rgb(0x0000FF).name()) +
                  QStringLiteral("QGroupBox::title { top: -3px; }"));
    const QFont valueFont = uiFont(9, true, true);
    // Adds a caption and its value field and returns only the value field, which is the one
    // updated later. Places are relative to this panel, and every value field is 1500 by 285
    // twips.
    auto makeField = [&](const Field& f) {
        auto* c = makeLabel(this, tr(f.caption), f.cx, f.cy, f.cw, 195, f.color);
        c->setFont(uiFont(9));
        return makeValueLabel(this, f.vx, f.vy, 1500, 285, ValueBack, valueFont);
    };
    // Fields are named by slot: reading0 shows input register 1.
    for (const ReadingField& r : ReadingFields) {
        QLabel* v = makeField(r.field);
        v->setObjectName(QStringLiteral("reading%1").arg(slotOf(r.reg)));
        m_readings[size_t(slotOf(r.reg))] = v;
    }
    // Slots without an entry in ParameterFields keep a null label, so code that walks m_params has
    // to check for null.
    for (const ParameterField& p : ParameterFields) {
        QLabel* v = makeField(p.field);
        v->setObjectName(QStringLiteral("param%1").arg(slotOf(p.reg)));
        m_params[size_t(slotOf(p.reg))] = v;
    }
    // The hidden field fills slot 3, the last of m_readings. showCursorValues and
    // setReadingTextColour walk the whole array without a null check, so this slot must hold a
    // label.
    auto* hidden = makeValueLabel(this, 8670, 210, 1500, 285, ValueBack, valueFont);
    hidden->setObjectName(QStringLiteral("reading%1").arg(slotOf(HiddenReading)));
    hidden->hide();
    m_readings[size_t(slotOf(HiddenReading))] = hidden;
}

// Shows live values and ends a read-back if one was on. The flag is cleared before the colour is
// chosen, so the text turns grey again if the panel is stale. The background is left alone;
// resetColours restores it.
void ReadingPanel::setReadings(const std::array<float, StoredReadings>& readings)
{
    if (m_readBack) {
        m_readBack = false;
        setReadingTextColour();
    }
    for (const ReadingField& r : ReadingFields) {
        const size_t slot = size_t(slotOf(r.reg));
        // The bits are compared rather than the floats: a NaN never equals itself and would be
        // written again on each call, while 0.0 and -0.0 compare equal although their bits differ.
        const uint32_t bits = std::bit_cast<uint32_t>(readings[slot]);
        if (m_shownReadings[slot] == bits)
            continue;
        m_shownReadings[slot] = bits;
        setTextIfChanged(m_readings[slot], singleText(readings[slot]));
    }
}

void ReadingPanel::setParameters(const std::array<int32_t, ParamRegCount>& regs)
{
    for (size_t i = 0; i < size_t(ParamRegCount); ++i) {
        // An empty optional differs from any number, so the first call writes the field even when
        // the register is 0. Slots without a field are skipped here.
        if (!m_params[i] || m_shownParams[i] == regs[i])
            continue;
        m_shownParams[i] = regs[i];
        setTextIfChanged(m_params[i], QString::number(regs[i]));
    }
}

// Takes the stored readings by slot, but only as many as there are labels, so values from index 4
// on are not used.
void ReadingPanel::showCursorValues(const std::array<float, ShownReadings>& values)
{
    for (size_t k = 0; k < m_readings.size(); ++k) {
        m_readings[k]->setText(singleText(values[k]));
        // Forgets the live value, since the field no longer shows it. Take a live 220, a cursor
        // value of 215, then 220 again: without the reset, setReadings would find the bits
        // unchanged and leave 215 on display.
        m_shownReadings[k].reset();
        setBackColor(m_readings[k], rgb(ReadoutBack));
    }
    // The flag has to be set before the colour is chosen, because setReadingTextColour reads it.
    // Further cursor moves find it set and skip the recolouring.
    if (!m_readBack) {
        m_readBack = true;
        setReadingTextColour();
    }
}

// Grey needs both a stale link and live values in the fields; a read-back is drawn black whatever
// the link's state. Call this after each change of m_stale or m_readBack.
void ReadingPanel::setReadingTextColour()
{
    const QColor text = rgb(m_stale && !m_readBack ? 0x909090 : 0x000000);
    for (QLabel* l : m_readings)
        setTextColor(l, text);
}

void ReadingPanel::setStale(bool stale)
{
    if (stale == m_stale)
        return;
    // The new state is stored first because setReadingTextColour reads it. The parameters take
    // their colour from the stale flag alone, as a read-back never replaces their texts.
    m_stale = stale;
    setReadingTextColour();
    const QColor text = rgb(stale ? 0x909090 : 0x000000);
    for (QLabel* l : m_params)
        if (l)
            setTextColor(l, text);
}

// Ends the read-back look but not its texts: the stored values stay until setReadings writes live
// ones. If the panel is stale, they turn grey at this point.
void ReadingPanel::resetColours()
{
    for (const ReadingField& r : ReadingFields)
        setBackColor(m_readings[size_t(slotOf(r.reg))], rgb(ValueBack));
    if (m_readBack) {
        m_readBack = false;
        setReadingTextColour();
    }
}

} // namespace tr
