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
    m_names.push_back("link");
    m_cells.resize(m_names.size());
    std::string unused;
    m_writer->writeHeader(unused, m_names);
}

std::string RecordJson::build(const ExportedRecord& record, const Cell* fields, const Cell& link)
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
    for (size_t k = 2; k + 1 < m_cells.size(); ++k)
        m_cells[k] = fields[k - 2];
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

void OutboxReader::setFieldOptions(FieldOptions options)
{
    m_fields = RecordFields(options);
    m_json = RecordJson(options);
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
    if (!m_fields.prepare(m_reader.connection().handle()))
        return fail(m_fields.errorText());
    bool linkReady = m_link->prepare(m_reader.connection().handle());
    if (!linkReady && m_linkProblem.isEmpty())
        m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();

    ExportedRecord rec;
    std::vector<Cell> fields(m_fields.names().size());
    const size_t unit = fields.size() - 3; // measured_value, unit, relay1, relay2
    Cell link;
    while (m_rows.next()) {
        const CursorRecord& row = m_rows.record();
        exportedRecord(row, rec);
        rec.when = RecordTime::fromStored(rec.date, rec.time);
        m_fields.fill(row, fields.data());
        link.setNull();
        if (linkReady && !m_link->fill(rec, link)) {
            link.setNull();
            if (m_linkProblem.isEmpty())
                m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();
        }
        out.push_back({{rec.date, rec.time, row.slot},
                       m_json.build(rec, fields.data(), link),
                       fields[unit].kind == Cell::Kind::Text ? fields[unit].text : std::string()});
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
