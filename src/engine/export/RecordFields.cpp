// This file implements the fields of a record.
#include "export/RecordFields.h"

#include "core/MeterRegisters.h"
#include "core/MeterState.h"

namespace tr {

namespace {

constexpr int LeanReadings = InputRegCount; // the input registers; the rest are always 0

// Built once, on the first call, and shared afterwards. The position of a name is the index of its
// reading in a row's values. Input names count from one and the later names from zero, so index 7
// is "input8" and index 8 is "reading8".
const std::vector<std::string>& allReadingNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"measured", "retransmission", "frequency"};
        for (int k = 3; k < InputRegCount; ++k)
            n.push_back("input" + std::to_string(k + 1));
        for (int k = InputRegCount; k < StoredReadings; ++k)
            n.push_back("reading" + std::to_string(k));
        return n;
    }();
    return names;
}

} // namespace

// A number that matches no enumerator leaves the switch and gives the empty string, which fill()
// takes as no known unit.
const char* unitOf(int32_t inputType)
{
    switch (InputType(inputType)) {
    case InputType::AcVoltage: return "V";
    case InputType::AcCurrent: return "A";
    }
    return "";
}

RecordFields::RecordFields(FieldOptions options)
    : m_options(options), m_readings(options.allColumns ? StoredReadings : LeanReadings)
{
    const auto& all = allReadingNames();
    // Taking a prefix of the list keeps names()[k] and cells[k] on the same reading, whichever
    // count was chosen.
    m_names.assign(all.begin(), all.begin() + m_readings);
    if (options.valueFields) {
        for (const char* n : {"measured_value", "unit", "relay1", "relay2"})
            m_names.emplace_back(n);
        m_lastNames.emplace_back("frequency_hz");
    }
}

// The && stops at the first failure, so the parameters are not loaded once the periods have
// failed.
bool RecordFields::prepare(sqlite3* db, std::optional<double> from, std::optional<double> to)
{
    // A period covers a record when it overlaps the range; the parameters
    // in force at its start, and those after.
    return m_periods.load(db, from, to) && m_params.load(db, from);
}

void RecordFields::release()
{
    m_periods.forgetStatements();
    m_params.forgetStatements();
}

QString RecordFields::errorText() const
{
    return m_periods.errorText().isEmpty() ? m_params.errorText() : m_periods.errorText();
}

void RecordFields::fill(const CursorRecord& row, Cell* cells, Cell* last) const
{
    // Both parts count in days, so their sum is one instant: day 46000 and time 0.5 give 46000.5,
    // noon of that day.
    const double t = row.date + row.time;
    const bool fresh = !m_periods.at(t);
    const bool numbers = fresh || m_options.storedValues;
    for (int k = 0; k < m_readings; ++k) {
        if (!numbers || row.isNull[size_t(k)])
            cells[k].setNull();
        else
            cells[k].setNumber(row.values[size_t(k)]);
    }
    if (!m_options.valueFields)
        return;
    if (last) {
        const int frequency = slotOf(InputRegister::Frequency);
        if (numbers && !row.isNull[size_t(frequency)])
            last[0].setNumber(row.values[size_t(frequency)] / FrequencyPerHertz);
        else
            last[0].setNull();
    }
    // The four value fields follow the readings in the order the constructor named them: with 8
    // readings they are cells 8 to 11.
    Cell* value = cells + m_readings;
    Cell* unit = value + 1;
    Cell* relays = value + 2;
    const MeterParams* p = m_params.at(t);
    const int measured = slotOf(InputRegister::MeasuredValue);
    value->setNull();
    unit->setNull();
    // The unit needs only known parameters, so a record that was not fresh can have a unit beside
    // a null value.
    if (p && *unitOf(p->inputType)) {
        unit->kind = Cell::Kind::Text;
        unit->text = unitOf(p->inputType);
        // The bounds on decimals are checked before the loop below, which would take a negative
        // count as no digits at all.
        if (numbers && !row.isNull[size_t(measured)] && p->decimals >= 0 &&
            p->decimals <= MaxDecimals) {
            double scale = 1;
            for (int d = 0; d < p->decimals; ++d)
                scale *= 10;
            // A division by the exact power of ten: 2205 with one digit is 220.5.
            value->setNumber(row.values[size_t(measured)] / scale);
        }
    }
    // This tests fresh and not numbers, so storedValues never brings back a relay state.
    for (int i = 0; i < 2; ++i) {
        Cell& c = relays[i];
        if (!fresh || !p) {
            c.setNull();
            continue;
        }
        c.kind = Cell::Kind::Text;
        c.text = (i == 0 ? p->relay1 : p->relay2) ? "closed" : "open";
    }
}

} // namespace tr
