// A child process for the logger's fault tests.
//   logchild log DB START_SLOT  runs the logger on a fast clock (one second per
//                               tick) and prints "committed SLOT" after each commit
//   logchild lock DB MS         holds a write lock on DB for MS milliseconds
//   logchild ticks DB N         runs N store cycles one second apart, as an
//                               unprivileged user when started as root, and
//                               prints "open 0|1" and "pos P flag F" per tick
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>

#include "Clock.h"
#include "SampleDb.h"
#include "SampleLogger.h"

using namespace tr;

// Values of a record are a function of its slot, so the parent can check them.
float valueOf(int slot, int k)
{
    return float(slot % 10000) + float(k) / 4;
}

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const QString db = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "lock") == 0) {
        sqlite3* h = nullptr;
        if (sqlite3_open(argv[2], &h) != SQLITE_OK)
            return 1;
        if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return 1;
        std::printf("locked\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        return 0;
    }
    if (std::strcmp(argv[1], "ticks") == 0) {
        // Root writes anywhere; a read-only file must be tried as a plain user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
        QCoreApplication app(argc, argv);
        MeterState state;
        state.loggingEnabled = true;
        FixedClock clock;
        SampleDb sample;
        std::printf("open %d\n", sample.open(db) ? 1 : 0);
        SampleLogger logger(state, clock, sample);
        for (int i = 0; i < std::atoi(argv[3]); ++i) {
            state.newSample = false;
            logger.tick();
            std::printf("pos %d flag %d\n", logger.position, int(state.newSample));
            clock.advanceMs(1000);
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    MeterState state;
    state.loggingEnabled = true;
    FixedClock clock(QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(std::atoi(argv[3])));
    SampleDb sample;
    sample.open(db);
    SampleLogger logger(state, clock, sample);
    for (;;) {
        const int next = (sample.readPosition().value_or(logger.position) % RingSlots) + 1;
        for (int k = 0; k < StoredReadings; ++k)
            state.readings[size_t(k)] = valueOf(next, k);
        logger.lastCommitted = 0;
        logger.tick();
        if (logger.lastCommitted) {
            std::printf("committed %d\n", logger.lastCommitted);
            std::fflush(stdout);
        }
        clock.advanceMs(1000);
    }
}
