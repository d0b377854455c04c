// This file implements the shared test fixtures.
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <sqlite3.h>

#include "samplefile/SampleWriter.h"

namespace tr::test {

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The zeroed address asks for port 0, which lets the kernel choose; getsockname then
    // overwrites the structure with the port actually bound, in network byte order.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The initialisers save the caller's environment before the body points all three XDG variables
// into this folder. Processes started later inherit them, so build this before any Simulator or
// logger that should store here.
DataDir::DataDir()
    : m_saved(qgetenv("XDG_DATA_HOME")), m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
      m_savedConfig(qgetenv("XDG_CONFIG_HOME")),
      m_hadState(qEnvironmentVariableIsSet("XDG_STATE_HOME")),
      m_savedState(qgetenv("XDG_STATE_HOME"))
{
    qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_STATE_HOME", stateHome().toUtf8());
}

DataDir::~DataDir()
{
    // This variable has no flag of its own, so a saved empty value counts as unset; the other two
    // keep unset and empty apart.
    if (m_saved.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_saved);
    if (m_hadConfig)
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (m_hadState)
        qputenv("XDG_STATE_HOME", m_savedState);
    else
        qunsetenv("XDG_STATE_HOME");
}

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

// Starts the simulator and waits up to 5 s for its port link to appear, which is the sign that it
// can be opened. On failure m_ready is never set here, so callers check isReady(). The link's path
// comes from XDG_DATA_HOME as it stands at this moment.
Simulator::Simulator(const QStringList& args, int port)
{
    m_link =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/tr8420p/ports/com%1").arg(port);
    // A link left by an earlier simulator, as after vanish(), would make the loop below report
    // ready too early.
    QFile::remove(m_link);
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start(
        binDir() + QStringLiteral("/tr8420p-sim"),
        QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--quiet")} +
            args);
    if (!m_proc.waitForStarted(5000))
        return;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (QFileInfo(m_link).isSymLink()) {
            m_ready = true;
            return;
        }
        QThread::msleep(10);
    }
}

Gateway::Gateway(int port, const QString& addresses, const QStringList& options)
{
    m_proc.start(binDir() + QStringLiteral("/tr8420p-sim"),
                 QStringList{"--tcp", QString::number(port), "--address", addresses} + options);
    // Each step needs the one before: the process runs, prints something, and that first output
    // holds the announcement. Otherwise the gateway is not ready.
    m_ready = m_proc.waitForStarted(5000) && m_proc.waitForReadyRead(5000) &&
              m_proc.readAllStandardOutput().contains("gateway on");
}

Gateway::~Gateway()
{
    m_proc.terminate();
    m_proc.waitForFinished(5000);
}

// Ends the gateway without letting it shut down in order; the destructor may still run afterwards.
void Gateway::kill()
{
    m_proc.kill();
    m_proc.waitForFinished(5000);
}

Simulator::~Simulator()
{
    stop();
}

// Asks the process to end, and kills it if it is still there after 3 s. The destructor calls this
// too; after an explicit stop() it finds no process and only repeats the link's removal.
void Simulator::stop()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
    if (!m_keepLink)
        QFile::remove(m_link);
}

// Kills the simulator and leaves its link behind. The flag must outlive this call, since the
// destructor's stop() would otherwise remove the link.
void Simulator::vanish()
{
    m_keepLink = true;
    m_proc.kill();
    m_proc.waitForFinished(3000);
}

std::optional<int32_t> RecordingLink::openPort(int32_t port, int32_t baud, int32_t parity)
{
    record(QStringLiteral("openPort"), {port, baud, parity});
    return 0;
}

std::optional<int32_t> RecordingLink::openDevice(int32_t port, const QString& path, int32_t baud,
                                                 int32_t parity)
{
    // The path becomes part of the recorded name, so named() finds this call only by "openDevice "
    // followed by the same path.
    record(QStringLiteral("openDevice ") + path, {port, baud, parity});
    return 0;
}

std::optional<int32_t> RecordingLink::closePort(int32_t port)
{
    record(QStringLiteral("closePort"), {port});
    return 0;
}

