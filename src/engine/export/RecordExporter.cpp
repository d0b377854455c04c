// This file implements the export of the stored records over the SQLite C API,
// read-only, one row at a time.
#include "export/RecordExporter.h"

#include "export/SampleFileReader.h"

#include <filesystem>

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include "core/MeterState.h"
#include "core/Numbers.h"

namespace tr {

namespace {

constexpr int FirstReading = FirstReadingColumn;
constexpr size_t ChunkBytes = 64 * 1024; // text gathered before each write to the output

// The path as the file system resolves it, also for a file not there yet.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    return dir.isEmpty() ? info.absoluteFilePath() : dir + u'/' + info.fileName();
}

bool wouldReplace(const QString& output, const QString& db)
{
    std::error_code ec;
    if (std::filesystem::equivalent(QFile::encodeName(output).toStdString(),
                                    QFile::encodeName(db).toStdString(), ec))
        return true;
    const QString out = resolved(output), base = resolved(db);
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

// One export: the connection, its statements and its read transaction.
class RecordExporter::Run {
public:
    Run(const QString& dbPath, const std::vector<std::shared_ptr<ExtraColumn>>& columns)
        : m_path(dbPath), m_columns(columns)
    {
    }

    ~Run()
    {
        if (m_columnsPrepared)
            for (const auto& c : m_columns)
                c->finish();
        sqlite3_finalize(m_rows);
        if (m_db && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_db);
    }

    ExportResult open(const ExportOptions& options)
    {
        SampleColumns columns;
        QString why;
        if (!openSampleFileReadOnly(m_path, &m_db, columns, &why))
            return databaseFailed(why);
        const QString& id = columns.id;
        const QString& date = columns.date;
        const QString& time = columns.time;

        // The range is checked again exactly on the rounded time of each row;
        // the query only leaves out rows more than a second beyond it.
        const QString instant = date + QStringLiteral(" + ") + time;
        QStringList where;
        if (options.from)
            where << instant + QStringLiteral(" >= ?1");
        if (options.to)
            where << instant + QStringLiteral(" <= ?2");
        QString sql = QStringLiteral("SELECT * FROM pv_data");
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
        sql += QStringLiteral(" ORDER BY %1, %2, %3").arg(date, time, id);
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_rows, nullptr) !=
            SQLITE_OK)
            return databaseFailed();
        if (options.from)
            sqlite3_bind_double(m_rows, 1, double(options.from->seconds() - 1) / SecondsPerDay);
        if (options.to)
            sqlite3_bind_double(m_rows, 2, double(options.to->seconds() + 1) / SecondsPerDay);
        m_from = options.from;
        m_to = options.to;

        // One read transaction for the records and every extra column.
        if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return databaseFailed();
        m_columnsPrepared = true;
        for (const auto& c : m_columns)
            if (!c->prepare(m_db))
                return columnFailed(*c);
        return {};
    }

    ExportResult copyTo(QIODevice& out, RecordWriter& writer, const std::vector<std::string>& names)
    {
        ExportResult result;
        std::string buf;
        buf.reserve(ChunkBytes + 4096);
        auto flush = [&] {
            if (buf.empty())
                return true;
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
        int rc = 0;
        while ((rc = sqlite3_step(m_rows)) == SQLITE_ROW) {
            rec.slot = sqlite3_column_int(m_rows, 0);
            rec.date = sqlite3_column_double(m_rows, 1);
            rec.time = sqlite3_column_double(m_rows, 2);
            const bool hasTime = sqlite3_column_type(m_rows, 1) != SQLITE_NULL &&
                                 sqlite3_column_type(m_rows, 2) != SQLITE_NULL;
            rec.when = hasTime ? RecordTime::fromStored(rec.date, rec.time) : std::nullopt;
            if ((m_from || m_to) &&
                (!rec.when || (m_from && *rec.when < *m_from) || (m_to && *rec.when > *m_to)))
                continue;

            Cell& time = cells[0];
            if (rec.when) {
                time.kind = Cell::Kind::Text;
                time.text.clear();
                rec.when->appendText(time.text);
            } else {
                time.setNull();
            }
            for (int k = 0; k < StoredReadings; ++k) {
                Cell& c = cells[size_t(1 + k)];
                if (sqlite3_column_type(m_rows, FirstReading + k) == SQLITE_NULL)
                    c.setNull();
                else
                    c.setNumber(sqlite3_column_double(m_rows, FirstReading + k));
            }
            for (size_t j = 0; j < m_columns.size(); ++j)
                if (!m_columns[j]->fill(rec, cells[size_t(1 + StoredReadings) + j]))
                    return columnFailed(*m_columns[j]);

            writer.writeRow(buf, cells);
            ++result.records;
            if (buf.size() >= ChunkBytes && !flush())
                return outputFailed();
        }
        if (rc != SQLITE_DONE)
            return databaseFailed();
        if (!flush())
            return outputFailed();
        return result;
    }

private:
    ExportResult databaseFailed(const QString& why = {}) const
    {
        const QString reason =
            why.isEmpty() && m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : why;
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
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_rows = nullptr;
    bool m_columnsPrepared = false;
    std::optional<RecordTime> m_from, m_to;
};

RecordExporter::RecordExporter(const QString& dbPath) : m_dbPath(dbPath)
{
}

void RecordExporter::addColumn(std::shared_ptr<ExtraColumn> column)
{
    m_columns.push_back(std::move(column));
}

const std::vector<std::string>& RecordExporter::readingNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"measured", "retransmission", "frequency"};
        for (int k = 3; k < InputRegCount; ++k)
            n.push_back("input" + std::to_string(k + 1));
        for (int k = InputRegCount; k < StoredReadings; ++k)
            n.push_back("reading" + std::to_string(k));
        return n;
    }();
    return names;
}

std::vector<std::string> RecordExporter::columnNames() const
{
    std::vector<std::string> names = {"time"};
    const auto& readings = readingNames();
    names.insert(names.end(), readings.begin(), readings.end());
    for (const auto& c : m_columns)
        names.push_back(c->name());
    return names;
}

ExportResult RecordExporter::checkRequest(const ExportOptions& options) const
{
    if (options.from && options.to && *options.from > *options.to)
        return failure(ExportResult::Status::BadRequest,
                       QStringLiteral("the range starts at %1, after its end %2")
                           .arg(options.from->text(), options.to->text()));
    return {};
}

ExportResult RecordExporter::write(QIODevice& out, const ExportOptions& options)
{
    ExportResult r = checkRequest(options);
    if (!r.ok())
        return r;
    Run run(m_dbPath, m_columns);
    r = run.open(options);
    if (!r.ok())
        return r;
    const auto writer = RecordWriter::create(options.format);
    return run.copyTo(out, *writer, columnNames());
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
    Run run(m_dbPath, m_columns);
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
    r = run.copyTo(file, *writer, columnNames());
    if (!r.ok()) {
        if (r.status == ExportResult::Status::OutputFailed)
            r = outputFailed();
        file.cancelWriting();
        return r;
    }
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
    options.from = RecordTime(from.date(), from.time());
    options.to = RecordTime(to.date(), to.time());
    return writeFile(path, options);
}

} // namespace tr
