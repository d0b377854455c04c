// This file implements the export of the stored records through the sample
// file's reader and record cursor, read-only, one row at a time.
#include "export/RecordExporter.h"

#include <filesystem>

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include "core/MeterState.h"
#include "core/Numbers.h"
#include "samplefile/SampleReader.h"

namespace tr {

namespace {

constexpr size_t ChunkBytes = 64 * 1024; // text gathered before each write to the output

// The path as the file system resolves it, also for a file not there yet.
QString resolved(const QString& path)
{
    // A canonical path exists only for a file that is there. For a new file the directory is
    // resolved instead and the name added, so links in the directory part are still followed; if
    // the directory is missing too, the plain absolute path has to do.
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    return dir.isEmpty() ? info.absoluteFilePath() : dir + u'/' + info.fileName();
}

bool wouldReplace(const QString& output, const QString& db)
{
    // Asks the file system first, which also recognises a hard link under another name. With the
    // error code given, a missing output file yields false instead of an exception, and the
    // comparison of names below decides.
    std::error_code ec;
    if (std::filesystem::equivalent(QFile::encodeName(output).toStdString(),
                                    QFile::encodeName(db).toStdString(), ec))
        return true;
    const QString out = resolved(output), base = resolved(db);
    // The empty suffix stands for the database itself. SQLite's side files are compared by name
    // because they may not exist at the moment, yet an export under such a name would be taken for
    // part of the database later.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (out == base + QLatin1String(suffix))
            return true;
    return false;
}

ExportResult failure(ExportResult::Status status, const QString& message)
{
    ExportResult r;
    r.status = status;
    r.message = message;
    return r;
}

} // namespace

// One export: the connection, its cursor and its read transaction.
class RecordExporter::Run {
public:
    // Keeps only a reference to columns, so the exporter's list must outlive the run and stay
    // unchanged during it.
    Run(const QString& dbPath, const std::vector<std::shared_ptr<ExtraColumn>>& columns,
        const ExportOptions& options)
        : m_path(dbPath), m_columns(columns), m_reader(ReaderBusyTimeoutMs),
          m_fields(options.fields), m_localTime(options.localTime)
    {
    }

    // The order matters: the columns finish and the cursor goes while the transaction is still
    // there. Left to the members' own destruction, m_snapshot would go before m_rows, as it is
    // declared after it.
    ~Run()
    {
        if (m_columnsPrepared)
            for (const auto& c : m_columns)
                c->finish();
        m_rows = RecordCursor();
        m_snapshot.reset();
    }

    ExportResult open(const ExportOptions& options)
    {
        if (!m_reader.open(m_path))
            return databaseFailed(m_reader.errorText());
        m_rows = m_reader.cursor(RecordCursor::Kind::TimeRange);
        if (!m_rows.isValid())
            return databaseFailed();
        // The range is checked again exactly on the rounded time of each row;
        // the query only leaves out rows more than a second beyond it.
        std::optional<double> from, to;
        // Widened by one second each way, since the stored fraction of a day is not rounded. With
        // from 10:00:00 the query starts at 09:59:59: a record stored as 09:59:59.6 rounds to
        // 10:00:00 and is exported, while 09:59:59.3 is read too but dropped in copyTo. A bound
        // not given stays empty.
        if (options.from)
            from = double(options.from->seconds() - 1) / SecondsPerDay;
        if (options.to)
            to = double(options.to->seconds() + 1) / SecondsPerDay;
        m_from = options.from;
        m_to = options.to;

        // One read transaction for the records and every extra column.
        m_snapshot.emplace(m_reader.connection(), Transaction::Kind::Read);
        if (!m_snapshot->isActive())
            return databaseFailed();
        m_rows.startRange(from, to);
        if (!m_fields.prepare(m_reader.connection().handle()))
            return databaseFailed(m_fields.errorText());
        // Set before the loop, so that the destructor calls finish() on every column even when one
        // of them fails to prepare. A column's finish() must therefore cope with prepare() never
        // having run.
        m_columnsPrepared = true;
        for (const auto& c : m_columns)
            if (!c->prepare(m_reader.connection().handle()))
                return columnFailed(*c);
        return {};
    }

