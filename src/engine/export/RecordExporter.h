// This file declares the export of the stored records of a sample database
// file, in time order, as CSV or JSON Lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "export/Cell.h"
#include "export/RecordFields.h"
#include "export/RecordTime.h"
#include "export/RecordWriter.h"
#include "samplefile/LinkPeriods.h"
#include "samplefile/RecordCursor.h"

class QIODevice;

namespace tr {

struct ExportOptions {
    ExportFormat format = ExportFormat::Csv;
    std::optional<RecordTime> from; // first time included; none: from the oldest record
    std::optional<RecordTime> to;   // last time included; none: up to the newest record
    FieldOptions fields;            // nulls or stored numbers, lean or all readings
    bool localTime = false;         // the time without its UTC offset
};

struct ExportResult {
    enum class Status {
        Ok,
        BadRequest,     // the range is reversed, or the output would replace the database
        DatabaseFailed, // the file is missing, unreadable or not a sample database
        OutputFailed,   // the output could not be written
        ColumnFailed,   // an extra column's provider failed
    };
    Status status = Status::Ok;
    qint64 records = 0; // rows written
    QString message;    // one line, empty when Ok
    bool ok() const { return status == Status::Ok; }
};

// Reads the file read-only through a connection of its own, for one call at a
// time, and never changes it; the program may go on logging into it (WAL), and
// an export sees the records committed when it began. Rows come sorted by
// w_date, w_time (then w_id), so the ring's wrap and a clock set back are in
// time order; every row of pv_data is written, streamed as it is read. The
// columns are "time" (local time with its UTC offset, or RecordTime's text),
// the fields of RecordFields, then the extra columns in the order they were
// added. An export may run on any
// thread; a file export syncs the file before it renames it into place, so
// the program's GUI thread should leave it to another.
class RecordExporter {
public:
    explicit RecordExporter(const QString& dbPath);

    void addColumn(std::shared_ptr<ExtraColumn> column);

    // Every column's name, "time" first.
    std::vector<std::string> columnNames(const ExportOptions& options = {}) const;

    // Writes the header and the records to out, which must be open.
    ExportResult write(QIODevice& out, const ExportOptions& options = {});

    // Writes into a temporary file beside path and renames it into place only
    // when the whole export succeeded; on failure path is left as it was.
    ExportResult writeFile(const QString& path, const ExportOptions& options = {});

    // The records between two local times, both included, into a file.
    ExportResult writeFileBetween(const QString& path, const QDateTime& from, const QDateTime& to,
                                  ExportFormat format = ExportFormat::Csv);

private:
    class Run;
    ExportResult checkRequest(const ExportOptions& options) const;

    QString m_dbPath;
    std::vector<std::shared_ptr<ExtraColumn>> m_columns;
};

// The fields a column provider learns of a row as the cursor read it.
void exportedRecord(const CursorRecord& row, ExportedRecord& rec);

// The last column, "link": whether a record fell in a period without good
// answers from the meter (link_log of the same file), as "ok" or the kind of
// the outage that LinkPeriods labels it with, the rule the chart's shading
// follows too.
class LinkColumn : public ExtraColumn {
public:
    std::string name() const override { return "link"; }
    bool prepare(sqlite3* db) override;
    bool fill(const ExportedRecord& record, Cell& cell) override;
    QString errorText() const override { return m_periods.errorText(); }

private:
    LinkPeriods m_periods;
};

} // namespace tr
