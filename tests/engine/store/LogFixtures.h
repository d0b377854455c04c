// What the logger's test suites share: plain reads of a database file, the
// logger over a store on the test's thread or over the store thread, a
// small disk that can be filled, and checks of the stored records.
#pragma once

#include <QtTest>

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCryptographicHash>

#include "core/Numbers.h"
#include "samplefile/SampleReader.h"
#include "samplefile/SampleWriter.h"
#include "store/SampleLogger.h"
#include "store/SampleStore.h"
#include "store/StorePool.h"
#include "store/StoreThread.h"
#include "support/TestSupport.h"

namespace tr::test {

inline const QDateTime LogStart(QDate(2026, 12, 22), QTime(10, 0, 0));

// Runs sql with a plain connection of its own; the first value of the first row.
inline QVariant scalar(const QString& db, const QString& sql)
{
    return queryValue(db, sql);
}

// Runs statements with a plain connection and folds the journal into the file.
inline bool execAll(const QString& db, const QStringList& statements)
{
    SqlFile f(db);
    bool ok = f.isOpen();
    for (const QString& s : statements)
        ok = ok && f.exec(s);
    f.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return ok;
}

inline QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
}

// Seconds since LogStart of a stored date and time.
inline qint64 secondOf(double date, double time)
{
    return qint64(std::llround((date - dayCount(LogStart.date())) * 86400 + time * 86400)) -
           LogStart.time().msecsSinceStartOfDay() / 1000;
}

struct Row {
    int slot;
    qint64 second; // since LogStart
    float value0;
};

// Every record of the file, oldest first by date and time.
inline std::vector<Row> rowsByTime(const QString& db)
{
    std::vector<Row> rows;
    SqlFile f(db);
    for (const auto& r : f.rows(QStringLiteral("SELECT * FROM pv_data ORDER BY w_date, w_time")))
        rows.push_back({r[0].toInt(), secondOf(r[1].toDouble(), r[2].toDouble()), r[3].toFloat()});
    return rows;
}

// No second is missing: the records of the file, taken by time, fill
// consecutive slots (ring order) with consecutive seconds. Gives a failure
// text, or an empty one.
inline QString gapIn(const std::vector<Row>& rows)
{
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].slot != rows[i - 1].slot % RingSlots + 1)
            return QStringLiteral("slot %1 after slot %2").arg(rows[i].slot).arg(rows[i - 1].slot);
        if (rows[i].second != rows[i - 1].second + 1)
            return QStringLiteral("second %1 after second %2 (slot %3)")
                .arg(rows[i].second)
                .arg(rows[i - 1].second)
                .arg(rows[i].slot);
    }
    return {};
}

// The logger over a store that runs on the test's thread: every tick stores
// (or queues) at once; retry() stands for the store thread's retry timer.
struct Logging {
    DataDir data;
    MeterState state;
    FixedClock clock{LogStart};
    std::unique_ptr<SampleStore> store;
    std::unique_ptr<SampleLogger> logger;
    std::vector<StoreCommit> commits;
    std::vector<StoreStatus> statuses;
    bool announced = false; // a commit was announced
    // Creates the store (which opens the file at once) and the logger.
    void start(const QString& path = QString(), int busyTimeoutMs = 200)
    {
        store = std::make_unique<SampleStore>(path.isEmpty() ? data.dbPath() : path, busyTimeoutMs);
        logger = std::make_unique<SampleLogger>(state, clock, *store);
        store->onCommitted = [this](const StoreCommit& c) {
            commits.push_back(c);
            announced = true;
        };
        store->onStatusChanged = [this](const StoreStatus& s) { statuses.push_back(s); };
        store->open();
    }
    void stop()
    {
        logger.reset();
        store.reset();
    }
    bool tick() { return logger->tick(); }
    // The next clock second, and its tick.
    bool nextSecond()
    {
        clock.advanceMs(1000);
        return tick();
    }
    const StoreStatus& status() const { return store->status(); }
};

