// The link log: outages through the real link thread and store into
// link_log, an outage left open by a killed run, the ring's trimming, and the
// chart's shading of the records that fell in an outage.
#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include "chart/ChartDrawing.h"
#include "core/MeterRegisters.h"
#include "core/Numbers.h"
#include "samplefile/LinkLog.h"
#include "station/Station.h"
#include "store/SampleLogger.h"
#include "store/SampleStore.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/main/MainWindow.h"
#include "ui/readout/ReadingPanel.h"

using namespace tr;
using namespace tr::test;

namespace {

struct Row {
    double start;
    std::optional<double> end;
    QString kind;
};

std::vector<Row> linkRows(const QString& db)
{
    std::vector<Row> rows;
    SqlFile f(db);
    for (const auto& r : f.rows(QStringLiteral("SELECT start_date + start_time, end_date + "
                                               "end_time, kind FROM link_log ORDER BY "
                                               "start_date, start_time")))
        rows.push_back({r[0].toDouble(),
                        r[1].isNull() ? std::nullopt : std::optional<double>(r[1].toDouble()),
                        r[2].toString()});
    return rows;
}

double at(const QDateTime& t)
{
    return dayCount(t.date()) + timeOfDay(t.time());
}

} // namespace

class tst_linklog : public QObject {
    Q_OBJECT
private slots:
    void outagesThroughTheRealLink();
    void aRefusedMeasurementIsAnOutage();
    void anOutageLeftOpenByAKill_data();
    void anOutageLeftOpenByAKill();
    void theRingTrimsTheLog();
    void theChartShadesOutages();
};

// Closed from the start until the first answer, then the meter vanishes and
// comes back: two rows with their starts and ends, and their kinds. A row
// starts at the first record whose readings were not fresh any more.
void tst_linklog::outagesThroughTheRealLink()
{
    Harness h(nullptr, true, true);
    MainWindow& w = h.main();
    const double started = at(h.clock.now());
    // The clock moved on by ms: wait until the logger took that second's record.
    auto recordTaken = [&] {
        const SampleLogger& logger = *h.program->meter().logger();
        QVERIFY(waitFor([&] { return logger.secondsSinceLastRecord() < 1; }, 5000));
    };
    auto store = [&] { // one more record, through the store thread
        h.clock.advanceMs(1000);
        recordTaken();
        QTest::qWait(300);
    };
    store();
    auto sim = std::make_unique<Simulator>();
    QVERIFY(sim->isReady());
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    const LinkMonitor& m = h.program->line().linkMonitor();
    QVERIFY(waitFor([&] { return m.state() == LinkState::Answering; }, 10000));
    h.clock.advanceMs(5000);
    const double answered = at(h.clock.now());
    store();
    sim->vanish();
    QVERIFY(waitFor([&] { return m.state() == LinkState::DeviceGone; }, 3000));
    const SampleLogger& logger = *h.program->meter().logger();
    QVERIFY(waitFor([&] { return logger.labelNow() == QLatin1String("no_device"); }, 6000));
    const double gone = at(h.clock.now());
    store();
    h.clock.advanceMs(7000);
    recordTaken(); // while the meter is still gone
    sim = std::make_unique<Simulator>();
    QVERIFY(waitFor([&] { return m.state() == LinkState::Answering; }, 5000));
    const double back = at(h.clock.now());
    store();
    QVERIFY(waitFor(
        [&] {
            return linkRows(h.data.dbPath()).size() == 2 &&
                   linkRows(h.data.dbPath())[1].end.has_value();
        },
        3000));
    const std::vector<Row> rows = linkRows(h.data.dbPath());
    QCOMPARE(rows[0].kind, QStringLiteral("closed"));
    // The first record not fresh: the one of the start, or the next second's.
    QVERIFY(rows[0].start > started - 0.5 / 86400 && rows[0].start < started + 1.5 / 86400);
    QVERIFY(rows[0].end && *rows[0].end <= answered && *rows[0].end >= started);
    QCOMPARE(rows[1].kind, QStringLiteral("no_device"));
    QVERIFY(std::abs(rows[1].start - gone) < 1.5 / 86400);
    QVERIFY(rows[1].end && std::abs(*rows[1].end - back) < 1.5 / 86400);
}

