// The overview of a line with real meters on a real line: three answering
// meters and a silent fourth on the simulated meters' pseudo-terminal, each
// storing into its own file; what each tile shows, that the silent one is
// marked at once and costs the others nothing, that only changed tiles are
// repainted, how the mouse and the keys choose, and that more meters than
// the height holds scroll instead of being cut.
#include <QtTest>

#include <QRegularExpression>
#include <QScrollBar>

#include "core/Clock.h"
#include "support/LineOfMeters.h"
#include "support/TestSupport.h"
#include "ui/common/Look.h"
#include "ui/overview/LineOverview.h"

using namespace tr;
using namespace tr::test;

namespace {

// The client area of the main window between the port panel and the bottom
// row, where the overview is to sit.
constexpr int OverviewWidth = 1024;
constexpr int OverviewHeight = 670;

std::vector<OverviewEntry> entriesOf(const LineOfMeters& line)
{
    std::vector<OverviewEntry> out;
    for (size_t i = 0; i < line.meters.size(); ++i)
        out.push_back({line.ids[i], line.meters[i]->state().link.address, line.meters[i].get()});
    return out;
}

// Paint events of a widget, by the region each repainted.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* w) { w->installEventFilter(this); }
    QList<QRegion> regions;
    bool touched(const QRect& r) const
    {
        return std::any_of(regions.begin(), regions.end(),
                           [&](const QRegion& g) { return g.intersects(r); });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

struct Fixture {
    Fixture() : sim({QStringLiteral("--address"), QStringLiteral("1-3")})
    {
        setUpSubstitutes();
        if (!sim.isReady())
            return;
        line = std::make_unique<LineOfMeters>(data, clock, std::vector<int>{1, 2, 3, 4});
        overview.resize(OverviewWidth, OverviewHeight);
        overview.setEntries(entriesOf(*line));
        overview.show();
    }
    static void setUpSubstitutes() { substituteUiFont(false); }
    // Waits until the three meters answer and the fourth is known silent.
    bool settled()
    {
        return waitFor(
            [&] {
                for (int i = 0; i < 3; ++i)
                    if (!overview.look(i).linkOk || overview.look(i).stale)
                        return false;
                return overview.look(3).silent;
            },
            15000);
    }
    DataDir data;
    Simulator sim;
    SystemClock clock;
    std::unique_ptr<LineOfMeters> line;
    LineOverview overview;
};

} // namespace

class tst_lineoverview : public QObject {
    Q_OBJECT
private slots:
    void threeMetersAndASilentFourth();
    void onlyChangedTilesAreRepainted();
    void keysAndMouseChoose();
    void moreMetersThanTheHeightHoldsScroll();
};

void tst_lineoverview::threeMetersAndASilentFourth()
{
    Fixture f;
    QVERIFY(f.sim.isReady());
    QCOMPARE(f.overview.count(), 4);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QVERIFY(f.settled());
    // Marked within the first seconds: one round and one response timeout.
    QVERIFY2(sinceOpen.elapsed() < 10000, qPrintable(QString::number(sinceOpen.elapsed())));
    const TileLook silent = f.overview.look(3);
    QCOMPARE(silent.title, QStringLiteral("地址 4"));
    QCOMPARE(silent.meterId, QStringLiteral("com1-4"));
    QCOMPARE(silent.link, QStringLiteral("仪表无应答"));
    QVERIFY(!silent.linkOk && silent.stale);
    QCOMPARE(silent.value, QStringLiteral("\u2014"));

    // The silent meter costs the others nothing: for three seconds they stay
    // answering and current, and none of their requests times out.
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 3000) {
        for (int i = 0; i < 3; ++i)
            QVERIFY2(f.overview.look(i).linkOk && !f.overview.look(i).stale,
                     qPrintable(QString::number(i)));
        QTest::qWait(100);
    }
    static const QRegularExpression value(QStringLiteral("^(\\d+)\\.(\\d) V$"));
    static const QRegularExpression frequency(QStringLiteral("^频率 (49|50)\\.\\d\\d Hz$"));
    for (int i = 0; i < 3; ++i) {
        const Meter& m = *f.line->meters[size_t(i)];
        const int address = i + 1;
        QCOMPARE(m.linkMonitor().counters().timeouts, 0);
        const TileLook t = f.overview.look(i);
        QCOMPARE(t.title, QStringLiteral("地址 %1").arg(address));
        QCOMPARE(t.meterId, QStringLiteral("com1-%1").arg(address));
        QCOMPARE(t.link, QStringLiteral("通讯正常"));
        // The register scaled by the meter's one decimal, in volts: the
        // simulator centres meter n at 220 + 10 n V and swings 36 V about it.
        const auto match = value.match(t.value);
        QVERIFY2(match.hasMatch(), qPrintable(t.value));
        const double volts = t.value.chopped(2).toDouble();
        QVERIFY2(std::abs(volts - (220 + 10 * address)) < 40, qPrintable(t.value));
        QCOMPARE(t.value, measuredText(m.state()));
        QVERIFY2(frequency.match(t.frequency).hasMatch(), qPrintable(t.frequency));
        QVERIFY(t.relays[0].startsWith(QStringLiteral("报警1")));
        QVERIFY(t.relays[1].startsWith(QStringLiteral("报警2")));
    }
    // Each meter stores into its own file, the silent one too, and says so;
    // input register 8 of the simulated meters holds their address.
    QVERIFY(waitFor(
        [&] {
            for (int i = 0; i < 4; ++i)
                if (f.overview.look(i).store != QStringLiteral("记录存储中"))
                    return false;
            return true;
        },
        10000));
    for (int i = 0; i < 4; ++i)
        f.line->meters[size_t(i)]->finishStoring();
    for (int i = 0; i < 4; ++i) {
        SqlFile db(LineOfMeters::dbPath(f.data, f.line->ids[size_t(i)]));
        QVERIFY(db.isOpen());
        QVERIFY(db.value(QStringLiteral("SELECT count(*) FROM pv_data")).toInt() >= 3);
        if (i < 3)
            QCOMPARE(db.value(QStringLiteral("SELECT v7 FROM pv_data ORDER BY w_date + w_time "
                                             "DESC LIMIT 1"))
                         .toInt(),
                     i + 1);
    }
}