// The logger over the store thread, as the engine runs it, on a clock that
// makes one second of every 100 ms. The store shares its thread with the
// store of a neighbour meter that logs into a file of its own meanwhile, as
// the stores of a line share one thread in the program: a fault of one file
// must hold up neither.
struct Pipeline {
    std::unique_ptr<StorePool> pool; // outlives both stores
    MeterState state;
    FixedClock clock{LogStart};
    std::unique_ptr<StoreThread> store;
    std::unique_ptr<SampleLogger> logger;
    int handed = 0;    // records handed to the store
    int committed = 0; // records announced as committed
    std::vector<StoreStatus> statuses;
    bool announced = false; // a commit was announced
    // The neighbour on the same thread.
    QTemporaryDir neighbourDir;
    MeterState neighbourState;
    std::unique_ptr<StoreThread> neighbour;
    std::unique_ptr<SampleLogger> neighbourLogger;
    int neighbourHanded = 0;
    int neighbourCommitted = 0;
    QString neighbourPath() const { return neighbourDir.path() + QStringLiteral("/Rdatabj.db"); }
    void start(const QString& path, int commitIntervalS = 1)
    {
        pool = std::make_unique<StorePool>(1);
        store = std::make_unique<StoreThread>(
            path, StoreOptions{pool->threadFor(0), commitIntervalS, StoreBusyTimeoutMs});
        logger = std::make_unique<SampleLogger>(state, clock, *store);
        QObject::connect(store.get(), &StoreThread::committed, store.get(),
                         [this](const StoreCommit& c) {
                             committed += c.count;
                             announced = true;
                         });
        QObject::connect(store.get(), &StoreThread::statusChanged, store.get(),
                         [this](const StoreStatus& s) { statuses.push_back(s); });
        neighbour =
            std::make_unique<StoreThread>(neighbourPath(), StoreOptions{pool->threadFor(0), 1});
        neighbourLogger = std::make_unique<SampleLogger>(neighbourState, clock, *neighbour);
        QObject::connect(neighbour.get(), &StoreThread::committed, neighbour.get(),
                         [this](const StoreCommit& c) { neighbourCommitted += c.count; });
    }
    // Ticks for ms of real time, one record each 100 ms.
    void run(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            clock.advanceMs(1000);
            for (int k = 0; k < StoredReadings; ++k)
                state.readings[size_t(k)] = float(handed + 1);
            if (logger->tick())
                ++handed;
            if (neighbourLogger->tick())
                ++neighbourHanded;
            waitFor([] { return false; }, 100);
        }
    }
    // Every record handed over is committed and the store is well.
    bool settled(int ms)
    {
        return waitFor(
            [this] {
                return committed == handed && store->status().ok && store->status().waiting == 0 &&
                       neighbourCommitted == neighbourHanded;
            },
            ms);
    }
    bool sawFault(DbFault f) const
    {
        for (const StoreStatus& s : statuses)
            if (!s.ok && s.fault == f)
                return true;
        return false;
    }
    int mostWaiting() const
    {
        int m = 0;
        for (const StoreStatus& s : statuses)
            m = std::max(m, s.waiting);
        return m;
    }
};

// A tmpfs of a few hundred kilobytes mounted on a folder (tests run as root),
// which a filler file fills to the last byte.
class SmallDisk {
public:
    SmallDisk(const QString& folder, int kilobytes) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs",
                            MS_NOSUID | MS_NODEV, options.constData()) == 0;
        if (!m_mounted)
            m_error = errno;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    int error() const { return m_error; }
    // Writes a filler file until the disk takes no more.
    void fill()
    {
        const int fd = ::open(QFile::encodeName(filler()).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        char one = 'x';
        while (::write(fd, &one, 1) > 0) {
        }
        ::close(fd);
    }
    void makeRoom() { QFile::remove(filler()); }

private:
    QString filler() const { return m_folder + QStringLiteral("/filler"); }
    QString m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

// A child that holds a lock on a database file until it ends.
inline std::unique_ptr<QProcess> startLocker(const QString& mode, const QString& db, int ms)
{
    auto p = std::make_unique<QProcess>();
    p->start(binDir() + QStringLiteral("/logchild"), {mode, db, QString::number(ms)});
    if (!p->waitForReadyRead(5000) || p->readLine().trimmed() != "locked")
        return nullptr;
    return p;
}

// Lets an unprivileged child reach every folder from the temporary folder down.
inline void openUp(const QString& dir)
{
    for (QString d = dir; d.startsWith(QDir::tempPath()) && d != QDir::tempPath();
         d = QFileInfo(d).absolutePath())
        QFile::setPermissions(d, QFileDevice::Permissions(0x7755));
}

} // namespace tr::test
