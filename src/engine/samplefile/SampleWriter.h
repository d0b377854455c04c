// This file declares the store's connection to the sample database: it opens
// the file for writing (making, repairing or moving aside what it finds),
// recovers the ring position and stores records with the position row.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include <QString>

#include "samplefile/DbFault.h"
#include "samplefile/LinkLog.h"
#include "samplefile/SampleFile.h"
#include "samplefile/Schema.h"
#include "samplefile/Sqlite.h"

class QThread;

namespace tr {

// For the thread that opened it (the store thread in the program): every
// call after open() asserts that it runs there.
class SampleWriter {
public:
    static constexpr int TrimRecords = 600; // records between two trims of the logs
    SampleWriter() = default;
    ~SampleWriter();
    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;

    struct OpenOutcome {
        DbFault fault = DbFault::None;
        QString movedAside; // a damaged file was kept under this name
    };
    // Opens the file for the store. A missing, empty or table-less file is
    // replaced by a complete new one; a file that is not a database, fails
    // SQLite's quick check or lacks the 29 columns of pv_data is moved aside
    // (moveAside) and a new one started; a missing sl_void table or position
    // row is added with the position recovered from the records.
    OpenOutcome open(const QString& path, int busyTimeoutMs = StoreBusyTimeoutMs);

    void close();
    bool isOpen() const { return m_prepared; }
    // The name still leads to the file that is open.
    bool isCurrent() const;
    // Where the open file is against its name: still there; moved (its
    // folder renamed: the file keeps its records under the name movedTo);
    // replaced by another file at the name; or gone (deleted).
    enum class Whereabouts { Current, Moved, Replaced, Gone };
    Whereabouts whereabouts(QString* movedTo = nullptr) const;
    // Lets go of a file whose name leads elsewhere now: its journal is folded
    // into it through the open connection (into that file, never the one at
    // the name), the connection closes without a checkpoint or a removal by
    // name, and the journal files that were its own are taken from beside
    // the name, so that a file put there opens with nothing of the old one.
    // Every other connection of the process to the old file must be closed
    // first (closeLeavingJournal), or its close could fold into the name.
    void letGo();

    // The date and time of the record in the slot the position names
    // (nullopt: none, or the file cannot be read).
    struct Stamp {
        double date = 0;
        double time = 0;
    };
    std::optional<Stamp> newestStored();

    // The position the next record follows: the stored one when it is a slot
    // (1..65500, or 0 in a file without records); otherwise the slot of the
    // newest record by date and time, or the spare copy in position 1 when it
    // names a record at least as new; 0 for a file without records. Nullopt
    // when the file cannot be read.
    std::optional<int32_t> recoveredPosition();

    struct RunResult {
        DbFault fault = DbFault::None;
        int32_t firstSlot = 0; // slot of the first record
        int32_t position = 0;  // position row as written: slot of the last record
    };
    // Stores the first count records, each with its own date and time, and
    // the position row after the last (last slot twice, the last record's
    // month), with their labels and parameters in link_log and meter_log
    // (RecordLogWriter), in one transaction. The first goes into firstSlot when given,
    // else into the slot that follows the recovered position and skip slots
    // further on; a row already in a slot is overwritten.
    RunResult store(const std::deque<PendingRecord>& records, int count, int32_t skip = 0,
                    std::optional<int32_t> firstSlot = std::nullopt);
    // One record into slot (tests and tools that place records by hand).
    RunResult storeAt(int32_t slot, const PendingRecord& r);

    // Folds the journal back into the file as far as readers allow.
    bool checkpoint();

    const QString& path() const { return m_path; }
    DbFault lastFault() const { return m_lastFault; }
    Connection& connection() { return m_conn; }

private:
    struct Inspection;
    Inspection inspect(const QString& path, int busyTimeoutMs);
    bool prepareStatements();
    DbFault fail(const Statement& s);
    std::optional<int32_t> positionInTransaction(bool* rowMissing);
    bool writePositionRow(int32_t pos, int month, bool rowMissing);
    bool putRecord(int32_t slot, const PendingRecord& r);
    void assertOwner() const;

    Connection m_conn;
    RecordLogWriter m_logs{m_conn};
    int m_sinceTrim = 0; // records stored since the logs were last trimmed to the ring
    QString m_path;
    bool m_prepared = false;
    QThread* m_thread = nullptr; // the thread that opened the file
    std::optional<FileIdentity> m_identity;
    std::optional<FileIdentity> m_walIdentity, m_shmIdentity; // its journal files
    DbFault m_lastFault = DbFault::None;
    Statement m_readPos, m_findSlot, m_insert, m_update, m_writePos, m_insertPos, m_newest,
        m_anyRecord, m_slotTime;
};

} // namespace tr
