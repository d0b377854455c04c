// This file declares the fields of a record as the export and the MQTT
// payload give them: the readings (none when the record was not fresh), the
// measured value in volts or amperes, and the relays, decided from link_log
// and meter_log by the rules of LinkPeriods and MeterLog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "export/Cell.h"
#include "samplefile/LinkPeriods.h"
#include "samplefile/RecordCursor.h"

struct sqlite3;

namespace tr {

struct FieldOptions {
    // A record that was not fresh gives the numbers stored for it instead
    // of nulls (the relays stay null: only fresh answers know them).
    bool storedValues = false;
    // reading8..reading25, which this meter leaves at 0, too.
    bool allColumns = false;
    // measured_value, unit, relay1 and relay2 after the readings; without
    // them a record is its stored registers only.
    bool valueFields = true;
};

// The unit of the measured value for an input type: V, A; empty if unknown.
const char* unitOf(int32_t inputType);

// For one read at a time: prepare() inside the reader's read transaction,
// then fill() for each record of that snapshot.
class RecordFields {
public:
    explicit RecordFields(FieldOptions options = {});

    // measured, retransmission, frequency, input4..input8 (and reading8 ..
    // reading25 with allColumns), measured_value, unit, relay1, relay2.
    const std::vector<std::string>& names() const { return m_names; }
    // The fields that come last, after the columns of other providers
    // (link), so that a consumer of the older layout finds every column
    // where it was: frequency_hz, the frequency in hertz.
    const std::vector<std::string>& lastNames() const { return m_lastNames; }
    const FieldOptions& options() const { return m_options; }

    // Reads what labels the records (link_log, meter_log) through db; with
    // from and to, only what labels records whose instants lie between them.
    // The statements stay prepared for the next call on the same connection.
    bool prepare(sqlite3* db, std::optional<double> from = std::nullopt,
                 std::optional<double> to = std::nullopt);
    // Finalizes the statements prepare() kept, before their connection closes.
    void release();
    // Sets names().size() cells for the record, and lastNames().size()
    // cells at last when it is given.
    void fill(const CursorRecord& row, Cell* cells, Cell* last = nullptr) const;
    // The outage a record at t falls in; none when it was fresh.
    const Outage* outageAt(double t) const { return m_periods.at(t); }
    QString errorText() const;

private:
    FieldOptions m_options;
    std::vector<std::string> m_names;
    std::vector<std::string> m_lastNames;
    int m_readings = 0; // readings given
    LinkPeriods m_periods;
    MeterLog m_params;
};

} // namespace tr
