// A child process for the logger's fault tests.
//   logchild log DB START      runs the logger and its store thread on a fast
//                              clock (START seconds into 2026, one second more
//                              per record, the next tick once the last record
//                              is committed) and prints "committed SLOT SECOND"
//                              for each record committed
//   logchild lock DB MS        holds a write lock on DB for MS milliseconds
//   logchild exclusive DB MS   holds an exclusive transaction for MS ms (in WAL
//                              mode a write lock that also shuts out checkpoints)
//   logchild exclusive-mode DB MS  holds the file in exclusive locking mode for
//                              MS ms: no other connection even reads it
//   logchild user-run DB N     as an unprivileged user when started as root:
//                              N ticks 100 ms apart, one clock second each
//                              from 2026-12-22 10:00:01 on,
//                              through the store thread; prints "status OK
//                              WAITING" on each change of the store's status
//                              and "committed SLOT SECOND" per record; ends
//                              once all N are committed (exit 0) or after 60 s
//   logchild create DB         prints "creating", then opens DB for the store
//                              (creating it) and prints "created"
//   logchild holdlock DIR MS   takes the data folder lock of DIR and prints
//                              "held", "busy" or "failed"; holds it MS ms
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "core/Clock.h"
#include "core/Numbers.h"
#include "samplefile/SampleWriter.h"
#include "store/DataFolderLock.h"
#include "store/SampleLogger.h"
#include "store/StoreThread.h"

using namespace tr;

namespace {

const QDateTime Epoch(QDate(2026, 1, 1), QTime(0, 0));

// Values of a record are a function of its clock second, so the parent can
// check that a slot holds the very record reported for it.
float valueOf(qint64 second, int k)
{
    return float(second % 10000) + float(k) / 4;
}

void setReadings(MeterState& state, const Clock& clock)
{
    const qint64 second = Epoch.secsTo(clock.now());
    for (int k = 0; k < StoredReadings; ++k)
        state.readings[size_t(k)] = valueOf(second, k);
}

// Prints each slot of a commit with the second of its record: the records
// of one commit are consecutive seconds ending at last.
void printCommit(const StoreCommit& c, qint64 lastSecond)
{
    for (int i = 0; i < c.count; ++i)
        std::printf("committed %d %lld\n", (c.firstSlot - 1 + i) % RingSlots + 1,
                    lastSecond - (c.count - 1 - i));
    std::fflush(stdout);
}

int holdLock(const char* path, const char* sql, int ms)
{
    sqlite3* h = nullptr;
    if (sqlite3_open(path, &h) != SQLITE_OK)
        return 1;
    if (sqlite3_exec(h, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QString db = QString::fromLocal8Bit(argv[2]);
    const int n = argc > 3 ? std::atoi(argv[3]) : 0;
    if (std::strcmp(argv[1], "lock") == 0)
        return holdLock(argv[2], "BEGIN IMMEDIATE", n);
    if (std::strcmp(argv[1], "exclusive") == 0)
        return holdLock(argv[2], "BEGIN EXCLUSIVE; UPDATE sl_void SET month = month", n);
    if (std::strcmp(argv[1], "exclusive-mode") == 0)
        return holdLock(argv[2],
                        "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                        "UPDATE sl_void SET month = month",
                        n);
    if (std::strcmp(argv[1], "holdlock") == 0) {
        DataFolderLock lock(db);
        const auto r = lock.acquire();
        std::printf("%s\n", r == DataFolderLock::Result::Held          ? "held"
                            : r == DataFolderLock::Result::HeldByOther ? "busy"
                                                                       : "failed");
        std::fflush(stdout);
        if (r == DataFolderLock::Result::Held)
            std::this_thread::sleep_for(std::chrono::milliseconds(n));
        return 0;
    }

    if (std::strcmp(argv[1], "user-run") == 0) {
        // Root writes anywhere; a read-only file must be tried as a plain user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
    }
    QCoreApplication app(argc, argv);
    if (std::strcmp(argv[1], "create") == 0) {
        std::printf("creating\n");
        std::fflush(stdout);
        SampleWriter sample;
        const auto o = sample.open(db);
        std::printf("created %d\n", int(o.fault));
        return 0;
    }

    MeterState state;
    // The kill test's rounds each start further into the year; a plain run
    // starts where the parent's own records end.
    FixedClock clock(std::strcmp(argv[1], "log") == 0
                         ? Epoch.addSecs(n)
                         : QDateTime(QDate(2026, 12, 22), QTime(10, 0)));
    StoreThread store(db);
    SampleLogger logger(state, clock, store);

    if (std::strcmp(argv[1], "log") == 0) {
        // One record, then the next once it is committed: at most one record
        // is ever between its commit and its report.
        QObject::connect(&store, &StoreThread::committed, &store, [&](const StoreCommit& c) {
            printCommit(c, Epoch.secsTo(clock.now()));
            clock.advanceMs(1000);
            setReadings(state, clock);
            logger.tick();
        });
        setReadings(state, clock);
        logger.tick();
        return app.exec();
    }

    if (std::strcmp(argv[1], "user-run") == 0) {
        int ticks = 0, committed = 0;
        QObject::connect(&store, &StoreThread::statusChanged, &store, [](const StoreStatus& s) {
            std::printf("status %d %d\n", int(s.ok), s.waiting);
            std::fflush(stdout);
        });
        // The second of each record handed over, for the report of commits.
        std::vector<qint64> handed;
        QObject::connect(&store, &StoreThread::committed, &store, [&](const StoreCommit& c) {
            printCommit(c, handed[size_t(committed + c.count - 1)]);
            committed += c.count;
            if (committed >= n)
                app.quit();
        });
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
            if (ticks >= n) {
                timer.stop();
                return;
            }
            clock.advanceMs(1000);
            setReadings(state, clock);
            if (logger.tick()) {
                ++ticks;
                handed.push_back(Epoch.secsTo(clock.now()));
            }
        });
        timer.start(100);
        QTimer::singleShot(60000, &app, [] { std::exit(4); });
        return app.exec();
    }
    return 2;
}
