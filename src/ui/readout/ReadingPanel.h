// This file declares the reading panel: the measured value, the
// retransmission value and the frequency, and the meter's parameters.
#pragma once

#include <array>
#include <optional>

#include <QGroupBox>

#include "core/MeterState.h"

class QLabel;

namespace tr {

class ReadingPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ReadingPanel(QWidget* parent);

    void setReadings(const std::array<float, StoredReadings>& readings);
    // The address, baud rate and parity (registers 11..13) have no field here.
    void setParameters(const std::array<int32_t, ParamRegCount>& regs);
    // Readings 0..10 of a stored record, marked as a read-back; readings
    // without a field are skipped. They are history, so the link's state
    // does not grey them.
    void showCursorValues(const std::array<float, ShownReadings>& values);
    // The reading fields' own colours again.
    void resetColours();
    // Values that are not the meter's current ones (the link is closed or the
    // meter does not answer) are shown grey, not blanked; a read-back keeps
    // its colour until live values replace it.
    void setStale(bool stale);
    bool isStale() const { return m_stale; }

private:
    // Reading fields by slot: 0..2 shown, a hidden one for input register 4.
    std::array<QLabel*, 4> m_readings{};
    // Parameter fields by slot; none for the address, baud rate and parity.
    std::array<QLabel*, ParamRegCount> m_params{};
    void setReadingTextColour();
    // The live values the fields show, so that an unchanged value costs the
    // refresh tick no text: a reading's bits, or none while the field shows
    // something else (a read-back, its first text).
    std::array<std::optional<uint32_t>, 4> m_shownReadings{};
    std::array<std::optional<int32_t>, ParamRegCount> m_shownParams{};
    bool m_stale = false;
    bool m_readBack = false; // the reading fields show a stored record
};

} // namespace tr
