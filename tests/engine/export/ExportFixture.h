// This file declares what the export suites share: rings of records with
// known times and values, an independent read of a file's rows, and the
// exporter's output as bytes.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "core/MeterState.h"
#include "export/RecordExporter.h"
#include "samplefile/SampleWriter.h"
#include "support/TestSupport.h"

namespace tr::test {

// A ring of count records whose newest is in slot last at time newest, each
// older record one second before the next; the oldest is row 0.
struct Ring {
    int count = 0;
    int32_t last = 0;
    QDateTime newest; // wall-clock time, read as UTC so that no zone shifts it

    int32_t slotAt(int row) const
    {
        int32_t s = last - (count - 1 - row);
        while (s < 1)
            s += RingSlots;
        return s;
    }
    QDateTime timeAt(int row) const { return newest.addSecs(-(count - 1 - row)); }
    int rowOf(int32_t slot) const { return count - 1 - (last - slot + RingSlots) % RingSlots; }
};

inline QDateTime at(const QString& isoText)
{
    return QDateTime::fromString(isoText + u'Z', Qt::ISODate);
}

inline QString isoText(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

inline double dayNumber(const QDateTime& t)
{
    return double(QDate(1899, 12, 30).daysTo(t.date())) +
           double(t.time().msecsSinceStartOfDay() / 1000) / 86400;
}

// Distinct in every column and for neighbouring slots, with decimals that a
// float does not hold exactly.
inline float ringValue(int slot, int k)
{
    return float(slot % 997) * 0.37f + float(k) * 100.5f - 50;
}

inline void writeRing(const QString& path, const Ring& r)
{
    fillRing(
        path, r.count, r.last, [&](int slot) { return dayNumber(r.timeAt(r.rowOf(slot))); },
        ringValue);
}

// One pv_data row as the file holds it, read by position.
struct FileRow {
    double date = 0, time = 0;
    std::array<QVariant, StoredReadings> values;
};

inline std::map<int, FileRow> fileRows(const QString& path)
{
    std::map<int, FileRow> rows;
    SqlFile f(path);
    for (const auto& r : f.rows(QStringLiteral("SELECT * FROM pv_data"))) {
        FileRow& row = rows[r[0].toInt()];
        row.date = r[1].toDouble();
        row.time = r[2].toDouble();
        for (int k = 0; k < StoredReadings; ++k)
            row.values[size_t(k)] = r[size_t(3 + k)];
    }
    return rows;
}

// The stored registers as they are: every reading, the numbers stored for
// every record, the local time without offset, no value fields.
inline ExportOptions storedForm(ExportOptions o)
{
    o.localTime = true;
    o.fields.storedValues = true;
    o.fields.allColumns = true;
    o.fields.valueFields = false;
    return o;
}

// An export in the stored form, unless asItIs: then with options as given.
inline QByteArray exported(const QString& dbPath, const ExportOptions& options = {},
                           ExportResult* result = nullptr, bool withLink = false,
                           bool asItIs = false)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    RecordExporter exporter(dbPath);
    if (withLink) // as the tool and the program export
        exporter.addColumn(std::make_shared<LinkColumn>());
    const ExportResult r = exporter.write(out, asItIs ? options : storedForm(options));
    if (result)
        *result = r;
    return out.data();
}

// The CSV lines without their CRLF; a line that ends otherwise is kept whole,
// with what it ends in, so that a comparison shows it.
inline QList<QByteArray> csvLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype end = text.indexOf("\r\n", from);
        if (end < 0) {
            lines << text.mid(from);
            break;
        }
        lines << text.mid(from, end - from);
        from = end + 2;
    }
    return lines;
}

inline float floatOf(const QByteArray& field, bool* ok = nullptr)
{
    float v = 0;
    const auto r = std::from_chars(field.constData(), field.constData() + field.size(), v);
    if (ok)
        *ok = r.ec == std::errc() && r.ptr == field.constData() + field.size();
    return v;
}

inline QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

inline QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names in a folder, sorted, without the -wal and -shm files that SQLite
// keeps beside a database in WAL mode (a read-only reader may create them).
inline QStringList folderEntries(const QString& dir)
{
    QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([](const QString& n) {
        return n.endsWith(QStringLiteral("-wal")) || n.endsWith(QStringLiteral("-shm"));
    });
    return names;
}

// The same without the sample database.
inline QStringList outputsIn(const QString& dir)
{
    QStringList names = folderEntries(dir);
    names.removeAll(QStringLiteral("Rdatabj.db"));
    return names;
}

} // namespace tr::test
