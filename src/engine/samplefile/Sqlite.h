// This file declares the one binding of the program to SQLite's C API: a
// connection to a sample database file and its prepared statements.
#pragma once

#include <cstdint>

#include <QString>

#include "samplefile/DbFault.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tr {

// One prepared statement; finalized with the object. Columns and parameters
// count as in SQLite: parameters from 1, columns from 0.
class Statement {
public:
    Statement() = default;
    // Prepares sql on db; invalid (and db's error set) when it cannot.
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }

    void bind(int i, double v);
    void bind(int i, int64_t v);
    void bind(int i, int v) { bind(i, int64_t(v)); }
    void bind(int i, const QString& v);
    void bindNull(int i);

    // One step: SQLITE_ROW, SQLITE_DONE or the error code.
    int step();
    // A row came (false at the end and on an error: see failed()).
    bool next();
    // The last step failed.
    bool failed() const { return m_rc != 0 && m_rc != 100 && m_rc != 101; }
    int resultCode() const { return m_rc; }
    // Runs to the end, for statements without rows; true when it got there.
    bool run();
    // Back to the start, bindings kept; ends the statement's read.
    void reset();
    // Rows changed by the last run.
    int changes() const;

    bool isNull(int c) const;
    bool isInteger(int c) const;
    bool isNumber(int c) const; // INTEGER or REAL
    double real(int c) const;
    int64_t integer(int c) const;
    QString text(int c) const;
    const char* utf8(int c) const; // valid until the next step
    int columnCount() const;
    QString columnName(int c) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = 0;
};

// One connection to a file. Every open is by path only (never a URI), and
// no mode makes a missing file except Create.
class Connection {
public:
    enum class Mode {
        ReadOnly,  // reads; never alters the file
        ReadWrite, // reads and writes an existing file
        Create,    // makes the file when it is missing (a new file's builder)
    };

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens path; the wait for another's lock is busyTimeoutMs. False with
    // the fault and the error text when it cannot.
    bool open(const QString& path, Mode mode, int busyTimeoutMs);
    void close();
    // Closes without folding the journal back and without removing it: the
    // name may lead to another file by now, whose journal files must not be
    // touched by a close that works by name.
    void closeLeavingJournal();
    bool isOpen() const { return m_db != nullptr; }

    Statement prepare(const QString& sql);
    // Runs statements without parameters or rows; false on the first failure.
    bool exec(const char* sql);

    // The last failure of this connection, or of a statement on it.
    int errorCode() const;
    QString errorText() const;
    DbFault fault() const;
    // The fault of a statement's failed step (SQLite keeps the same on the
    // connection, but a reset in between would clear it there).
    DbFault faultOf(const Statement& s) const;

    // Inside an explicit transaction.
    bool inTransaction() const;

    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }

private:
    sqlite3* m_db = nullptr;
    QString m_path;
    int m_openCode = 0;  // the result of an open that failed without a handle
    int m_openErrno = 0; // the system's error of that open
};

// A transaction that rolls back unless committed.
class Transaction {
public:
    enum class Kind { Read, Write };
    Transaction(Connection& c, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool isActive() const { return m_active; }
    bool commit();
    void rollback();

private:
    Connection& m_conn;
    bool m_active = false;
};

} // namespace tr
