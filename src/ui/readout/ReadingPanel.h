// This file declares the reading panel: the measured value, the
// retransmission value and the frequency, and the meter's parameters.
#pragma once

#include <array>

#include <QGroupBox>

#include "core/MeterState.h"

class QLabel;

namespace tr {

class ReadingPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ReadingPanel(QWidget* parent);

    void setReadings(const std::array<float, StoredReadings>& readings);
    // Registers 11..13 (address, baud rate, parity) have no field here.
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
    // Reading fields 0..2, and a hidden one for reading 3.
    std::array<QLabel*, 4> m_readings{};
    // Parameter fields by register index; none for 10..12.
    std::array<QLabel*, ParamRegCount> m_params{};
    void setReadingTextColour();
    bool m_stale = false;
    bool m_readBack = false; // the reading fields show a stored record
};

} // namespace tr