// The call is recorded even when it is set to fail. The whole of input is copied whatever first
// says, so dest needs room for all of it.
std::optional<int32_t> RecordingLink::readInputRegisters(int32_t port, int32_t address,
                                                         int32_t first, int32_t* dest)
{
    record(QStringLiteral("readInputRegisters"), {port, address, first});
    if (readsFail)
        return Failed;
    std::copy(input.begin(), input.end(), dest);
    return 0;
}

std::optional<int32_t> RecordingLink::readHoldingRegisters(int32_t port, int32_t address,
                                                           int32_t first, int32_t* dest)
{
    record(QStringLiteral("readHoldingRegisters"), {port, address, first});
    if (readsFail)
        return Failed;
    std::copy(holding.begin(), holding.end(), dest);
    return 0;
}

std::optional<int32_t> RecordingLink::readDiscreteInput(int32_t port, int32_t address,
                                                        int32_t input)
{
    record(QStringLiteral("readDiscreteInput"), {port, address, input});
    // Inputs count from 1 and there are two: input 2 reads bits[1]. Anything else gives no value,
    // as a failed read does.
    if (readsFail || input < 1 || input > 2)
        return std::nullopt;
    return bits[size_t(input - 1)];
}

std::optional<int32_t> RecordingLink::writeRegister(int32_t port, int32_t address, int32_t reg,
                                                    int32_t value)
{
    record(QStringLiteral("writeRegister"), {port, address, reg, value});
    // Prepared results are used up in order, one per write. With {5, 0} the first write returns 5,
    // the second 0, and later ones 0 because the list is empty.
    if (writeResults.empty())
        return 0;
    const int32_t r = writeResults.front();
    writeResults.erase(writeResults.begin());
    return r;
}

void RecordingLink::record(const QString& name, std::vector<int32_t> args)
{
    // The delay comes before the lock, so a slow call does not keep other threads from reading the
    // list.
    if (delayMs)
        QThread::msleep(ulong(delayMs));
    std::lock_guard lock(m_mutex);
    calls.push_back({name, std::move(args)});
}

std::vector<QString> RecordingLink::callNames() const
{
    std::lock_guard lock(m_mutex);
    std::vector<QString> out;
    for (const Call& c : calls)
        out.push_back(c.name);
    return out;
}

// Returns copies made under the lock, so the result stays valid while other threads go on
// recording.
std::vector<RecordingLink::Call> RecordingLink::named(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

// Opens the database, creating the file and its folder when missing. After a failure m_db is null,
// which exec() and rows() check before use.
SqlFile::SqlFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray file = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite hands out a handle even when opening fails; its message has to be fetched before
        // the handle is closed.
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return;
    }
    // The program under test may hold the file's lock, so a statement waits up to 2 s instead of
    // failing at once.
    sqlite3_busy_timeout(m_db, 2000);
}

SqlFile::~SqlFile()
{
    sqlite3_close_v2(m_db);
}

bool SqlFile::exec(const QString& sql)
{
    if (!m_db)
        return false;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_exec(m_db, text.constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    qWarning("%s: %s", text.constData(), qPrintable(m_error));
    return false;
}

// Binds the values by position, runs the statement and copies every row out. An error part way
// returns the rows read so far and sets m_error, so an empty result alone does not tell "no rows"
// from a failure.
std::vector<std::vector<QVariant>> SqlFile::rows(const QString& sql, const QVariantList& binds)
{
    std::vector<std::vector<QVariant>> out;
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (!m_db ||
        sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) {
        // Without a database the message from the failed open is kept.
        m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_error;
        return out;
    }
    // SQLite numbers parameters from 1, the list from 0.
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant& v = binds[i];
        if (v.isNull())
            sqlite3_bind_null(st, i + 1);
        else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            sqlite3_bind_double(st, i + 1, v.toDouble());
        else if (v.typeId() == QMetaType::QString) {
            const QByteArray b = v.toString().toUtf8();
            // SQLite must take its own copy, because b is gone before the statement is stepped.
            sqlite3_bind_text(st, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        } else
            sqlite3_bind_int64(st, i + 1, v.toLongLong());
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<QVariant> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: row.emplace_back(qlonglong(sqlite3_column_int64(st, c))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(st, c)); break;
            case SQLITE_TEXT:
                row.emplace_back(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))));
                break;
            case SQLITE_BLOB:
                row.emplace_back(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                            sqlite3_column_bytes(st, c)));
                break;
            // NULL becomes an invalid QVariant, so the later columns keep their positions.
            default: row.emplace_back(); break;
            }
        }
        out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    sqlite3_finalize(st);
    return out;
}