// The silent meter's tile does not change, so it is never painted again,
// while the answering meters' tiles follow their values.
void tst_lineoverview::onlyChangedTilesAreRepainted()
{
    Fixture f;
    QVERIFY(f.sim.isReady());
    QVERIFY(QTest::qWaitForWindowExposed(&f.overview));
    QVERIFY(f.settled());
    QTest::qWait(500); // the repaints of the settling are delivered
    auto* tiles = f.overview.findChild<QWidget*>(QStringLiteral("overviewTiles"));
    QVERIFY(tiles);
    PaintLog log(tiles);
    QTest::qWait(4000);
    QVERIFY(!log.regions.isEmpty());
    QVERIFY(!log.touched(f.overview.tileRect(3)));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(log.touched(f.overview.tileRect(i)), qPrintable(QString::number(i)));
    // Each repaint covers changed tiles, never the whole area.
    for (const QRegion& r : log.regions)
        QVERIFY(r.boundingRect() != tiles->rect());
}

void tst_lineoverview::keysAndMouseChoose()
{
    Fixture f;
    QVERIFY(f.sim.isReady());
    QVERIFY(QTest::qWaitForWindowExposed(&f.overview));
    QSignalSpy chosen(&f.overview, &LineOverview::meterChosen);
    f.overview.setFocus();
    QCOMPARE(f.overview.currentIndex(), 0);
    QCOMPARE(f.overview.columns(), 4);
    QTest::keyClick(&f.overview, Qt::Key_Right);
    QCOMPARE(f.overview.currentIndex(), 1);
    QTest::keyClick(&f.overview, Qt::Key_Down); // no row below: stays
    QCOMPARE(f.overview.currentIndex(), 1);
    QTest::keyClick(&f.overview, Qt::Key_End);
    QCOMPARE(f.overview.currentIndex(), 3);
    QTest::keyClick(&f.overview, Qt::Key_Left);
    QCOMPARE(f.overview.currentIndex(), 2);
    QTest::keyClick(&f.overview, Qt::Key_Home);
    QCOMPARE(f.overview.currentIndex(), 0);
    QTest::keyClick(&f.overview, Qt::Key_Return);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.takeFirst().at(0).toInt(), 0);
    // A digit goes to the meter at that address; Enter or Space chooses it.
    QTest::keyClick(&f.overview, Qt::Key_3);
    QCOMPARE(f.overview.currentIndex(), 2);
    QTest::keyClick(&f.overview, Qt::Key_Enter);
    QCOMPARE(chosen.takeFirst().at(0).toInt(), 2);
    QTest::qWait(LineOverview::DigitPauseMs + 100);
    QTest::keyClick(&f.overview, Qt::Key_4);
    QTest::keyClick(&f.overview, Qt::Key_Space);
    QCOMPARE(chosen.takeFirst().at(0).toInt(), 3);
    // A click on a tile chooses its meter; one between the tiles nothing.
    auto* tiles = f.overview.findChild<QWidget*>(QStringLiteral("overviewTiles"));
    QTest::mouseClick(tiles, Qt::LeftButton, {}, f.overview.tileRect(1).center());
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.takeFirst().at(0).toInt(), 1);
    QCOMPARE(f.overview.currentIndex(), 1);
    QTest::mouseClick(tiles, Qt::LeftButton, {},
                      f.overview.tileRect(0).bottomRight() + QPoint(px(TileGap) / 2, 0));
    QCOMPARE(chosen.size(), 0);
}

