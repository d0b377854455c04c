// This file implements the reading panel.
#include "ui/readout/ReadingPanel.h"

#include <QLabel>

#include "core/Numbers.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

constexpr uint32_t ValueBack = 0xFFC0FF;
constexpr uint32_t ReadoutBack = 0xFFFF00;

struct FieldSpec {
    const char* caption;
    int cx, cy, cw;
    uint32_t color;
    bool reading; // a reading, else a parameter register
    int index, vx, vy;
};

const FieldSpec Fields[] = {
    {"输入测量值", 120, 210, 975, 0xFF0000, true, 0, 1110, 210},
    {"变送值", 2970, 210, 645, 0x0000FF, true, 1, 3630, 210},
    {"频率", 5670, 210, 465, 0x008000, true, 2, 6150, 210},
    {"输入类型", 10410, 240, 765, 0x0000C0, false, 0, 11190, 210},
    {"变送类型", 12930, 210, 765, 0x004000, false, 1, 13710, 210},
    {"输入上限", 360, 600, 735, 0xFF00FF, false, 2, 1110, 570},
    {"输入下限", 2880, 600, 795, 0xFFFF00, false, 3, 3630, 570},
    {"R1吸合", 5370, 600, 765, 0x000000, false, 4, 6150, 570},
    {"R1释放", 7860, 600, 795, 0xFF0000, false, 5, 8670, 570},
    {"R2吸合", 10470, 600, 735, 0x000000, false, 6, 11190, 570},
    {"R2释放", 13050, 600, 645, 0x000000, false, 7, 13710, 570},
    {"变送上限", 360, 960, 765, 0x000000, false, 8, 1110, 930},
    {"变送下限", 2790, 960, 825, 0x000000, false, 9, 3630, 930},
    {"滤波级数", 5370, 960, 765, 0x000000, false, 13, 6150, 930},
    {"小数点", 7800, 960, 825, 0x000000, false, 14, 8670, 930},
    {"通讯延迟", 10440, 990, 765, 0x000000, false, 15, 11190, 960},
};

} // namespace

ReadingPanel::ReadingPanel(QWidget* parent) : QGroupBox(QStringLiteral("真有效值测量"), parent)
{
    place(this, -30, 630, 15315, 1335);
    setFont(uiFont(9, true, true));
    // Its first row starts 210 twips down: the caption sits a little higher
    // so that the CJK font's taller line does not run into that row.
    setStyleSheet(QStringLiteral("QGroupBox::title { color: %1; }").arg(rgb(0x0000FF).name()) +
                  QStringLiteral("QGroupBox::title { top: -3px; }"));
    const QFont valueFont = uiFont(9, true, true);
    for (const FieldSpec& f : Fields) {
        auto* c = makeLabel(this, QString::fromUtf8(f.caption), f.cx, f.cy, f.cw, 195, f.color);
        c->setFont(uiFont(9));
        auto* v = makeValueLabel(this, f.vx, f.vy, 1500, 285, ValueBack, valueFont);
        if (f.reading) {
            v->setObjectName(QStringLiteral("reading%1").arg(f.index));
            m_readings[size_t(f.index)] = v;
        } else {
            v->setObjectName(QStringLiteral("param%1").arg(f.index));
            m_params[size_t(f.index)] = v;
        }
    }
    auto* hidden = makeValueLabel(this, 8670, 210, 1500, 285, ValueBack, valueFont);
    hidden->setObjectName(QStringLiteral("reading3"));
    hidden->hide();
    m_readings[3] = hidden;
}

void ReadingPanel::setReadings(const std::array<float, StoredReadings>& readings)
{
    if (m_readBack) {
        m_readBack = false;
        setReadingTextColour();
    }
    for (int i = 0; i < 3; ++i)
        setTextIfChanged(m_readings[size_t(i)], singleText(readings[size_t(i)]));
}

void ReadingPanel::setParameters(const std::array<int32_t, ParamRegCount>& regs)
{
    for (int i = 0; i < ParamRegCount; ++i)
        setTextIfChanged(m_params[size_t(i)], QString::number(regs[size_t(i)]));
}

void ReadingPanel::showCursorValues(const std::array<float, ShownReadings>& values)
{
    for (size_t k = 0; k < m_readings.size(); ++k) {
        m_readings[k]->setText(singleText(values[k]));
        setBackColor(m_readings[k], rgb(ReadoutBack));
    }
    if (!m_readBack) {
        m_readBack = true;
        setReadingTextColour();
    }
}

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
    m_stale = stale;
    setReadingTextColour();
    const QColor text = rgb(stale ? 0x909090 : 0x000000);
    for (QLabel* l : m_params)
        if (l)
            setTextColor(l, text);
}

void ReadingPanel::resetColours()
{
    for (int i = 0; i < 3; ++i)
        setBackColor(m_readings[size_t(i)], rgb(ValueBack));
    if (m_readBack) {
        m_readBack = false;
        setReadingTextColour();
    }
}

} // namespace tr
