// A station built from line specs: what it refuses, the lines and meters it
// builds (their identities, files, ports and schedules), a line opened anew
// and a meter that moves, over a recording link library.
#include <QtTest>

#include "link/LinkLibrary.h"
#include "link/Poller.h"
#include "station/Station.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

LineSpec port(int32_t n, std::vector<int32_t> addresses, const QString& name = {})
{
    LineSpec l;
    l.name = name;
    l.port = n;
    l.addresses = std::move(addresses);
    return l;
}

LineSpec gateway(const QString& host, int32_t tcpPort, std::vector<int32_t> addresses)
{
    LineSpec l;
    l.tcpHost = host;
    l.tcpPort = tcpPort;
    l.addresses = std::move(addresses);
    return l;
}

StationOptions options(StationPolling polling, std::shared_ptr<RecordingLink> link)
{
    StationOptions o;
    o.polling = polling;
    o.link = std::move(link);
    o.linkThread = false;
    return o;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<tr::LineSpec>)

class tst_station : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatCannotBeBuilt_data();
    void refusesWhatCannotBeBuilt();
    void buildsLinesAndMeters();
    void oneMeterKeepsTheFilesItAlwaysHad();
    void openingAnotherAddressRenamesTheMeter();
    void movedMeterIsRenamed();
};

void tst_station::refusesWhatCannotBeBuilt_data()
{
    QTest::addColumn<std::vector<LineSpec>>("lines");
    QTest::addColumn<QString>("error");
    QTest::newRow("a port named by two lines")
        << std::vector<LineSpec>{port(1, {1}), port(1, {2}, QStringLiteral("b"))}
        << "port 1 is named by two lines";
    QTest::newRow("a meter twice on two gateways of one name")
        << std::vector<LineSpec>{gateway(QStringLiteral("gw"), 502, {1}),
                                 gateway(QStringLiteral("gw"), 502, {1, 2})}
        << "meter gw-502-1 is listed twice";
}

void tst_station::refusesWhatCannotBeBuilt()
{
    QFETCH(std::vector<LineSpec>, lines);
    QFETCH(QString, error);
    DataDir data;
    FixedClock clock;
    Station station(clock, options(StationPolling::Logger, std::make_shared<RecordingLink>()));
    QCOMPARE(station.build(lines), error);
    QCOMPARE(station.lineCount(), 0);
    QCOMPARE(station.meterCount(), 0);
}

void tst_station::buildsLinesAndMeters()
{
    DataDir data;
    FixedClock clock;
    auto link = std::make_shared<RecordingLink>();
    Station station(clock, options(StationPolling::Logger, link));
    QCOMPARE(station.build({port(2, {1, 2}, QStringLiteral("hall")),
                            gateway(QStringLiteral("127.0.0.1"), 1502, {7})}),
             QString());
    QCOMPARE(station.lineCount(), 2);
    QCOMPARE(station.line(0).label(), QStringLiteral("hall"));
    QCOMPARE(station.line(0).settings().port, 2);
    QCOMPARE(station.line(1).label(), QStringLiteral("127.0.0.1:1502"));
    QCOMPARE(station.line(1).settings().port, FirstBoundPort); // the gateway's bound port
    QCOMPARE(station.line(1).line().options().target.tcpPort, 1502);
    QCOMPARE(station.meterCount(), 3);
    const QStringList ids = {"hall-1", "hall-2", "127.0.0.1-1502-7"};
    for (int i = 0; i < 3; ++i) {
        const StationMeter& m = station.meter(i);
        QCOMPARE(m.identity().id(), ids[i]);
        QCOMPARE(m.identity().files(), MeterIdentity::Files::OfSeveral);
        QCOMPARE(m.meter().sampleDbPath(),
                 data.path() + QStringLiteral("/meters/") + ids[i] + QStringLiteral("/Rdatabj.db"));
        QCOMPARE(m.lineIndex(), i < 2 ? 0 : 1);
        QCOMPARE(m.lineLabel(), station.line(m.lineIndex()).label());
        QCOMPARE(&m.meter().line(), &station.line(m.lineIndex()).line());
        QVERIFY(!m.publisher()); // no publishing asked for
    }
    // The logger's rounds: a whole round a second, the parameters every ten.
    QVERIFY(station.start());
    const PollSchedule& s = station.line(0).line().poller()->schedule();
    QVERIFY(s.wholeRound);
    QCOMPARE(s.periodMs, station.line(0).budget().periodMs);
    QCOMPARE(s.paramsEvery, 10000 / s.periodMs);
    station.openLines();
    QCOMPARE(station.meter(2).meter().state().link.address, 7);
    QCOMPARE(station.meter(2).meter().state().link.port, FirstBoundPort);
    QCOMPARE(station.meter(1).meter().state().link.address, 2);
    station.closeLines();
    station.beginStop();
    QVERIFY(waitFor([&] { return station.unstoredRecords() == 0; }, 5000));
    station.finishStoring();
}

