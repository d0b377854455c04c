// The production clock: its local time against Qt's, and the UTC offset it
// keeps for a quarter hour instead of looking it up on every call.
#include <QtTest>

#include <cstdlib>
#include <ctime>

#include "core/Clock.h"

using namespace tr;

namespace {

// A zone that moves from +01:00 to +02:00 at ChangeMs, a UTC quarter hour.
constexpr qint64 ChangeMs = 1774141200000; // 2026-03-22 01:00 UTC
int g_lookups = 0;
int fakeOffset(qint64 utcMs)
{
    ++g_lookups;
    return utcMs < ChangeMs ? 3600 : 7200;
}

} // namespace

class tst_clock : public QObject {
    Q_OBJECT
private slots:
    void offsetIsKeptForItsQuarterHour_data();
    void offsetIsKeptForItsQuarterHour();
    void systemClockIsLocalTime_data();
    void systemClockIsLocalTime();
};

using Calls = QList<qint64>; // moments asked for, in ms from ChangeMs
using Offsets = QList<int>;

void tst_clock::offsetIsKeptForItsQuarterHour_data()
{
    QTest::addColumn<Calls>("calls");
    QTest::addColumn<Offsets>("offsets");
    QTest::addColumn<int>("lookups");
    constexpr qint64 Q = UtcOffsetCache::ValidMs;
    // Ten calls a second for most of a quarter hour: one look-up.
    Calls ticks;
    Offsets same;
    for (qint64 t = -Q; t < -1000; t += 100) {
        ticks << t;
        same << 3600;
    }
    QTest::newRow("ticks in one quarter hour") << ticks << same << 1;
    QTest::newRow("the change is taken at its moment")
        << Calls{-1, 0, 1} << Offsets{3600, 7200, 7200} << 2;
    QTest::newRow("each quarter hour once")
        << Calls{0, Q - 1, Q, 2 * Q + 5, 2 * Q + 6} << Offsets{7200, 7200, 7200, 7200, 7200} << 3;
    QTest::newRow("a clock set back looks again")
        << Calls{10, -10, 10} << Offsets{7200, 3600, 7200} << 3;
    QTest::newRow("before 1970") << Calls{-ChangeMs - 1, -ChangeMs - Q, -ChangeMs - Q - 1}
                                 << Offsets{3600, 3600, 3600} << 2;
}

void tst_clock::offsetIsKeptForItsQuarterHour()
{
    QFETCH(Calls, calls);
    QFETCH(Offsets, offsets);
    QFETCH(int, lookups);
    g_lookups = 0;
    UtcOffsetCache cache(&fakeOffset);
    for (qsizetype i = 0; i < calls.size(); ++i)
        QCOMPARE(cache.offsetAt(ChangeMs + calls[i]), offsets[i]);
    QCOMPARE(g_lookups, lookups);
}

void tst_clock::systemClockIsLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC0");
    QTest::newRow("Berlin") << QByteArray(":Europe/Berlin");
    QTest::newRow("Kathmandu (+05:45)") << QByteArray(":Asia/Kathmandu");
    QTest::newRow("St Johns (-03:30)") << QByteArray(":America/St_Johns");
    QTest::newRow("rule string") << QByteArray("XST-9XDT,M3.5.0,M10.5.0");
}

void tst_clock::systemClockIsLocalTime()
{
    QFETCH(QByteArray, zone);
    const QByteArray old = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const SystemClock clock;
    for (int i = 0; i < 3; ++i) {
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime now = clock.now();
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(now.offsetFromUtc(), before.offsetFromUtc());
        QVERIFY(before.toMSecsSinceEpoch() <= now.toMSecsSinceEpoch());
        QVERIFY(now.toMSecsSinceEpoch() <= after.toMSecsSinceEpoch());
        // The wall-clock reading is the local one, to the millisecond.
        const qint64 wall =
            now.date().startOfDay(Qt::UTC).toMSecsSinceEpoch() + now.time().msecsSinceStartOfDay();
        QCOMPARE(wall - now.toMSecsSinceEpoch(), qint64(before.offsetFromUtc()) * 1000);
        QVERIFY(before.date() <= now.date() && now.date() <= after.date());
    }
    if (old.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
}

QTEST_GUILESS_MAIN(tst_clock)
#include "tst_clock.moc"
