// This file declares the layout of the sample database in one place: the
// ring table pv_data, the one-row position table sl_void, the table link_log
// of outage periods, how names are quoted, and how a time is stored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "core/MeterState.h"

namespace tr {

class Connection;

constexpr int RingSlots = 65500;      // pv_data slots 1..65500
constexpr int FirstReadingColumn = 3; // w_id, w_date, w_time, readings
constexpr int PvDataColumns =
    FirstReadingColumn + StoredReadings; // readings 0..25 in columns 3..28
constexpr int PositionColumns = 3;       // sl_void: position, spare copy, month

constexpr int BusyTimeoutMs = 40;         // longest wait of the chart's reads for another's lock
constexpr int NewFilePageSize = 512;      // bytes per page of a file the program makes
constexpr int StoreBusyTimeoutMs = 1000;  // longest wait of the store, off the GUI thread
constexpr int ReaderBusyTimeoutMs = 2000; // longest wait of an export or the publisher

// A time as the file keeps it: a day count since 1899-12-30 (w_date,
// start_date, end_date) and a fraction of a day (w_time, start_time,
// end_time). The instant is their sum.
struct StoredTime {
    double date = 0;
    double time = 0;
    double instant() const { return date + time; }
    // An instant split into its whole days and the fraction left.
    static StoredTime split(double instant);
    // Split, with the fraction rounded to whole seconds.
    static StoredTime splitToSecond(double instant);
};

// A name as an SQL identifier in double quotes.
QString quoted(const QString& identifier);

// The statements that make a complete new file: both tables, the index on
// w_id and the position row at 0.
QStringList newFileStatements();
// link_log, made beside the records when it is missing; older readers ignore it.
extern const char CreateLinkLog[];
// meter_log, beside link_log: from each row's record on, the input type, the
// decimal point and the relays (1 = closed) until the next row.
extern const char CreateMeterLog[];
// The position table, for a file that lacks it.
extern const char CreatePositionTable[];

// The file's own names of the columns (an existing file's names may differ
// from a new file's; columns are reached by position), quoted.
struct PvColumns {
    QString id, date, time;
    QStringList all; // every column of a record, in table order
};
struct PositionNames {
    std::array<QString, PositionColumns> names; // quoted
};

// The names of a table's columns as the file has them, in table order; an
// empty list for a missing table; nullopt when the query failed.
std::optional<QStringList> columnNamesOf(Connection& c, const QString& table);
// pv_data's names when it has the record's columns.
std::optional<PvColumns> pvColumnsOf(Connection& c, int* count = nullptr);
std::optional<PositionNames> positionNamesOf(Connection& c);
// Whether the file has the table (false also when the query failed; see c).
bool hasTable(Connection& c, const char* table);

// A record of the ring as stored.
struct StoredRecord {
    int32_t slot = 0;
    double date = 0;                            // day count
    double time = 0;                            // fraction of a day
    std::array<float, StoredReadings> values{}; // readings 0..25 in columns 3..28
};

// A record handed to the store, which gives it its slot when it is written.
struct PendingRecord {
    double date = 0; // day count
    double time = 0; // fraction of a day, whole seconds
    int month = 0;   // month of the clock when it was taken, for the position row
    std::array<float, StoredReadings> values{};
    // Empty when the readings came from a fresh answer of the meter; else the
    // kind of outage the record falls in (link_log): closed, timeout,
    // bad_answer, no_device, waiting.
    QString link;
    // The meter's parameters and relays as last read, kept in meter_log.
    int32_t inputType = 0; // HoldingRegister::InputType
    int32_t decimals = 0;  // HoldingRegister::DecimalPoint
    std::array<int32_t, RelayCount> relays{};
    bool fresh() const { return link.isEmpty(); }
};

} // namespace tr
