// This file declares the publisher's reads of the sample database: the
// records after a key in time order, each as its JSON message.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "export/Cell.h"
#include "export/RecordFields.h"
#include "export/RecordTime.h"
#include "export/RecordWriter.h"
#include "publish/Outbox.h"
#include "samplefile/RecordCursor.h"
#include "samplefile/SampleReader.h"

namespace tr {

// The JSON object of one record, as the export's JSON Lines write it
// (without the line end): "time" with its offset, "slot", the fields of
// RecordFields under the export's names (numbers in the shortest form that
// reads back to the stored float), then "link".
class RecordJson {
public:
    explicit RecordJson(FieldOptions options = {});
    const std::vector<std::string>& fieldNames() const { return m_names; }
    // Where the caller puts a record's fields before build(): the cells of
    // RecordFields, the link field, and the last fields of RecordFields
    // after it. They stay the caller's to fill.
    Cell* fields() { return m_cells.data() + 2; }
    size_t fieldCount() const { return m_fieldCount; }
    Cell& link() { return m_cells[2 + m_fieldCount]; }
    Cell* lastFields() { return m_cells.data() + 3 + m_fieldCount; }
    // Writes the record's object, with the fields as set, into out (which it
    // replaces; its storage is kept when large enough).
    void build(const ExportedRecord& record, std::string& out);
    // Before each batch: the offsets are found again (the zone may have changed).
    void newBatch() { m_offsets = LocalOffsets(); }

private:
    LocalOffsets m_offsets;
    std::vector<std::string> m_names;
    std::unique_ptr<RecordWriter> m_writer;
    std::vector<Cell> m_cells; // time, slot, the fields, link, the last fields
    size_t m_fieldCount = 0;   // the fields before link
};

struct OutboxRecord {
    OutboxKey key;
    std::string payload;
    std::string unit; // the measured value's unit; empty when unknown
};

// Reads through a read-only connection of its own, opened on first use and
// again after a failure; each call sees one snapshot of the file (the logger
// may write meanwhile, WAL). Records without a date or time are left out:
// they have no place in time order. For one thread at a time.
class OutboxReader {
public:
    explicit OutboxReader(const QString& dbPath);
    ~OutboxReader();
    OutboxReader(const OutboxReader&) = delete;
    OutboxReader& operator=(const OutboxReader&) = delete;

    // Gives the "link" field's value of each record: prepare() is called on
    // this reader's connection inside the read of each batch, fill() for each
    // record, finish() after. A failure leaves the field null for the batch
    // (prepare) or the record (fill); linkProblem() says why, once.
    void setLinkColumn(std::shared_ptr<ExtraColumn> column);
    // Which fields the records carry; before the first read.
    void setFieldOptions(FieldOptions options);

    // The newest record's key, none when the ring is empty; false on failure.
    bool newest(std::optional<OutboxKey>& key);
    // How many records come after key (none: all of them); nullopt on failure.
    std::optional<int64_t> countAfter(const std::optional<OutboxKey>& after);
    // Appends up to limit records after key (none: from the oldest), in time
    // order; false on failure, with what was read so far kept.
    bool readAfter(const std::optional<OutboxKey>& after, int limit,
                   std::vector<OutboxRecord>& out);

    QString errorText() const { return m_error; }
    // Why the link column failed since the last call, then empty.
    QString takeLinkProblem();
    void close();

private:
    bool open();
    bool fail(const QString& why = {});
    // The keys of the snapshot's timed records in time order, read again when
    // the file changed since; false on failure, or when the stored times are
    // not all numbers (compared as SQLite compares them: the sorted read then).
    bool knowOrder(bool& usable);
    // Follows the records the store wrote after the position m_order was
    // read at (the slots after it, up to the position now); false when the
    // change is not that (the order is then read again).
    bool followAppends(int32_t position, bool& failed);
    bool readAllKeys();
    // Reads the records at keys[from..from+n) by ranges of slots; false when a
    // row is not the one expected (the order is read again) or on failure.
    bool readSlots(size_t from, size_t n, std::vector<OutboxRecord>& out, bool& failed);
    void append(const CursorRecord& row, std::vector<OutboxRecord>& out);
    bool beginBatch();
    void endBatch();

    QString m_path;
    SampleReader m_reader;
    RecordCursor m_rows;           // the records after a key, or all, sorted by SQLite
    RecordCursor m_slots;          // the records of a range of slots
    RecordCursor m_keys;           // the key of every record
    Statement m_version;           // PRAGMA data_version: changes when another connection commits
    std::deque<RecordKey> m_order; // the timed records' keys in time order
    std::optional<int64_t> m_orderVersion;  // the data version m_order was read at
    std::optional<int32_t> m_orderPosition; // the position row m_order was read at
    std::vector<bool> m_inOrder;            // by slot: the slot has a key in m_order
    bool m_orderUsable = false;
    // The batch being read.
    bool m_linkReady = false;
    ExportedRecord m_rec;
    size_t m_payloadSize = 0; // the longest message built, so each is allocated once
    std::shared_ptr<ExtraColumn> m_link;
    RecordFields m_fields;
    RecordJson m_json;
    QString m_error;
    QString m_linkProblem;
};

} // namespace tr
