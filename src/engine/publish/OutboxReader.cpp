// This file implements the publisher's reads over the SQLite C API,
// read-only, in time order.
#include "publish/OutboxReader.h"

#include <cstdlib>

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "core/MeterState.h"
#include "export/RecordExporter.h"
#include "export/SampleFileReader.h"

namespace tr {

namespace {

constexpr int FirstReading = FirstReadingColumn;

void appendTwoDigits(std::string& out, int v)
{
    out += char('0' + v / 10);
    out += char('0' + v % 10);
}

void bindKey(sqlite3_stmt* s, const OutboxKey& k)
{
    sqlite3_bind_double(s, 1, k.date);
    sqlite3_bind_double(s, 2, k.time);
    sqlite3_bind_int64(s, 3, k.slot);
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

OutboxReader::OutboxReader(const QString& dbPath) : m_path(dbPath), m_link(new LinkOk)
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
    for (sqlite3_stmt** s : {&m_after, &m_all, &m_newest, &m_countAfter, &m_countAll}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool OutboxReader::fail(const QString& why)
{
    const QString reason = why.isEmpty() && m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : why;
    m_error = QDir::toNativeSeparators(m_path) + QStringLiteral(": ") + reason;
    close();
    return false;
}

bool OutboxReader::open()
{
    if (m_db)
        return true;
    SampleColumns columns;
    QString why;
    if (!openSampleFileReadOnly(m_path, &m_db, columns, &why))
        return fail(why);
    const QString& id = columns.id;
    const QString& date = columns.date;
    const QString& time = columns.time;

    const QString timed = QStringLiteral("%1 IS NOT NULL AND %2 IS NOT NULL").arg(date, time);
    const QString order = QStringLiteral("%1, %2, %3").arg(date, time, id);
    const QString after = QStringLiteral("(%1) > (?1, ?2, ?3)").arg(order);
    auto prepare = [&](sqlite3_stmt*& s, const QString& sql) {
        const QByteArray text = sql.toUtf8();
        return sqlite3_prepare_v3(m_db, text.constData(), int(text.size()),
                                  SQLITE_PREPARE_PERSISTENT, &s, nullptr) == SQLITE_OK;
    };
    const bool ok =
        prepare(m_after, QStringLiteral("SELECT * FROM pv_data WHERE %1 ORDER BY %2 LIMIT ?4")
                             .arg(after, order)) &&
        prepare(m_all, QStringLiteral("SELECT * FROM pv_data WHERE %1 ORDER BY %2 LIMIT ?4")
                           .arg(timed, order)) &&
        prepare(m_newest, QStringLiteral("SELECT %1, %2, %3 FROM pv_data WHERE %4 "
                                         "ORDER BY %1 DESC, %2 DESC, %3 DESC LIMIT 1")
                              .arg(date, time, id, timed)) &&
        prepare(m_countAfter, QStringLiteral("SELECT count(*) FROM pv_data WHERE %1").arg(after)) &&
        prepare(m_countAll, QStringLiteral("SELECT count(*) FROM pv_data WHERE %1").arg(timed));
    if (!ok)
        return fail();
    m_error.clear();
    return true;
}

bool OutboxReader::newest(std::optional<OutboxKey>& key)
{
    if (!open())
        return false;
    sqlite3_stmt* s = m_newest;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        key = OutboxKey{sqlite3_column_double(s, 0), sqlite3_column_double(s, 1),
                        sqlite3_column_int64(s, 2)};
    else if (rc == SQLITE_DONE)
        key.reset();
    sqlite3_reset(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail();
}

std::optional<int64_t> OutboxReader::countAfter(const std::optional<OutboxKey>& after)
{
    if (!open())
        return std::nullopt;
    sqlite3_stmt* s = after ? m_countAfter : m_countAll;
    if (after)
        bindKey(s, *after);
    std::optional<int64_t> n;
    if (sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    if (!n)
        fail();
    return n;
}

bool OutboxReader::readAfter(const std::optional<OutboxKey>& after, int limit,
                             std::vector<OutboxRecord>& out)
{
    if (!open())
        return false;
    sqlite3_stmt* s = after ? m_after : m_all;
    if (after)
        bindKey(s, *after);
    sqlite3_bind_int(s, 4, limit);

    // One read transaction for the records and the link column.
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail();
    bool linkReady = m_link->prepare(m_db);
    if (!linkReady && m_linkProblem.isEmpty())
        m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();

    ExportedRecord rec;
    Cell values[StoredReadings];
    Cell link;
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        rec.slot = sqlite3_column_int(s, 0);
        rec.date = sqlite3_column_double(s, 1);
        rec.time = sqlite3_column_double(s, 2);
        rec.when = RecordTime::fromStored(rec.date, rec.time);
        for (int k = 0; k < StoredReadings; ++k) {
            if (sqlite3_column_type(s, FirstReading + k) == SQLITE_NULL)
                values[k].setNull();
            else
                values[k].setNumber(sqlite3_column_double(s, FirstReading + k));
        }
        link.setNull();
        if (linkReady && !m_link->fill(rec, link)) {
            link.setNull();
            if (m_linkProblem.isEmpty())
                m_linkProblem = QStringLiteral("link field: ") + m_link->errorText();
        }
        out.push_back(
            {{rec.date, rec.time, sqlite3_column_int64(s, 0)}, m_json.build(rec, values, link)});
    }
    sqlite3_reset(s);
    m_link->finish(); // also after a failed prepare(), as the export does
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    return rc == SQLITE_DONE || fail();
}

QString OutboxReader::takeLinkProblem()
{
    QString p;
    std::swap(p, m_linkProblem);
    return p;
}

} // namespace tr
