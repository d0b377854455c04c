// This file implements what the web front end follows of a meter.
#include "web/MeterWatch.h"

#include "core/MeterRegisters.h"
#include "core/MeterState.h"
#include "export/RecordFields.h"
#include "link/LinkMonitor.h"
#include "meter/Meter.h"

namespace tr {

// Keeps what a meter's signals tell and its state does not: the newest record, when it came, when
// a fresh one last came, and a running count of commits. fill() joins these with the meter's state
// at the moment of the call. The meter is held by reference, so it must outlive the calls to
// fill().
MeterWatch::MeterWatch(const Meter& meter) : m_meter(meter)
{
    connect(&meter, &Meter::sampleTaken, this, &MeterWatch::onSampleTaken);
    connect(&meter, &Meter::recordsCommitted, this, &MeterWatch::onRecordsCommitted);
}

void MeterWatch::onSampleTaken(const PendingRecord& record)
{
    m_newest = record;
    m_newestAt = steadyMs();
    if (record.link.isEmpty())
        m_freshAt = m_newestAt;
}

// The id, line and address of the figures are left to the caller.
void MeterWatch::fill(MeterFigures& f) const
{
    const MeterState& s = m_meter.state();
    const int32_t inputType = s.paramRegs[size_t(slotOf(HoldingRegister::InputType))];
    const int32_t decimals = s.paramRegs[size_t(slotOf(HoldingRegister::DecimalPoint))];
    f.unit = unitOf(inputType);
    // A decimal point outside 0 to MaxDecimals counts as 0. With 2 the scale becomes 100, so a
    // register of 1234 gives 12.34.
    f.decimals = decimals >= 0 && decimals <= MaxDecimals ? decimals : 0;
    f.haveReadings = s.readingsAt != 0;
    double scale = 1;
    for (int d = 0; d < f.decimals; ++d)
        scale *= 10;
    f.value = s.readings[size_t(slotOf(InputRegister::MeasuredValue))] / scale;
    f.retransmission = s.readings[size_t(slotOf(InputRegister::Retransmission))];
    f.frequency = s.readings[size_t(slotOf(InputRegister::Frequency))];
    for (size_t i = 0; i < f.relays.size(); ++i)
        f.relays[i] = s.relays[i] != 0;
    f.linkState = int(m_meter.linkMonitor().state());
    f.storing = m_meter.storeStatus().ok;
    f.freshAgeSeconds = m_freshAt ? double(steadyMs() - m_freshAt) / 1000.0 : -1;
    f.recordsStored = m_stored;
    f.recordsWaiting = m_meter.unstoredRecords();
}

} // namespace tr