    // Needs a successful open() first. names must come from columnNames() with the same options,
    // because the cells are sized by it and filled by position.
    ExportResult copyTo(QIODevice& out, RecordWriter& writer, const std::vector<std::string>& names)
    {
        ExportResult result;
        std::string buf;
        // The spare 4096 bytes take the row that carries the text past ChunkBytes, so the buffer
        // grows only for a longer row.
        buf.reserve(ChunkBytes + 4096);
        auto flush = [&] {
            if (buf.empty())
                return true;
            // A short write counts as a failure, not only an error return.
            const bool ok = out.write(buf.data(), qint64(buf.size())) == qint64(buf.size());
            buf.clear();
            return ok;
        };
        auto outputFailed = [&] {
            return failure(ExportResult::Status::OutputFailed, out.errorString());
        };

        writer.writeHeader(buf, names);
        std::vector<Cell> cells(names.size());
        ExportedRecord rec;
        while (m_rows.next()) {
            const CursorRecord& row = m_rows.record();
            exportedRecord(row, rec);
            // Both bounds are inclusive. A record without a usable time cannot be placed in a
            // range, so it is left out as soon as either bound is given; without bounds it is
            // exported with a null time.
            if ((m_from || m_to) &&
                (!rec.when || (m_from && *rec.when < *m_from) || (m_to && *rec.when > *m_to)))
                continue;

            Cell& time = cells[0];
            if (rec.when) {
                time.kind = Cell::Kind::Text;
                // The cells are reused from row to row and the time is appended, so the previous
                // row's text must go first.
                time.text.clear();
                if (m_localTime)
                    rec.when->appendText(time.text);
                else
                    appendTimeWithOffset(time.text, *rec.when);
            } else {
                time.setNull();
            }
            // The order of the cells is time, readings, extra columns, last fields. With 3
            // readings and 1 extra column, the readings fill cells 1 to 3, extra is 4, and the
            // last fields start at 5.
            const size_t extra = 1 + m_fields.names().size();
            m_fields.fill(row, &cells[1], &cells[extra + m_columns.size()]);
            for (size_t j = 0; j < m_columns.size(); ++j)
                if (!m_columns[j]->fill(rec, cells[extra + j]))
                    return columnFailed(*m_columns[j]);

            writer.writeRow(buf, cells);
            ++result.records;
            if (buf.size() >= ChunkBytes && !flush())
                return outputFailed();
        }
        // next() gives false at the end of the records and on an error alike; without this check a
        // broken read would pass for a complete export.
        if (m_rows.failed())
            return databaseFailed();
        // Writes the remainder below ChunkBytes, which for a small export is all of its text.
        if (!flush())
            return outputFailed();
        return result;
    }

private:
    ExportResult databaseFailed(const QString& why = {})
    {
        // Without a text from the caller, the connection's own last error is used, but only while
        // it is open.
        const QString reason = why.isEmpty() && m_reader.connection().isOpen()
                                   ? m_reader.connection().errorText()
                                   : why;
        return failure(ExportResult::Status::DatabaseFailed,
                       QDir::toNativeSeparators(m_path) + QStringLiteral(": ") + reason);
    }

    static ExportResult columnFailed(const ExtraColumn& c)
    {
        return failure(
            ExportResult::Status::ColumnFailed,
            QStringLiteral("column %1: %2").arg(QString::fromStdString(c.name()), c.errorText()));
    }

