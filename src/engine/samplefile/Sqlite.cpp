// This file implements the binding to SQLite's C API.
#include "samplefile/Sqlite.h"

#include <utility>

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

namespace tr {

// Ties each SQLite handle to the lifetime of a C++ object: a Statement owns its compiled
// statement, a Connection its database handle, and a Transaction borrows a Connection that must
// outlive it. A query runs from Connection::prepare() through bind() and step() to the column
// getters, which have a row to read only after SQLITE_ROW. Each step leaves its code in m_rc, from
// which next(), run(), failed() and Connection::faultOf() answer. Work left uncommitted is rolled
// back when its Transaction or Connection goes.
Statement::Statement(sqlite3* db, const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    m_rc = sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                              &m_stmt, nullptr);
    if (m_rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

// The source is left with a null handle, which sqlite3_finalize ignores, so the statement is
// finalized once.
Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_rc(other.m_rc)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this test a self-move would finalize the very statement it is meant to keep.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_rc = other.m_rc;
    }
    return *this;
}

void Statement::bind(int i, double v)
{
    sqlite3_bind_double(m_stmt, i, v);
}

void Statement::bind(int i, int64_t v)
{
    sqlite3_bind_int64(m_stmt, i, v);
}

void Statement::bind(int i, const QString& v)
{
    const QByteArray text = v.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, since text is gone when this method
    // returns.
    sqlite3_bind_text(m_stmt, i, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

void Statement::bindNull(int i)
{
    sqlite3_bind_null(m_stmt, i);
}

// A statement that was never prepared reports its prepare error at each step. If there is none, as
// for a default-constructed object, SQLITE_MISUSE takes its place so that failed() is true.
int Statement::step()
{
    if (!m_stmt) // keeps the reason it could not be prepared
        return m_rc = m_rc == SQLITE_OK ? SQLITE_MISUSE : m_rc;
    m_rc = sqlite3_step(m_stmt);
    return m_rc;
}

bool Statement::next()
{
    return step() == SQLITE_ROW;
}

// The reset ends the statement's hold on the database after success and failure alike. It leaves
// m_rc as it was, so failed() and resultCode() still tell how the run ended.
bool Statement::run()
{
    while (step() == SQLITE_ROW) {
    }
    const bool done = m_rc == SQLITE_DONE;
    if (m_stmt)
        sqlite3_reset(m_stmt);
    return done;
}

void Statement::reset()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

// SQLite counts changes per connection, so ask before another statement writes on the same one.
int Statement::changes() const
{
    return m_stmt ? sqlite3_changes(sqlite3_db_handle(m_stmt)) : 0;
}

// Ask for a column's type before text() or utf8(): these may convert the value, and its type is
// undefined afterwards.
bool Statement::isNull(int c) const
{
    return sqlite3_column_type(m_stmt, c) == SQLITE_NULL;
}

bool Statement::isNumber(int c) const
{
    const int type = sqlite3_column_type(m_stmt, c);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

bool Statement::isInteger(int c) const
{
    return sqlite3_column_type(m_stmt, c) == SQLITE_INTEGER;
}

double Statement::real(int c) const
{
    return sqlite3_column_double(m_stmt, c);
}

int64_t Statement::integer(int c) const
{
    return sqlite3_column_int64(m_stmt, c);
}

// A NULL column yields a null pointer, which becomes a null QString.
QString Statement::text(int c) const
{
    return QString::fromUtf8(utf8(c));
}

const char* Statement::utf8(int c) const
{
    return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int c) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, c));
}

Connection::~Connection()
{
    close();
}

bool Connection::open(const QString& path, Mode mode, int busyTimeoutMs)
{
    close();
    m_path = path;
    int flags = 0;
    switch (mode) {
    case Mode::ReadOnly: flags = SQLITE_OPEN_READONLY; break;
    case Mode::ReadWrite: flags = SQLITE_OPEN_READWRITE; break;
    case Mode::Create: flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    // An absolute path is never taken for a URI.
    const QByteArray file = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    m_openErrno = 0;
    m_openCode = sqlite3_open_v2(file.constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // A failed open usually still yields a handle that holds the details. They are copied before
    // it is closed, because errorCode() and fault() use the copies while m_db is null.
    if (m_openCode != SQLITE_OK) {
        if (m_db) {
            m_openCode = sqlite3_extended_errcode(m_db);
            m_openErrno = sqlite3_system_errno(m_db);
        }
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    return true;
}

void Connection::closeLeavingJournal()
{
    if (m_db)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close();
}

void Connection::close()
{
    if (!m_db)
        return;
    // sqlite3_close_v2 puts off the real close while statements are unfinalized; a transaction
    // left open would keep its locks until then.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

Statement Connection::prepare(const QString& sql)
{
    return Statement(m_db, sql);
}

bool Connection::exec(const char* sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int Connection::errorCode() const
{
    return m_db ? sqlite3_extended_errcode(m_db) : m_openCode;
}

QString Connection::errorText() const
{
    if (m_db)
        return QString::fromUtf8(sqlite3_errmsg(m_db));
    return QString::fromUtf8(sqlite3_errstr(m_openCode));
}

DbFault Connection::fault() const
{
    return tr::faultOf(errorCode(), m_path, m_db ? sqlite3_system_errno(m_db) : m_openErrno);
}

DbFault Connection::faultOf(const Statement& s) const
{
    // The code comes from the statement, the system error from the connection. A statement that
    // has not failed yields the connection's own fault.
    return s.failed() ? tr::faultOf(s.resultCode(), m_path, m_db ? sqlite3_system_errno(m_db) : 0)
                      : fault();
}

bool Connection::inTransaction() const
{
    return m_db && !sqlite3_get_autocommit(m_db);
}

Transaction::Transaction(Connection& c, Kind kind) : m_conn(c)
{
    // BEGIN IMMEDIATE takes the write lock here, so the busy wait comes before any work; a plain
    // BEGIN takes no lock until the first read. If BEGIN fails, as inside another transaction,
    // m_active stays false and rollback() leaves the outer one alone.
    m_active = c.exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    rollback();
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    if (!m_conn.exec("COMMIT"))
        return false; // still open: the destructor rolls it back
    m_active = false;
    return true;
}

void Transaction::rollback()
{
    // SQLite ends a transaction by itself on some errors, such as a full disk, and a ROLLBACK
    // would then fail.
    if (m_active && m_conn.inTransaction())
        m_conn.exec("ROLLBACK");
    m_active = false;
}

} // namespace tr
