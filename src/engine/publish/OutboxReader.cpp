// This file implements the publisher's reads through the sample file's
// reader and record cursor, read-only, in time order.
#include "publish/OutboxReader.h"

#include <cstdlib>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "core/MeterState.h"
#include "export/RecordExporter.h"

namespace tr {

namespace {

void appendTwoDigits(std::string& out, int v)
{
    out += char('0' + v / 10);
    out += char('0' + v % 10);
}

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

void appendTimeWithOffset(std::string& out, const RecordTime& when)
{
    when.appendText(out);
    const int offset = QDateTime(when.date(), when.time()).offsetFromUtc();
    const int minutes = (std::abs(offset) + 30) / 60;
    out += offset < 0 ? '-' : '+';
    appendTwoDigits(out, minutes / 60 % 100);
    out += ':';
    appendTwoDigits(out, minutes % 60);
}

RecordJson::RecordJson()
    : m_writer(RecordWriter::create(ExportFormat::JsonLines)), m_cells(fieldNames().size())
{
    std::string unused;
    m_writer->writeHeader(unused, fieldNames());
}

const std::vector<std::string>& RecordJson::fieldNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"time", "slot"};
        const auto& readings = RecordExporter::readingNames();
        n.insert(n.end(), readings.begin(), readings.end());
        n.push_back("link");
        return n;
    }();
    return names;
}

std::string RecordJson::build(const ExportedRecord& record, const Cell* values, const Cell& link)
{
    Cell& time = m_cells[0];
    if (record.when) {
        time.kind = Cell::Kind::Text;
        time.text.clear();
        appendTimeWithOffset(time.text, *record.when);
    } else {
        time.setNull();
    }
    m_cells[1].setNumber(double(record.slot));
    for (int k = 0; k < StoredReadings; ++k)
        m_cells[size_t(2 + k)] = values[k];
    m_cells.back() = link;
    m_buf.clear();
    m_writer->writeRow(m_buf, m_cells);
    if (!m_buf.empty() && m_buf.back() == '\n')
        m_buf.pop_back();
    return m_buf;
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

void OutboxReader::close()
{
    m_rows = RecordCursor();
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
    if (!m_rows.isValid())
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

bool OutboxReader::readAfter(const std::optional<OutboxKey>& after, int limit,
                             std::vector<OutboxRecord>& out)
{
    if (!open())
        return false;
    // One read transaction for the records and the link column.
    Transaction snapshot(m_reader.connection(), Transaction::Kind::Read);
    if (!snapshot.isActive())
        return fail();
    m_rows.startAfter(recordKey(after), limit);
    bool linkReady = m_link->prepare(m_reader.connection().handle());
    if (!linkReady && m_linkProblem.isEmpty())
        m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();

    ExportedRecord rec;
    Cell values[StoredReadings];
    Cell link;
    while (m_rows.next()) {
        const CursorRecord& row = m_rows.record();
        exportedRecord(row, rec);
        rec.when = RecordTime::fromStored(rec.date, rec.time);
        readingCells(row, values);
        link.setNull();
        if (linkReady && !m_link->fill(rec, link)) {
            link.setNull();
            if (m_linkProblem.isEmpty())
                m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();
        }
        out.push_back({{rec.date, rec.time, row.slot}, m_json.build(rec, values, link)});
    }
    const bool failed = m_rows.failed();
    m_rows.finish();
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
