// This file declares the one way the program reads the records of pv_data:
// a cursor over the rows of one slot, of a window of ring slots, of a time
// range or after a key in time order, each row decoded the same way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "samplefile/Schema.h"
#include "samplefile/Sqlite.h"

namespace tr {

// One row of pv_data as read.
struct CursorRecord {
    int64_t slot = 0;                            // w_id
    double date = 0;                             // day count (0 when null)
    double time = 0;                             // fraction of a day (0 when null)
    bool timed = false;                          // date and time are both there
    bool numericTime = false;                    // date and time both stored as numbers
    std::array<double, StoredReadings> values{}; // 0 where null
    std::array<bool, StoredReadings> isNull{};
    double instant() const { return date + time; }
};

// A record's place in time order: date, time, then slot.
struct RecordKey {
    double date = 0;
    double time = 0;
    int64_t slot = 0;
};

class RecordCursor {
public:
    enum class Kind {
        Slot,       // the row of one slot
        SlotWindow, // a window of ring slots, through the wrap, by date and time
        TimeRange,  // every row, or those in a range of instants, by date, time and slot
        AfterKey,   // the timed rows after a key (or all), by date, time and slot, a number at most
        SlotRange,  // the rows of a range of slots, by slot
        Keys,       // the slot, date and time of every row (no readings), in no order
    };

    RecordCursor() = default;
    // Prepares the cursor's statements on c, whose pv_data has the columns pv.
    // The connection must outlive the cursor.
    RecordCursor(Connection& c, const PvColumns& pv, Kind kind);
    bool isValid() const { return m_kind.has_value() && m_stmts[0].isValid(); }

    // Each start binds the cursor anew and sets it before its first row.
    void startSlot(int32_t slot);
    // The len slots that end at end: end-len+1..end, or through the wrap.
    void startWindow(int32_t end, int32_t len);
    // Rows whose instant (date + time) lies in [from, to]; none: no bound.
    void startRange(std::optional<double> from, std::optional<double> to);
    void startAfter(const std::optional<RecordKey>& after, int limit);
    // Slots first..last.
    void startSlots(int64_t first, int64_t last);
    void startKeys();

    // Decodes the next row; false at the end or on a failure (failed()).
    bool next();
    const CursorRecord& record() const { return m_record; }
    bool failed() const { return m_failed; }
    // The statement whose step failed, for the connection's fault.
    const Statement& statement() const { return m_stmts[m_active]; }
    // Ends the read of the statement (its snapshot lock, outside a transaction).
    void finish();

private:
    Statement& begin(int variant);

    std::optional<Kind> m_kind;
    Statement m_stmts[2];
    int m_active = 0;
    bool m_failed = false;
    CursorRecord m_record;
};

} // namespace tr
