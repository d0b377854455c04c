// This file declares one connection to the sample database: the ring table
// pv_data (65500 slots of records) and the one-row position table sl_void.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>

#include "core/MeterState.h"
#include "store/SampleFile.h"
#include "store/StoreStatus.h"

class QSqlError;
class QSqlQuery;

namespace tr {

constexpr int RingSlots = 65500;                  // pv_data slots 1..65500
constexpr int PvDataColumns = 3 + StoredReadings; // w_id, w_date, w_time, readings 0..25
constexpr int BusyTimeoutMs = 40;                 // longest wait of a reader for another's lock
constexpr int StoreBusyTimeoutMs = 1000;          // longest wait of the store, off the GUI thread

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
};

// The fault an SQLite error stands for; path names the file, whose folder
// tells a full disk from other failures to write.
DbFault faultOf(const QSqlError& error, const QString& path);

class SampleDb {
public:
    SampleDb();
    ~SampleDb();
    SampleDb(const SampleDb&) = delete;
    SampleDb& operator=(const SampleDb&) = delete;

    // Opens the file for reading (and, for tests and tools, for store()).
    // A missing file is created complete first; an empty file is left to the
    // store to initialise and fails here. When the file cannot be opened, or
    // is replaced under its name later, the reads open it again (at most once
    // a second while it fails). An existing file is never altered in schema.
    bool open(const QString& path);

    struct OpenOutcome {
        DbFault fault = DbFault::None;
        QString movedAside; // a damaged file was kept under this name
    };
    // Opens the file for the logger's store. A missing, empty or table-less
    // file is replaced by a complete new one; a file that is not a database,
    // fails SQLite's quick check or lacks the 29 columns of pv_data is moved
    // aside (moveAside) and a new one started; a missing sl_void table or
    // position row is added with the position recovered from the records.
    OpenOutcome openForStore(const QString& path, int busyTimeoutMs = StoreBusyTimeoutMs);

    void close();
    bool isOpen() const;
    // The name still leads to the file that is open.
    bool isCurrent() const;

    // Position 0 of the sl_void row as stored, the slot of the newest record.
    std::optional<int32_t> readPosition();

    // The position the next record follows: the stored one when it is a slot
    // (1..65500, or 0 in a file without records); otherwise the slot of the
    // newest record by date and time, or the spare copy in position 1 when it
    // names a record at least as new; 0 for a file without records. Nullopt
    // when the file cannot be read.
    std::optional<int32_t> recoveredPosition();

    // Stores a record into its slot (overwriting a row that is there) and the
    // position row (slot, slot, month) in one transaction.
    bool store(const StoredRecord& r, int month);

    struct RunResult {
        DbFault fault = DbFault::None;
        int32_t firstSlot = 0; // slot of the first record
        int32_t position = 0;  // position row as written: slot of the last record
    };
    // Stores the first count records in the slots that follow the recovered
    // position, skip slots further on, each with its own date and time, and
    // the position row after the last, in one transaction.
    RunResult storeRun(const std::deque<PendingRecord>& records, int count, int32_t skip);

    // Folds the journal back into the file as far as readers allow.
    bool checkpoint();

    // Reads the window of len records ending at ring slot end, ordered by date
    // and time; calls row(i, record) for i = 1, 2, ... and gives the row count,
    // or nullopt when the query failed.
    using RowFn = std::function<void(int i, double date, double time, const float* values)>;
    std::optional<int> readWindow(int32_t end, int32_t len, const RowFn& row);

    // Every column of one slot's row, when it exists (tests and tools).
    std::optional<StoredRecord> readSlot(int32_t slot);

    const QString& path() const { return m_path; }
    // The fault of the last failed statement.
    DbFault lastFault() const { return m_lastFault; }

private:
    enum class Role { Reader, Store };
    struct Inspection;

    bool connect(const QString& path, int busyTimeoutMs, DbFault* fault);
    Inspection inspect(const QString& path, int busyTimeoutMs);
    bool prepareStatements();
    bool readable();
    DbFault fail(const QSqlError& error);
    std::optional<int32_t> positionInTransaction(bool* rowMissing);
    bool writePositionRow(int32_t pos, int month, bool rowMissing);

    QString m_name;      // connection name
    QSqlDatabase m_conn; // the open connection, kept to spare the registry lookup
    QString m_path;
    Role m_role = Role::Reader;
    bool m_prepared = false;
    std::optional<FileIdentity> m_identity;
    QElapsedTimer m_sinceReopen;
    DbFault m_lastFault = DbFault::None;
    QString m_positionColumns[3];
    std::unique_ptr<QSqlQuery> m_readPos, m_findSlot, m_insert, m_update, m_writePos, m_insertPos,
        m_window, m_windowWrapped, m_slotRow, m_newest, m_anyRecord, m_slotTime, m_begin, m_commit,
        m_rollback;
};

} // namespace tr