    QString m_path;
    const std::vector<std::shared_ptr<ExtraColumn>>& m_columns;
    SampleReader m_reader;
    RecordCursor m_rows;
    std::optional<Transaction> m_snapshot;
    RecordFields m_fields;
    bool m_localTime = false;
    bool m_columnsPrepared = false;
    std::optional<RecordTime> m_from, m_to;
};

// Overwrites every field of rec, so copyTo can use one record for all rows. A row not marked as
// timed gets no time, whatever its date and time hold.
void exportedRecord(const CursorRecord& row, ExportedRecord& rec)
{
    rec.slot = int32_t(row.slot);
    rec.date = row.date;
    rec.time = row.time;
    rec.when = row.timed ? RecordTime::fromStored(row.date, row.time) : std::nullopt;
}

bool LinkColumn::prepare(sqlite3* db)
{
    return m_periods.load(db);
}

bool LinkColumn::fill(const ExportedRecord& record, Cell& cell)
{
    const Outage* o = m_periods.at(record.date + record.time);
    cell.kind = Cell::Kind::Text;
    cell.text = o ? o->kind.toStdString() : std::string("ok");
    return true;
}

RecordExporter::RecordExporter(const QString& dbPath) : m_dbPath(dbPath)
{
}

void RecordExporter::addColumn(std::shared_ptr<ExtraColumn> column)
{
    m_columns.push_back(std::move(column));
}

// Must keep the same order as the cells in copyTo. The names depend on the options alone, so the
// RecordFields here needs no prepare() and no database.
std::vector<std::string> RecordExporter::columnNames(const ExportOptions& options) const
{
    std::vector<std::string> names = {"time"};
    const RecordFields fields(options.fields);
    const auto& readings = fields.names();
    names.insert(names.end(), readings.begin(), readings.end());
    for (const auto& c : m_columns)
        names.push_back(c->name());
    names.insert(names.end(), fields.lastNames().begin(), fields.lastNames().end());
    return names;
}

// Equal bounds pass and select the records of that one second.
ExportResult RecordExporter::checkRequest(const ExportOptions& options) const
{
    if (options.from && options.to && *options.from > *options.to)
        return failure(ExportResult::Status::BadRequest,
                       QStringLiteral("the range starts at %1, after its end %2")
                           .arg(options.from->text(), options.to->text()));
    return {};
}

// Text goes out in chunks, so after a failure partway out may already hold the first rows;
// writeFile avoids this with a temporary file.
ExportResult RecordExporter::write(QIODevice& out, const ExportOptions& options)
{
    ExportResult r = checkRequest(options);
    if (!r.ok())
        return r;
    Run run(m_dbPath, m_columns, options);
    r = run.open(options);
    if (!r.ok())
        return r;
    const auto writer = RecordWriter::create(options.format);
    return run.copyTo(out, *writer, columnNames(options));
}

ExportResult RecordExporter::writeFile(const QString& path, const ExportOptions& options)
{
    ExportResult r = checkRequest(options);
    if (!r.ok())
        return r;
    if (wouldReplace(path, m_dbPath))
        return failure(ExportResult::Status::BadRequest,
                       QDir::toNativeSeparators(path) +
                           QStringLiteral(": is the database or one of its files"));
    // The database first, so that a file that cannot be read leaves nothing behind.
    Run run(m_dbPath, m_columns, options);
    r = run.open(options);
    if (!r.ok())
        return r;
    QSaveFile file(path); // a temporary beside path, removed unless committed
    auto outputFailed = [&] {
        return failure(ExportResult::Status::OutputFailed,
                       QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly))
        return outputFailed();
    const auto writer = RecordWriter::create(options.format);
    r = run.copyTo(file, *writer, columnNames(options));
    if (!r.ok()) {
        // Replaces copyTo's message, which lacks the path. This comes before cancelWriting(),
        // while the file still holds the error of the failed write.
        if (r.status == ExportResult::Status::OutputFailed)
            r = outputFailed();
        file.cancelWriting();
        return r;
    }
    // Only now does the new file take the place of one already at path; up to here the old one is
    // untouched. A failure at this step is reported like a failed write.
    if (!file.commit())
        return outputFailed();
    return r;
}

ExportResult RecordExporter::writeFileBetween(const QString& path, const QDateTime& from,
                                              const QDateTime& to, ExportFormat format)
{
    if (!from.isValid() || !to.isValid())
        return failure(ExportResult::Status::BadRequest, QStringLiteral("no valid time range"));
    ExportOptions options;
    options.format = format;
    // Takes the date and clock time as the QDateTime shows them, without converting between time
    // zones. A range that runs backwards is refused by writeFile.
    options.from = RecordTime(from.date(), from.time());
    options.to = RecordTime(to.date(), to.time());
    return writeFile(path, options);
}

} // namespace tr