void tst_station::oneMeterKeepsTheFilesItAlwaysHad()
{
    DataDir data;
    FixedClock clock;
    Station station(clock, options(StationPolling::Window, std::make_shared<RecordingLink>()));
    QCOMPARE(station.build({gateway(QStringLiteral("10.1.1.1"), 502, {3})}), QString());
    QCOMPARE(station.meter(0).identity().files(), MeterIdentity::Files::Alone);
    QCOMPARE(station.meter(0).meter().sampleDbPath(), data.dbPath());
    QCOMPARE(station.dataFolderLock().folder(), data.path());
    QCOMPARE(station.lockDataFolder(), DataFolderLock::Result::Held);
    // The window's schedule, not the logger's.
    QVERIFY(station.start());
    QVERIFY(!station.line(0).line().poller()->schedule().wholeRound);
}

// The window's line opened on another address or port: the meter is named
// after what it polls now, and keeps its file.
void tst_station::openingAnotherAddressRenamesTheMeter()
{
    DataDir data;
    FixedClock clock;
    auto link = std::make_shared<RecordingLink>();
    Station station(clock, options(StationPolling::Window, link));
    QCOMPARE(station.build({port(1, {1})}), QString());
    QVERIFY(station.start());
    QSignalSpy renamed(&station, &Station::identityChanged);
    station.openLine(0, LinkSettings{1, BaudCode::Baud9600, ParityCode::None, 1});
    QCOMPARE(renamed.count(), 0); // the meter it was built for
    station.openLine(0, LinkSettings{3, BaudCode::Baud19200, ParityCode::Odd, 9});
    QCOMPARE(renamed.count(), 1);
    QCOMPARE(station.meter(0).identity().id(), QStringLiteral("com3-9"));
    QCOMPARE(station.meter(0).address(), 9);
    QCOMPARE(station.meter(0).meter().state().link,
             (LinkSettings{3, BaudCode::Baud19200, ParityCode::Odd, 9}));
    QCOMPARE(station.line(0).label(), QStringLiteral("com3"));
    QCOMPARE(station.meter(0).meter().sampleDbPath(), data.dbPath());
    LineTarget device;
    device.device = QStringLiteral("/dev/serial/by-id/usb-X-if00");
    station.openLine(0, LinkSettings{FirstBoundPort, BaudCode::Baud9600, ParityCode::None, 9},
                     device);
    QCOMPARE(renamed.count(), 2);
    QCOMPARE(station.meter(0).identity().id(), QStringLiteral("dev-usb-X-if00-9"));
    const std::vector<QString> calls = link->callNames();
    QVERIFY(std::find(calls.begin(), calls.end(),
                      QStringLiteral("openDevice /dev/serial/by-id/usb-X-if00")) != calls.end());
}

void tst_station::movedMeterIsRenamed()
{
    DataDir data;
    FixedClock clock;
    Station station(clock, options(StationPolling::Window, std::make_shared<RecordingLink>()));
    QCOMPARE(station.build({port(1, {1})}), QString());
    QVERIFY(station.start());
    station.openLine(0, LinkSettings{1, BaudCode::Baud9600, ParityCode::None, 1});
    QSignalSpy moved(&station.meterToDrive(0), &Meter::addressChanged);
    station.followAddress(0, 12);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(station.meter(0).identity().id(), QStringLiteral("com1-12"));
    QCOMPARE(station.meter(0).meter().state().link.address, 12);
    QCOMPARE(station.line(0).spec().addresses, std::vector<int32_t>{12});
}

QTEST_GUILESS_MAIN(tst_station)
#include "tst_station.moc"