// A meter that refuses the measurement read (exception 04) and answers the
// parameter and relay reads: no reading is current, so the state is 应答错误
// from the first poll on, never 通讯正常, the readings are stale and the
// records fall in a bad_answer outage.
void tst_linklog::aRefusedMeasurementIsAnOutage()
{
    Harness h(nullptr, true, true);
    MainWindow& w = h.main();
    Simulator sim({QStringLiteral("--exception-input"), QStringLiteral("4")});
    QVERIFY(sim.isReady());
    const LinkMonitor& m = h.program->line().linkMonitor();
    QSignalSpy states(&m, &LinkMonitor::stateChanged);
    std::vector<LinkError> why; // the error known as each state is announced
    connect(&m, &LinkMonitor::stateChanged, this,
            [&](LinkState) { why.push_back(m.counters().lastError); });
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return m.counters().exceptions >= 6; }, 5000)); // three polls
    // The other reads answered: the parameters are the meter's.
    QCOMPARE(h.state().paramRegs[size_t(HoldingRegister::Address) - 1], 1);
    QCOMPARE(m.state(), LinkState::BadAnswers);
    QCOMPARE(m.counters().lastError, LinkError::Exception);
    for (const QList<QVariant>& change : states)
        QVERIFY(change.at(0).value<LinkState>() != LinkState::Answering);
    QCOMPARE(states.size(), 2); // waiting, then the refused readings
    QCOMPARE(why.back(), LinkError::Exception);
    w.onRefreshTick();
    QVERIFY(w.readingPanel().isStale());
    QCOMPARE(child<QLabel>(&w, QStringLiteral("linkStatus"))->text(), QStringLiteral("应答错误"));

    h.clock.advanceMs(1000);
    QVERIFY(waitFor(
        [&] {
            const std::vector<Row> rows = linkRows(h.data.dbPath());
            return !rows.empty() && rows.back().kind == QStringLiteral("bad_answer");
        },
        3000));
    const std::vector<Row> rows = linkRows(h.data.dbPath());
    QVERIFY(!rows.back().end);
    QCOMPARE(rows.size(), size_t(2)); // closed until the first poll, then refused readings
}

// The next run ends it with the newest record: through the link log, or in
// the store's first transaction, where a fresh record opens no period.
void tst_linklog::anOutageLeftOpenByAKill_data()
{
    QTest::addColumn<bool>("byStore");
    QTest::newRow("link log") << false;
    QTest::newRow("store's first record") << true;
}

