// This file declares one connection to the sample database: the ring table
// pv_data (65500 slots of records) and the one-row position table sl_void.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QSqlDatabase>
#include <QString>

#include "MeterState.h"

class QSqlQuery;

namespace tr {

constexpr int RingSlots = 65500;  // pv_data slots 1..65500
constexpr int BusyTimeoutMs = 40; // longest wait for another writer's lock

struct StoredRecord {
    int32_t slot = 0;
    double date = 0;                            // day count
    double time = 0;                            // fraction of a day
    std::array<float, StoredReadings> values{}; // readings 0..25 in columns 3..28
};

class SampleDb {
public:
    SampleDb();
    ~SampleDb();
    SampleDb(const SampleDb&) = delete;
    SampleDb& operator=(const SampleDb&) = delete;

    // Opens the file, creating it with both tables and the position row at 0
    // when it does not exist. An existing file is never altered in schema.
    bool open(const QString& path);
    void close();
    bool isOpen() const;

    // Position 0 of the sl_void row, the slot of the newest record.
    std::optional<int32_t> readPosition();

    // Stores a record into its slot (overwriting a row that is there) and the
    // position row (slot, slot, month) in one transaction.
    bool store(const StoredRecord& r, int month);

    // Reads the window of len records ending at ring slot end, ordered by date
    // and time; calls row(i, record) for i = 1, 2, ... and gives the row count,
    // or nullopt when the query failed.
    using RowFn = std::function<void(int i, double date, double time, const float* values)>;
    std::optional<int> readWindow(int32_t end, int32_t len, const RowFn& row);

    // Every column of one slot's row, when it exists (tests and tools).
    std::optional<StoredRecord> readSlot(int32_t slot);

private:
    bool createSchema();
    bool prepareStatements();

    QString m_name;      // connection name
    QSqlDatabase m_conn; // the open connection, kept to spare the registry lookup
    bool m_prepared = false;
    std::unique_ptr<QSqlQuery> m_readPos, m_findSlot, m_insert, m_update, m_writePos, m_window,
        m_windowWrapped, m_slotRow;
};

} // namespace tr
