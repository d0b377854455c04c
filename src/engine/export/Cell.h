// This file declares one field of an exported record and the columns that a
// provider can add after the readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

#include "export/RecordTime.h"

struct sqlite3;

namespace tr {

// One field of a row: written as an empty CSV field or JSON null, a number, a
// boolean, or a text (UTF-8).
struct Cell {
    enum class Kind { Null, Number, Boolean, Text };
    Kind kind = Kind::Null;
    double number = 0;
    bool boolean = false;
    std::string text;

    void setNull() { kind = Kind::Null; }
    void setNumber(double v)
    {
        kind = Kind::Number;
        number = v;
    }
    void setBoolean(bool v)
    {
        kind = Kind::Boolean;
        boolean = v;
    }
};

// What a column provider learns of each record, in export order.
struct ExportedRecord {
    int32_t slot = 0;               // w_id
    double date = 0;                // w_date as stored: day count
    double time = 0;                // w_time as stored: fraction of a day
    std::optional<RecordTime> when; // the two together, rounded to whole seconds
};

// A column after the readings whose value comes from elsewhere, for instance
// from another table of the same file. The exporter calls prepare() once, on
// its own read-only connection and inside its read transaction, so a
// provider's queries see the same snapshot as the records; then fill() for
// every record; then finish(), also after a failure (and after a failed
// prepare() of another column).
class ExtraColumn {
public:
    virtual ~ExtraColumn() = default;
    virtual std::string name() const = 0; // the header's name, UTF-8
    virtual bool prepare(sqlite3* db)
    {
        (void)db;
        return true;
    }
    // Sets the cell for one record; false fails the whole export.
    virtual bool fill(const ExportedRecord& record, Cell& cell) = 0;
    virtual void finish() {}                         // finalizes what prepare() made
    virtual QString errorText() const { return {}; } // why prepare() or fill() failed
};

} // namespace tr