void tst_linklog::anOutageLeftOpenByAKill()
{
    QFETCH(bool, byStore);
    DataDir data;
    fillRing(
        data.dbPath(), 100, 100, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    {
        LinkLog log(data.dbPath());
        log.note(46000 + 90 / 86400.0, QStringLiteral("timeout"));
        // The run ends here without ending the outage, as in a kill.
    }
    std::vector<Row> rows = linkRows(data.dbPath());
    QCOMPARE(rows.size(), size_t(1));
    QVERIFY(!rows[0].end); // ongoing, as the file shows after the kill
    if (byStore) {
        SampleStore store(data.dbPath());
        store.open();
        PendingRecord r;
        r.date = 46000;
        r.time = 200 / 86400.0;
        r.month = 12;
        store.submit(r);
        QVERIFY2(store.status().ok, qPrintable(store.status().text()));
        QCOMPARE(store.position(), 101);
    } else {
        LinkLog next(data.dbPath());
        next.closeLeftOpen();
    }
    rows = linkRows(data.dbPath());
    QCOMPARE(rows.size(), size_t(1));
    QVERIFY(rows[0].end);
    QVERIFY(std::abs(*rows[0].end - (46000 + 100 / 86400.0)) < 1e-9); // the run's newest record
}

void tst_linklog::theRingTrimsTheLog()
{
    DataDir data;
    // A full ring of one record a second: the oldest record is slot 5001.
    auto when = [](int s) { return 46000 + ((s - 5001 + RingSlots) % RingSlots) / 86400.0; };
    fillRing(data.dbPath(), RingSlots, 5000, when, [](int s, int) { return float(s); });
    LinkLog log(data.dbPath());
    log.note(46000 - 100 / 86400.0, QStringLiteral("timeout")); // before the oldest record
    log.note(46000 - 50 / 86400.0, QString());
    log.note(46000 + 30 / 86400.0, QStringLiteral("no_device")); // within the ring
    log.note(46000 + 40 / 86400.0, QString());
    log.trim();
    const std::vector<Row> rows = linkRows(data.dbPath());
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].kind, QStringLiteral("no_device"));
}

void tst_linklog::theChartShadesOutages()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    auto when = [](int s) { return 46000 + s / 86400.0; };
    fillRing(h.data.dbPath(), 3000, 3000, when, [](int s, int) { return float(s); });
    {
        LinkLog log(h.data.dbPath());
        log.note(when(2900), QStringLiteral("timeout"));
        log.note(when(2919), QString());
    }
    h.program->handOver();
    MainWindow& w = h.main();
    w.chartPanel().zoomOut();
    w.chartPanel().zoomOut();
    w.chartPanel().zoomOut(); // level 4: the whole live window in view
    const ChartNavigator& nav = w.chartPanel().navigator();
    QCOMPARE(nav.outages().size(), size_t(1));
    QVERIFY(nav.inOutage(when(2910)));
    QVERIFY(!nav.inOutage(when(2899)) && !nav.inOutage(when(2920)));
    RecordingSurface s;
    drawOutages(s, nav.buffers(), nav.window(), [&nav](double t) { return nav.inOutage(t); });
    QCOMPARE(s.shades.size(), size_t(1));
    // Records 2900..2919 are buffer slots 141..160 of the live window (2760..3000).
    const double xs = nav.window().xScale;
    QCOMPARE(s.shades[0].x1, xs * (141 - 0.5));
    QCOMPARE(s.shades[0].x2, xs * (160 + 0.5));
    // Live samples are shaded by their own labels, a run of one kind as one
    // period, until the next load reads them back from link_log.
    auto live = [&](int s, const char* kind) {
        PendingRecord r;
        const StoredTime t = StoredTime::split(when(s));
        r.date = t.date;
        r.time = t.time;
        r.link = QString::fromLatin1(kind);
        w.chartPanel().navigator().appendLiveSample(r);
    };
    const struct {
        int second;
        const char* kind;
    } samples[] = {{3001, ""},          {3002, "timeout"}, {3003, "timeout"},
                   {3004, "no_device"}, {3005, ""},        {3006, "timeout"}};
    for (const auto& x : samples)
        live(x.second, x.kind);
    for (const auto& x : samples) {
        QCOMPARE(nav.inOutage(when(x.second)), *x.kind != 0);
    }
    QCOMPARE(nav.outages().size(), size_t(4)); // the file's and three runs of labels
    // A period still open in the file reaches its newest record: the store
    // ends it only with the first fresh record after it.
    {
        LinkLog log(h.data.dbPath());
        log.note(when(2950), QStringLiteral("no_device"));
    }
    w.chartPanel().navigator().loadWindow();
    QVERIFY(!nav.inOutage(when(2949)));
    QVERIFY(nav.inOutage(when(2990)));
    QVERIFY(nav.inOutage(when(3000)));
}

QTEST_MAIN(tst_linklog)
#include "tst_linklog.moc"
