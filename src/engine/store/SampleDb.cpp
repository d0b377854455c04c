// This file implements the sample database over SQLite through Qt SQL.
#include "SampleDb.h"

#include <atomic>

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace tr {

namespace {

std::atomic<int> connectionSerial{0};

QString quoted(const QString& identifier)
{
    QString s = identifier;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

// Column names as the file has them, in table order.
QStringList columnNames(QSqlDatabase& db, const QString& table)
{
    QStringList names;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    q.addBindValue(table);
    if (q.exec())
        while (q.next())
            names << q.value(0).toString();
    q.finish();
    return names;
}

} // namespace

SampleDb::SampleDb() : m_name(QStringLiteral("sampledb-%1").arg(connectionSerial.fetch_add(1)))
{
}

SampleDb::~SampleDb()
{
    close();
}

bool SampleDb::isOpen() const
{
    return m_conn.isOpen();
}

bool SampleDb::open(const QString& path)
{
    close();
    const bool existed = QFileInfo::exists(path);
    if (!existed && !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!db.open())
            return false;
        QSqlQuery q(db);
        // WAL lets the main window read while the logger writes; FULL makes
        // every commit durable before the next record is taken.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.finish();
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        q.finish();
    }
    m_conn = QSqlDatabase::database(m_name, false);
    if (!existed && !createSchema())
        return false;
    m_prepared = prepareStatements();
    return true;
}

bool SampleDb::createSchema()
{
    QSqlDatabase& db = m_conn;
    QString columns = QStringLiteral("w_id INTEGER, w_date REAL, w_time REAL");
    for (int k = 0; k < StoredReadings; ++k)
        columns += QStringLiteral(", v%1 REAL").arg(k);
    const QStringList statements = {
        QStringLiteral("CREATE TABLE pv_data (%1)").arg(columns),
        QStringLiteral("CREATE UNIQUE INDEX pv_data_w_id ON pv_data (w_id)"),
        QStringLiteral("CREATE TABLE sl_void (position INTEGER, position_copy INTEGER, "
                       "month INTEGER)"),
        QStringLiteral("INSERT INTO sl_void VALUES (0, 0, 0)"),
    };
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    for (const QString& s : statements) {
        if (!q.exec(s)) {
            q.finish();
            db.rollback();
            return false;
        }
        q.finish();
    }
    return db.commit();
}

bool SampleDb::prepareStatements()
{
    QSqlDatabase& db = m_conn;
    const QStringList pv = columnNames(db, QStringLiteral("pv_data"));
    const QStringList sl = columnNames(db, QStringLiteral("sl_void"));
    if (pv.size() < 3 + StoredReadings || sl.size() < 3)
        return false;

    auto make = [&](std::unique_ptr<QSqlQuery>& q, const QString& text) {
        q = std::make_unique<QSqlQuery>(db);
        q->setForwardOnly(true);
        return q->prepare(text);
    };

    // Columns are taken by position, so statements use the file's own names.
    QString sets, marks;
    for (int c = 1; c < 3 + StoredReadings; ++c) {
        sets += (c > 1 ? QStringLiteral(", ") : QString()) + quoted(pv[c]) + QStringLiteral("=?");
    }
    for (int c = 0; c < 3 + StoredReadings; ++c)
        marks += c ? QStringLiteral(", ?") : QStringLiteral("?");
    const QString id = quoted(pv[0]), date = quoted(pv[1]), time = quoted(pv[2]);

    bool ok = true;
    ok &= make(m_readPos, QStringLiteral("SELECT * FROM sl_void"));
    ok &= make(m_findSlot, QStringLiteral("SELECT %1 FROM pv_data WHERE %1 = ? LIMIT 1").arg(id));
    ok &= make(m_insert, QStringLiteral("INSERT INTO pv_data VALUES (%1)").arg(marks));
    ok &= make(m_update, QStringLiteral("UPDATE pv_data SET %1 WHERE %2 = ?").arg(sets, id));
    ok &= make(m_writePos, QStringLiteral("UPDATE sl_void SET %1 = ?, %2 = ?, %3 = ?")
                               .arg(quoted(sl[0]), quoted(sl[1]), quoted(sl[2])));
    ok &= make(m_window, QStringLiteral("SELECT * FROM pv_data WHERE %1 BETWEEN ? AND ? "
                                        "ORDER BY %2, %3")
                             .arg(id, date, time));
    // The rows outside end+1..start, written so that the index serves both ends.
    ok &= make(m_windowWrapped, QStringLiteral("SELECT * FROM pv_data WHERE %1 <= ? OR %1 >= ? "
                                               "ORDER BY %2, %3")
                                    .arg(id, date, time));
    ok &= make(m_slotRow, QStringLiteral("SELECT * FROM pv_data WHERE %1 = ?").arg(id));
    return ok;
}

void SampleDb::close()
{
    m_prepared = false;
    m_readPos.reset();
    m_findSlot.reset();
    m_insert.reset();
    m_update.reset();
    m_writePos.reset();
    m_window.reset();
    m_windowWrapped.reset();
    m_slotRow.reset();
    m_conn = QSqlDatabase();
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

std::optional<int32_t> SampleDb::readPosition()
{
    if (!m_prepared)
        return std::nullopt;
    QSqlQuery& q = *m_readPos;
    std::optional<int32_t> pos;
    if (q.exec() && q.next()) {
        bool ok = false;
        const qlonglong v = q.value(0).toLongLong(&ok);
        if (ok && v >= INT32_MIN && v <= INT32_MAX)
            pos = int32_t(v);
    }
    q.finish();
    return pos;
}

bool SampleDb::store(const StoredRecord& r, int month)
{
    if (!m_prepared)
        return false;
    QSqlDatabase& db = m_conn;
    if (!db.transaction())
        return false;

    auto abort = [&](QSqlQuery& q) {
        q.finish();
        db.rollback();
        return false;
    };

    QSqlQuery& find = *m_findSlot;
    find.bindValue(0, r.slot);
    if (!find.exec())
        return abort(find);
    const bool exists = find.next() && !find.value(0).isNull();
    find.finish();

    QSqlQuery& put = exists ? *m_update : *m_insert;
    int b = 0;
    if (!exists)
        put.bindValue(b++, r.slot);
    put.bindValue(b++, r.date);
    put.bindValue(b++, r.time);
    for (int k = 0; k < StoredReadings; ++k)
        put.bindValue(b++, double(r.values[size_t(k)]));
    if (exists)
        put.bindValue(b++, r.slot);
    if (!put.exec())
        return abort(put);
    put.finish();

    QSqlQuery& pos = *m_writePos;
    pos.bindValue(0, r.slot);
    pos.bindValue(1, r.slot);
    pos.bindValue(2, month);
    if (!pos.exec())
        return abort(pos);
    pos.finish();

    if (!db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

std::optional<int> SampleDb::readWindow(int32_t end, int32_t len, const RowFn& row)
{
    if (!m_prepared)
        return std::nullopt;
    // Unwrapped: slots start+1..end. Wrapped: every slot but end+1..start.
    const int32_t start = end >= len ? end - len : end - len + RingSlots;
    QSqlQuery& q = end >= len ? *m_window : *m_windowWrapped;
    if (end >= len) {
        q.bindValue(0, start + 1);
        q.bindValue(1, end);
    } else {
        q.bindValue(0, end);
        q.bindValue(1, start + 1);
    }
    if (!q.exec()) {
        q.finish();
        return std::nullopt;
    }
    int i = 0;
    float values[ShownReadings];
    while (i < len && q.next()) {
        ++i;
        const double date = q.value(1).toDouble();
        const double time = q.value(2).toDouble();
        for (int j = 0; j < ShownReadings; ++j)
            values[j] = q.value(3 + j).toFloat();
        row(i, date, time, values);
    }
    q.finish();
    return i;
}

std::optional<StoredRecord> SampleDb::readSlot(int32_t slot)
{
    if (!m_prepared)
        return std::nullopt;
    QSqlQuery& q = *m_slotRow;
    q.bindValue(0, slot);
    std::optional<StoredRecord> r;
    if (q.exec() && q.next()) {
        StoredRecord s;
        s.slot = q.value(0).toInt();
        s.date = q.value(1).toDouble();
        s.time = q.value(2).toDouble();
        for (int k = 0; k < StoredReadings; ++k)
            s.values[size_t(k)] = q.value(3 + k).toFloat();
        r = s;
    }
    q.finish();
    return r;
}

} // namespace tr
