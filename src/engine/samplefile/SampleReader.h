// This file declares a read-only connection to the sample database: the
// chart's, the export's and the publisher's. It never makes or alters a
// file: a missing file means no records yet, and only the store makes one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QString>

#include "samplefile/DbFault.h"
#include "samplefile/RecordCursor.h"
#include "samplefile/SampleFile.h"
#include "samplefile/Schema.h"
#include "samplefile/Sqlite.h"

namespace tr {

// For one thread at a time.
class SampleReader {
public:
    explicit SampleReader(int busyTimeoutMs = BusyTimeoutMs);
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    // Opens path read-only and checks that pv_data has the record's columns.
    // A missing file, a folder or an empty file (left to the store to
    // initialise: opening it would let SQLite drop a journal left beside it)
    // fails without opening anything. The path is kept: when the file cannot
    // be opened, or is replaced under its name later, the reads open it
    // again (at most once a second while it fails).
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_ready; }
    // The name still leads to the file that is open.
    bool isCurrent() const;
    // Open and current, opening it again when it is not and may be.
    bool readable();

    // Position 0 of the sl_void row as stored, the slot of the newest record.
    std::optional<int32_t> readPosition();
    // Every column of one slot's row, when it exists.
    std::optional<StoredRecord> readSlot(int32_t slot);
    // Reads the window of len records ending at ring slot end, ordered by date
    // and time; calls row(i, date, time, readings 0..10) for i = 1, 2, ... and
    // gives the row count, or nullopt when the read failed.
    using RowFn = std::function<void(int i, double date, double time, const float* values)>;
    std::optional<int> readWindow(int32_t end, int32_t len, const RowFn& row);

    // The newest timed record's key, none when there is none; false on failure.
    bool newestKey(std::optional<RecordKey>& key);
    // How many timed records come after key (none: all); nullopt on failure.
    std::optional<int64_t> countAfter(const std::optional<RecordKey>& after);

    // A cursor of its own on this reader's connection (open it first).
    RecordCursor cursor(RecordCursor::Kind kind);

    const QString& path() const { return m_path; }
    Connection& connection() { return m_conn; }
    // The fault and the text of the last failure ("no such file", "is a
    // folder", SQLite's message, or "pv_data has N columns, not 29").
    DbFault lastFault() const { return m_lastFault; }
    const QString& errorText() const { return m_error; }
    // Notes the failure of a statement on this connection.
    void noteFailure(const Statement& s);

private:
    bool fail(DbFault fault, const QString& why);

    int m_busyTimeoutMs;
    Connection m_conn;
    QString m_path;
    bool m_ready = false;
    bool m_missing = false; // the file was not there at the last attempt
    std::optional<FileIdentity> m_identity;
    QElapsedTimer m_sinceReopen;
    PvColumns m_pv;
    DbFault m_lastFault = DbFault::None;
    QString m_error;
    Statement m_readPos, m_newest, m_countAfter, m_countAll;
    RecordCursor m_slot, m_window;
};

} // namespace tr
