// This file implements the shared test fixtures.
#include "support/TestSupport.h"

#include <cmath>
#include <csignal>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include "store/SampleDb.h"

namespace tr::test {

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

Simulator::Simulator(const QStringList& args, int port)
{
    m_link =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/tr8420p/ports/com%1").arg(port);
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

Simulator::~Simulator()
{
    stop();
}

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

std::optional<int32_t> RecordingLink::closePort(int32_t port)
{
    record(QStringLiteral("closePort"), {port});
    return 0;
}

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
    if (readsFail || input < 1 || input > 2)
        return std::nullopt;
    return bits[size_t(input - 1)];
}

std::optional<int32_t> RecordingLink::writeRegister(int32_t port, int32_t address, int32_t reg,
                                                    int32_t value)
{
    record(QStringLiteral("writeRegister"), {port, address, reg, value});
    if (writeResults.empty())
        return 0;
    const int32_t r = writeResults.front();
    writeResults.erase(writeResults.begin());
    return r;
}

void RecordingLink::record(const QString& name, std::vector<int32_t> args)
{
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

std::vector<RecordingLink::Call> RecordingLink::named(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

void fillRing(const QString& dbPath, int count, int32_t last,
              const std::function<double(int)>& dateTimeOf,
              const std::function<float(int, int)>& valueOf)
{
    {
        SampleDb db; // creates the file with its tables
        db.open(dbPath);
    }
    // One transaction for the whole fixture; the program's own path is
    // measured elsewhere.
    {
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        c.setDatabaseName(dbPath);
        c.open();
        c.transaction();
        QSqlQuery q(c);
        QString marks = QStringLiteral("?");
        for (int i = 1; i < 3 + StoredReadings; ++i)
            marks += QStringLiteral(", ?");
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO pv_data VALUES (%1)").arg(marks));
        for (int n = count - 1; n >= 0; --n) {
            int32_t slot = last - n;
            while (slot < 1)
                slot += RingSlots;
            const double dt = dateTimeOf(slot);
            const double date = std::floor(dt);
            q.bindValue(0, slot);
            q.bindValue(1, date);
            q.bindValue(2, std::round((dt - date) * 86400) / 86400);
            for (int k = 0; k < StoredReadings; ++k)
                q.bindValue(3 + k, double(valueOf(slot, k)));
            q.exec();
        }
        q.finish();
        QSqlQuery u(c);
        u.prepare(QStringLiteral("UPDATE sl_void SET position = ?, position_copy = ?"));
        u.addBindValue(last);
        u.addBindValue(last);
        u.exec();
        u.finish();
        c.commit();
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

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

} // namespace tr::test