// Gives the first column of the first row. No row, a failed statement and a stored NULL all come
// back as an invalid QVariant.
QVariant SqlFile::value(const QString& sql, const QVariantList& binds)
{
    const auto r = rows(sql, binds);
    return r.empty() || r.front().empty() ? QVariant() : r.front().front();
}

bool execSql(const QString& db, const QStringList& statements)
{
    SqlFile f(db);
    bool ok = f.isOpen();
    // After the first failure the remaining statements are skipped; those already run are not
    // undone.
    for (const QString& s : statements)
        ok = ok && f.exec(s);
    return ok;
}

QVariant queryValue(const QString& db, const QString& sql)
{
    SqlFile f(db);
    return f.value(sql);
}

void makeSampleFile(const QString& dbPath)
{
    SampleWriter writer;
    writer.open(dbPath);
}

// Fills count slots of the ring so that the newest record lies in slot last. Both callbacks
// receive the slot number after wrapping, not the record's age.
void fillRing(const QString& dbPath, int count, int32_t last,
              const std::function<double(int)>& dateTimeOf,
              const std::function<float(int, int)>& valueOf)
{
    makeSampleFile(dbPath); // the store's own creation, with both tables
    // One transaction for the whole fixture; the program's own path is
    // measured elsewhere.
    SqlFile f(dbPath);
    sqlite3* db = f.handle();
    if (!db)
        return;
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    QString marks = QStringLiteral("?");
    for (int i = 1; i < 3 + StoredReadings; ++i)
        marks += QStringLiteral(", ?");
    const QByteArray insert =
        QStringLiteral("INSERT OR REPLACE INTO pv_data VALUES (%1)").arg(marks).toUtf8();
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, insert.constData(), -1, &q, nullptr);
    // Goes from oldest to newest. With count 3 and last 2 the slots are 0, wrapped to RingSlots,
    // then 1 and 2. If count exceeds the ring, newer records replace older ones in the same slot.
    for (int n = count - 1; n >= 0; --n) {
        int32_t slot = last - n;
        while (slot < 1)
            slot += RingSlots;
        const StoredTime at = StoredTime::splitToSecond(dateTimeOf(slot));
        sqlite3_bind_int64(q, 1, slot);
        sqlite3_bind_double(q, 2, at.date);
        sqlite3_bind_double(q, 3, at.time);
        for (int k = 0; k < StoredReadings; ++k)
            sqlite3_bind_double(q, 4 + k, double(valueOf(slot, k)));
        sqlite3_step(q);
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    sqlite3_stmt* u = nullptr;
    // Both columns take the one bound value, in the same transaction as the rows, so a reader
    // never sees the position without its records.
    sqlite3_prepare_v2(db, "UPDATE sl_void SET position = ?1, position_copy = ?1", -1, &u, nullptr);
    sqlite3_bind_int64(u, 1, last);
    sqlite3_step(u);
    sqlite3_finalize(u);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Polls done while running the event loop, so signals and timers of the test's own process still
// arrive. The condition is tested once more after the deadline, so even 0 ms gives it one try.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

ProgramRun runProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForStarted(10000);
    p.waitForFinished(60000);
    // A crashed program gives -1, apart from its own exit codes; the text holds both output
    // channels.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

// Reads the file afresh on each call, which suits polling a growing trace with waitFor(). A file
// that cannot be opened counts as not containing the text.
bool fileContains(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text);
}

// Maps register to value from mbpoll's output: a line "[15]:", spaces and "2" becomes 15 -> 2.
// Other lines are ignored, so an error message gives an empty map, and a register printed twice
// keeps its last value.
QMap<int, int> printedValues(const QString& out)
{
    QMap<int, int> values;
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        values[m.captured(1).toInt()] = m.captured(2).toInt();
    }
    return values;
}

} // namespace tr::test