// Twenty meters: four columns of tiles, the rows that do not fit scroll,
// and the current tile is always scrolled into view, whole.
void tst_lineoverview::moreMetersThanTheHeightHoldsScroll()
{
    Fixture f;
    QVERIFY(f.sim.isReady());
    std::vector<OverviewEntry> many;
    for (int i = 0; i < 20; ++i) {
        const Meter* m = f.line->meters[size_t(i % 4)].get();
        many.push_back({QStringLiteral("com1-%1").arg(i + 1), i + 1, m});
    }
    f.overview.setEntries(many);
    QVERIFY(QTest::qWaitForWindowExposed(&f.overview));
    QCOMPARE(f.overview.columns(), 4);
    QTRY_VERIFY(f.overview.verticalScrollBar()->isVisible());
    auto* tiles = f.overview.findChild<QWidget*>(QStringLiteral("overviewTiles"));
    for (int i = 0; i < 20; ++i) {
        const QRect r = f.overview.tileRect(i);
        QVERIFY(tiles->rect().contains(r));
        QVERIFY(r.right() < f.overview.viewport()->width());
    }
    f.overview.setFocus();
    QTest::keyClick(&f.overview, Qt::Key_End);
    QCOMPARE(f.overview.currentIndex(), 19);
    const QRect shown(QPoint(0, f.overview.verticalScrollBar()->value()),
                      f.overview.viewport()->size());
    QVERIFY(shown.contains(f.overview.tileRect(19)));
    QTest::keyClick(&f.overview, Qt::Key_PageUp);
    QVERIFY(f.overview.currentIndex() < 19);
    const QRect shownNow(QPoint(0, f.overview.verticalScrollBar()->value()),
                         f.overview.viewport()->size());
    QVERIFY(shownNow.contains(f.overview.tileRect(f.overview.currentIndex())));
}

QTEST_MAIN(tst_lineoverview)
#include "tst_lineoverview.moc"
