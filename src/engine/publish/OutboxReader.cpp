// This file implements the publisher's reads through the sample file's
// reader and record cursor, read-only, in time order.
#include "publish/OutboxReader.h"

#include <algorithm>
#include <cstdlib>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "core/MeterState.h"
#include "export/RecordExporter.h"

namespace tr {

namespace {

std::optional<RecordKey> recordKey(const std::optional<OutboxKey>& k)
{
    if (!k)
        return std::nullopt;
    return RecordKey{k->date, k->time, k->slot};
}

// A link field of "ok" for every record, until the program says otherwise.
class LinkOk : public ExtraColumn {
public:
    std::string name() const override { return "link"; }
    bool fill(const ExportedRecord&, Cell& cell) override
    {
        cell.kind = Cell::Kind::Text;
        cell.text = "ok";
        return true;
    }
};

} // namespace

RecordJson::RecordJson(FieldOptions options)
    : m_writer(RecordWriter::create(ExportFormat::JsonLines))
{
    m_names = {"time", "slot"};
    const RecordFields layout(options);
    const auto& fields = layout.names();
    m_names.insert(m_names.end(), fields.begin(), fields.end());
    m_fieldCount = fields.size();
    m_names.push_back("link");
    m_names.insert(m_names.end(), layout.lastNames().begin(), layout.lastNames().end());
    m_cells.resize(m_names.size());
    std::string unused;
    m_writer->writeHeader(unused, m_names);
}

void RecordJson::build(const ExportedRecord& record, std::string& out)
{
    Cell& time = m_cells[0];
    if (record.when) {
        time.kind = Cell::Kind::Text;
        time.text.clear();
        appendTimeWithOffset(time.text, *record.when, m_offsets.at(*record.when));
    } else {
        time.setNull();
    }
    m_cells[1].setNumber(double(record.slot));
    out.clear();
    m_writer->writeRow(out, m_cells);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
}

OutboxReader::OutboxReader(const QString& dbPath)
    : m_path(dbPath), m_reader(ReaderBusyTimeoutMs), m_link(new LinkOk)
{
}

OutboxReader::~OutboxReader()
{
    close();
}

void OutboxReader::setLinkColumn(std::shared_ptr<ExtraColumn> column)
{
    m_link = column ? std::move(column) : std::make_shared<LinkOk>();
}

void OutboxReader::setFieldOptions(FieldOptions options)
{
    m_fields = RecordFields(options);
    m_json = RecordJson(options);
}

void OutboxReader::close()
{
    m_fields.release();
    m_rows = RecordCursor();
    m_slots = RecordCursor();
    m_keys = RecordCursor();
    m_version = Statement();
    m_order.clear();
    m_orderVersion.reset();
    m_orderPosition.reset();
    m_reader.close();
}

bool OutboxReader::fail(const QString& why)
{
    const QString reason =
        why.isEmpty() && m_reader.connection().isOpen() ? m_reader.connection().errorText() : why;
    m_error = QDir::toNativeSeparators(m_path) + QStringLiteral(": ") + reason;
    close();
    return false;
}

bool OutboxReader::open()
{
    if (m_reader.isOpen())
        return true;
    if (!m_reader.open(m_path))
        return fail(m_reader.errorText());
    m_rows = m_reader.cursor(RecordCursor::Kind::AfterKey);
    m_slots = m_reader.cursor(RecordCursor::Kind::SlotRange);
    m_keys = m_reader.cursor(RecordCursor::Kind::Keys);
    m_version = m_reader.connection().prepare(QStringLiteral("PRAGMA data_version"));
    if (!m_rows.isValid() || !m_slots.isValid() || !m_keys.isValid() || !m_version.isValid())
        return fail();
    m_error.clear();
    return true;
}

bool OutboxReader::newest(std::optional<OutboxKey>& key)
{
    if (!open())
        return false;
    std::optional<RecordKey> k;
    if (!m_reader.newestKey(k))
        return fail(m_reader.errorText());
    if (k)
        key = OutboxKey{k->date, k->time, k->slot};
    else
        key.reset();
    return true;
}

std::optional<int64_t> OutboxReader::countAfter(const std::optional<OutboxKey>& after)
{
    if (!open())
        return std::nullopt;
    const auto n = m_reader.countAfter(recordKey(after));
    if (!n)
        fail(m_reader.errorText());
    return n;
}

namespace {

bool keyLess(const RecordKey& a, const RecordKey& b)
{
    if (a.date != b.date)
        return a.date < b.date;
    if (a.time != b.time)
        return a.time < b.time;
    return a.slot < b.slot;
}

bool sameKey(const CursorRecord& row, const RecordKey& k)
{
    return row.slot == k.slot && row.date == k.date && row.time == k.time;
}

} // namespace

bool OutboxReader::knowOrder(bool& usable)
{
    // Inside the batch's read transaction, so the version is the snapshot's.
    if (!m_version.next()) {
        m_version.reset();
        return false;
    }
    const int64_t version = m_version.integer(0);
    m_version.reset();
    if (m_orderVersion == version) {
        usable = m_orderUsable;
        return true;
    }
    // The store wrote since: as it writes, the records of the slots after
    // the position then, which the order takes in without reading every key.
    const std::optional<int32_t> position = m_reader.readPosition();
    if (m_orderVersion && m_orderUsable && position && m_orderPosition) {
        bool failed = false;
        if (followAppends(*position, failed)) {
            m_orderVersion = version;
            m_orderPosition = position;
            usable = m_orderUsable;
            return true;
        }
        if (failed)
            return false;
    }
    if (!readAllKeys())
        return false;
    m_orderVersion = version;
    m_orderPosition = position;
    usable = m_orderUsable;
    return true;
}

bool OutboxReader::readAllKeys()
{
    m_order.clear();
    m_orderVersion.reset();
    m_orderPosition.reset();
    m_inOrder.assign(size_t(RingSlots) + 1, false);
    bool numeric = true;
    m_keys.startKeys();
    while (m_keys.next()) {
        const CursorRecord& r = m_keys.record();
        if (!r.timed)
            continue;
        numeric = numeric && r.numericTime;
        m_order.push_back({r.date, r.time, r.slot});
        if (r.slot >= 1 && r.slot <= RingSlots)
            m_inOrder[size_t(r.slot)] = true;
    }
    const bool failed = m_keys.failed();
    m_keys.finish();
    if (failed) {
        m_order.clear();
        return false;
    }
    // A ring written in order reads in slot order as two sorted runs (before
    // and after the write position); a clock set back makes more, and the
    // sort puts them in time order all the same.
    std::sort(m_order.begin(), m_order.end(), keyLess);
    m_orderUsable = numeric;
    return true;
}

bool OutboxReader::followAppends(int32_t position, bool& failed)
{
    constexpr int32_t MostFollowed = 4096; // more at once: the keys are read again
    const int32_t before = *m_orderPosition;
    if (position < 1 || position > RingSlots || before < 0 || before > RingSlots)
        return false;
    const int32_t n = (position - before % RingSlots + RingSlots) % RingSlots;
    if (n == 0 || n > MostFollowed)
        return false;
    const int32_t first = before % RingSlots + 1;
    // One or two runs of slots: up to the end of the ring, then from slot 1.
    std::vector<std::pair<int32_t, int32_t>> runs;
    if (first + n - 1 <= RingSlots) {
        runs.push_back({first, first + n - 1});
    } else {
        runs.push_back({first, RingSlots});
        runs.push_back({1, n - (RingSlots - first + 1)});
    }
    std::vector<CursorRecord> rows;
    rows.reserve(size_t(n));
    for (const auto& [a, b] : runs) {
        m_slots.startSlots(a, b);
        while (m_slots.next())
            rows.push_back(m_slots.record());
        failed = m_slots.failed();
        m_slots.finish();
        if (failed)
            return false;
    }
    if (int32_t(rows.size()) != n)
        return false; // a slot without a row: not what the store writes
    for (const CursorRecord& r : rows) {
        const size_t slot = size_t(r.slot);
        // The slot's record before was the oldest one, as in a ring in order;
        // any other: the keys are read again.
        if (m_inOrder[slot]) {
            if (m_order.empty() || m_order.front().slot != r.slot)
                return false;
            m_order.pop_front();
            m_inOrder[slot] = false;
        }
        if (!r.timed)
            continue;
        if (!r.numericTime)
            return false;
        const RecordKey k{r.date, r.time, r.slot};
        if (m_order.empty() || keyLess(m_order.back(), k))
            m_order.push_back(k);
        else
            m_order.insert(std::upper_bound(m_order.begin(), m_order.end(), k, keyLess), k);
        m_inOrder[slot] = true;
    }
    return true;
}

void OutboxReader::append(const CursorRecord& row, std::vector<OutboxRecord>& out)
{
    ExportedRecord& rec = m_rec;
    exportedRecord(row, rec);
    rec.when = RecordTime::fromStored(rec.date, rec.time);
    // The fields go straight into the cells the JSON is written from.
    Cell* fields = m_json.fields();
    m_fields.fill(row, fields, m_json.lastFields());
    const Cell& unit = fields[m_json.fieldCount() - 3]; // measured_value, unit, relay1, relay2
    Cell& link = m_json.link();
    link.setNull();
    if (m_linkReady && !m_link->fill(rec, link)) {
        link.setNull();
        if (m_linkProblem.isEmpty())
            m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();
    }
    OutboxRecord& r = out.emplace_back();
    r.key = {rec.date, rec.time, row.slot};
    r.payload.reserve(m_payloadSize);
    m_json.build(rec, r.payload);
    m_payloadSize = std::max(m_payloadSize, r.payload.size());
    if (unit.kind == Cell::Kind::Text)
        r.unit = unit.text;
}

bool OutboxReader::readSlots(size_t from, size_t n, std::vector<OutboxRecord>& out, bool& failed)
{
    // Ranges of consecutive slots: one or two for a batch of a ring in order.
    size_t i = from;
    const size_t end = from + n;
    while (i < end) {
        size_t j = i + 1;
        while (j < end && m_order[j].slot == m_order[j - 1].slot + 1)
            ++j;
        m_slots.startSlots(m_order[i].slot, m_order[j - 1].slot);
        size_t k = i;
        while (m_slots.next()) {
            if (k == j || !sameKey(m_slots.record(), m_order[k]))
                break;
            append(m_slots.record(), out);
            ++k;
        }
        failed = m_slots.failed();
        m_slots.finish();
        if (failed || k != j)
            return false;
        i = j;
    }
    return true;
}

bool OutboxReader::readAfter(const std::optional<OutboxKey>& after, int limit,
                             std::vector<OutboxRecord>& out)
{
    if (!open())
        return false;
    // One read transaction for the records and the link column.
    Transaction snapshot(m_reader.connection(), Transaction::Kind::Read);
    if (!snapshot.isActive())
        return fail();
    bool ordered = false;
    if (!knowOrder(ordered))
        return fail();
    // The records after the key in time order, by their slots.
    size_t from = 0, n = 0;
    if (ordered) {
        const auto first =
            after ? std::upper_bound(m_order.begin(), m_order.end(), *recordKey(after), keyLess)
                  : m_order.begin();
        from = size_t(first - m_order.begin());
        n = std::min(m_order.size() - from, size_t(std::max(limit, 0)));
    }
    // Only what labels the batch's records is read, when the batch is known.
    std::optional<double> labelsFrom, labelsTo;
    if (ordered && n > 0) {
        labelsFrom = m_order[from].date + m_order[from].time;
        labelsTo = m_order[from + n - 1].date + m_order[from + n - 1].time;
    }
    if (!m_fields.prepare(m_reader.connection().handle(), labelsFrom, labelsTo))
        return fail(m_fields.errorText());
    m_linkReady = m_link->prepare(m_reader.connection().handle());
    if (!m_linkReady && m_linkProblem.isEmpty())
        m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();
    m_json.newBatch();

    const size_t kept = out.size();
    out.reserve(kept + std::min(m_order.size(), size_t(std::max(limit, 0))));
    bool failed = false, done = false;
    if (ordered) {
        done = readSlots(from, n, out, failed);
        if (!done) {
            out.resize(kept);
            m_orderVersion.reset(); // a row that was not expected: read the order again
        }
    }
    if (!done && !failed) {
        // Times that SQLite orders otherwise than as numbers, or rows that
        // were not those expected: the sorted read, with every label.
        if (labelsFrom && !m_fields.prepare(m_reader.connection().handle()))
            return fail(m_fields.errorText());
        m_rows.startAfter(recordKey(after), limit);
        while (m_rows.next())
            append(m_rows.record(), out);
        failed = m_rows.failed();
        m_rows.finish();
    }
    m_link->finish(); // also after a failed prepare(), as the export does
    if (failed)
        return fail();
    snapshot.commit();
    return true;
}

QString OutboxReader::takeLinkProblem()
{
    QString p;
    std::swap(p, m_linkProblem);
    return p;
}

} // namespace tr
