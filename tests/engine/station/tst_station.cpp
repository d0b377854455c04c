// A station built from line specs: what it refuses, the lines and meters it
// builds (their identities, files, ports and schedules), a line opened anew
// and a meter that moves, over a recording link library.
#include <QtTest>

#include <QDirIterator>

#include "link/LinkLibrary.h"
#include "link/Poller.h"
#include "station/Station.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// A line on a numbered serial port, with baud and parity left at their defaults. Without a name
// the station labels it after the port, so port 1 with address 12 gives the meter com1-12.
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

// A logger's offer of one line, port 1, with meters at addresses, each
// with its file in the data folder as the logger names it.
AttachOffer offerOf(const DataDir& data, std::vector<int32_t> addresses)
{
    AttachOffer o;
    o.program = QStringLiteral("tr8420p-logger");
    o.pid = 1234;
    o.dataFolder = data.path();
    OfferedLine l;
    l.label = QStringLiteral("com1");
    l.socketPath = data.path() + QStringLiteral("/logger/line-0.sock");
    // The spec carries no addresses; they stand in l.meters alone. The tests still expect a meter
    // for each of them, both when attaching and when rebuilding from linesOf.
    l.spec = port(1, {});
    for (const int32_t a : addresses) {
        const QString id = QStringLiteral("com1-%1").arg(a);
        l.meters.push_back({a, id, data.path() + QStringLiteral("/meters/%1/Rdatabj.db").arg(id)});
    }
    o.lines.push_back(l);
    return o;
}

// Every file and folder under root, by path.
QStringList filesUnder(const QString& root)
{
    QStringList found;
    // Hidden entries are included, so a dot file such as a lock would be found too. The order is
    // not defined, which does not matter to callers that compare with an empty list.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The link is shared, so a test can keep its own pointer and read the recorded calls after the
// station has used it. Publishing stays at its default unless the test changes the result.
StationOptions options(StationPolling polling, std::shared_ptr<RecordingLink> link)
{
    StationOptions o;
    o.polling = polling;
    o.link = std::move(link);
    o.linkThread = false;
    return o;
}

} // namespace

// QTest columns and QFETCH need these types known to the meta type system. The macro has to stand
// at global scope, outside the unnamed namespace, and before the first addColumn that uses the
// type.
Q_DECLARE_METATYPE(std::vector<tr::LineSpec>)
Q_DECLARE_METATYPE(std::vector<int32_t>)

class tst_station : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatCannotBeBuilt_data();
    void refusesWhatCannotBeBuilt();
    void buildsLinesAndMeters();
    void oneMeterKeepsTheFilesItAlwaysHad();
    void openingAnotherAddressRenamesTheMeter();
    void movedMeterIsRenamed();
    void attachedStationStoresNothing_data();
    void attachedStationStoresNothing();
    void stoppedLoggersLinesAreRebuiltAsOwn();
};

void tst_station::refusesWhatCannotBeBuilt_data()
{
    QTest::addColumn<std::vector<LineSpec>>("lines");
    QTest::addColumn<QString>("error");
    // The second line has its own name and another address, so the shared port is the one clash.
    QTest::newRow("a port named by two lines")
        << std::vector<LineSpec>{port(1, {1}), port(1, {2}, QStringLiteral("b"))}
        << "port 1 is named by two lines";
    // Both lines derive the same names from host and port, so address 1 gives gw-502-1 on each.
    // Address 2 is on the second line only and does not clash.
    QTest::newRow("a meter twice on two gateways of one name")
        << std::vector<LineSpec>{gateway(QStringLiteral("gw"), 502, {1}),
                                 gateway(QStringLiteral("gw"), 502, {1, 2})}
        << "meter gw-502-1 is listed twice";
}

void tst_station::refusesWhatCannotBeBuilt()
{
    QFETCH(std::vector<LineSpec>, lines);
    QFETCH(QString, error);
    // The station is not handed this folder, yet its files are expected under data.path(), so
    // DataDir has to be made before the station. Being declared first, it also outlives the
    // station.
    DataDir data;
    FixedClock clock;
    Station station(clock, options(StationPolling::Logger, std::make_shared<RecordingLink>()));
    QCOMPARE(station.build(lines), error);
    // A refused build leaves no half-built lines or meters behind, even though the first line of
    // each row is good by itself.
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
    // A gateway has no serial port number of its own, so the line gets one from the range that
    // starts at FirstBoundPort; the real TCP port is kept in the target.
    QCOMPARE(station.line(1).settings().port, FirstBoundPort); // the gateway's bound port
    QCOMPARE(station.line(1).line().options().target.tcpPort, 1502);
    QCOMPARE(station.meterCount(), 3);
    // Meters are numbered through the lines in build order: 0 and 1 belong to hall, 2 to the
    // gateway. The colon of the gateway's label becomes a hyphen in the id, which also names a
    // folder.
    const QStringList ids = {"hall-1", "hall-2", "127.0.0.1-1502-7"};
    for (int i = 0; i < 3; ++i) {
        const StationMeter& m = station.meter(i);
        QCOMPARE(m.identity().id(), ids[i]);
        // With several meters each has its own folder under meters; a station of one meter uses
        // Files::Alone and the plain path instead.
        QCOMPARE(m.identity().files(), MeterIdentity::Files::OfSeveral);
        QCOMPARE(m.meter().sampleDbPath(),
                 data.path() + QStringLiteral("/meters/") + ids[i] + QStringLiteral("/Rdatabj.db"));
        QCOMPARE(m.lineIndex(), i < 2 ? 0 : 1);
        QCOMPARE(m.lineLabel(), station.line(m.lineIndex()).label());
        // Compares addresses: the meter must use the very line object that the station holds, not
        // an equal copy.
        QCOMPARE(&m.meter().line(), &station.line(m.lineIndex()).line());
        QVERIFY(!m.publisher()); // no publishing asked for
    }
    // The logger's rounds: a whole round a second, the parameters every ten.
    QVERIFY(station.start());
    const PollSchedule& s = station.line(0).line().poller()->schedule();
    QVERIFY(s.wholeRound);
    QCOMPARE(s.periodMs, station.line(0).budget().periodMs);
    // The division turns ten seconds into a number of rounds: a period of 1000 ms gives 10.
    QCOMPARE(s.paramsEvery, 10000 / s.periodMs);
    station.openLines();
    QCOMPARE(station.meter(2).meter().state().link.address, 7);
    QCOMPARE(station.meter(2).meter().state().link.port, FirstBoundPort);
    QCOMPARE(station.meter(1).meter().state().link.address, 2);
    station.closeLines();
    // The order matters: lines are closed first so that polling adds no more records, then those
    // still waiting get up to five seconds to be stored, and finishStoring comes last.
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
    // A lone meter's file is the data folder's plain database, not one under meters, although its
    // gateway would give it an id.
    QCOMPARE(station.meter(0).meter().sampleDbPath(), data.dbPath());
    // The lock names its folder before it is taken; the next line takes it.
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
    // Made after build and start, so it counts the openLine calls below and nothing earlier.
    QSignalSpy renamed(&station, &Station::identityChanged);
    // The settings give port, baud, parity and address in that order. Port 1 and address 1 are
    // what build was given, so the identity stays and no signal comes.
    station.openLine(0, LinkSettings{1, BaudCode::Baud9600, ParityCode::None, 1});
    QCOMPARE(renamed.count(), 0); // the meter it was built for
    // Port and address change in one call, from 1 and 1 to 3 and 9, and must give one signal, not
    // one for each change.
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
    // The address stays 9, so the device alone causes the second rename. The id takes the last
    // part of the device path: usb-X-if00 becomes dev-usb-X-if00-9.
    station.openLine(0, LinkSettings{FirstBoundPort, BaudCode::Baud9600, ParityCode::None, 9},
                     device);
    QCOMPARE(renamed.count(), 2);
    QCOMPARE(station.meter(0).identity().id(), QStringLiteral("dev-usb-X-if00-9"));
    const std::vector<QString> calls = link->callNames();
    // Searches the whole list because the earlier openings were recorded in the same link.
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
    // Made after the line was opened, so that opening adds nothing to the count and the one signal
    // is the move to 12.
    QSignalSpy moved(&station.meterToDrive(0), &Meter::addressChanged);
    station.followAddress(0, 12);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(station.meter(0).identity().id(), QStringLiteral("com1-12"));
    QCOMPARE(station.meter(0).meter().state().link.address, 12);
    // The line's spec has to follow the move too: the old address 1 is replaced, not kept beside
    // 12.
    QCOMPARE(station.line(0).spec().addresses, std::vector<int32_t>{12});
}

void tst_station::attachedStationStoresNothing_data()
{
    QTest::addColumn<std::vector<int32_t>>("addresses");
    QTest::addColumn<StationPolling>("polling");
    // The two rows pair a lone meter with the window's polling and three meters with the logger's,
    // so both schedules and both meter counts are covered.
    QTest::newRow("a meter alone") << std::vector<int32_t>{1} << StationPolling::Window;
    QTest::newRow("a line of three") << std::vector<int32_t>{1, 2, 3} << StationPolling::Logger;
}

// Attached to a logger, the station reaches each line through the logger's
// socket, names each meter as the logger does, reads the logger's file and
// makes nothing in the data folder: no file, no lock, no publisher.
void tst_station::attachedStationStoresNothing()
{
    QFETCH(std::vector<int32_t>, addresses);
    QFETCH(StationPolling, polling);
    DataDir data;
    // Samples are awaited in real time below; a FixedClock moves only when a test advances it.
    SystemClock clock;
    const AttachOffer offer = offerOf(data, addresses);
    StationOptions o = options(polling, std::make_shared<RecordingLink>());
    o.mqtt.enabled = true; // the logger publishes, never the window
    // Publishing is switched on with a complete address, so a missing publisher can only come from
    // being attached, not from absent settings.
    o.mqtt.host = QStringLiteral("127.0.0.1");
    o.mqtt.port = freeLoopbackPort();
    Station station(clock, o);
    QCOMPARE(station.attach(offer), QString());
    QVERIFY(station.attachedTo());
    QCOMPARE(station.lineCount(), 1);
    const LineTarget& target = station.line(0).line().options().target;
    // The socket path travels in the target's tcpHost field, which is why a rebuilt line on a real
    // port must have that field empty.
    QCOMPARE(target.tcpHost, offer.lines[0].socketPath);
    // The offer says port 1, but the line does not open that port: it gets a bound number, while
    // the label stays com1.
    QVERIFY(station.line(0).settings().port >= FirstBoundPort);
    QCOMPARE(station.line(0).label(), QStringLiteral("com1"));
    // Every meter fits each second: the socket is no wire.
    QCOMPARE(station.line(0).budget().metersPerSecond, int(addresses.size()));
    QCOMPARE(station.meterCount(), int(addresses.size()));
    for (int i = 0; i < station.meterCount(); ++i) {
        QCOMPARE(station.meter(i).identity().id(), offer.lines[0].meters[size_t(i)].id);
        QCOMPARE(station.meter(i).meter().sampleDbPath(),
                 offer.lines[0].meters[size_t(i)].sampleDbPath);
    }
    // Connected before the lines open, so the first sample is counted as well.
    QSignalSpy taken(&station.meterToDrive(0), &Meter::sampleTaken);
    QVERIFY(station.start());
    const PollSchedule& s = station.line(0).line().poller()->schedule();
    QCOMPARE(s.wholeRound, polling == StationPolling::Logger);
    if (s.wholeRound)
        QCOMPARE(s.periodMs, 1000);
    station.openLines();
    // Records are taken for the chart and kept nowhere.
    QVERIFY(waitFor([&] { return taken.count() >= 2; }, 5000));
    for (int i = 0; i < station.meterCount(); ++i) {
        const StoreStatus st = station.meter(i).meter().storeStatus();
        QCOMPARE(st.keeper, RecordKeeper::Logger);
        // The text says that the logging program does the recording; the one checked after the
        // logger stops says that it has stopped.
        QCOMPARE(st.text(), QStringLiteral("由记录程序记录"));
        QVERIFY(!station.meter(i).publisher());
    }
    // Checked after at least two samples were taken, so the zero means that none was queued, not
    // that none had come.
    QCOMPARE(station.unstoredRecords(), 0);
    QVERIFY(!station.dataFolderLock().isHeld());
    QCOMPARE(filesUnder(data.path()), QStringList());
    // The logger stops: each meter says that nobody keeps its records.
    QSignalSpy said(&station, &Station::storeStatusChanged);
    station.noteLoggerRunning(false);
    // One signal for each meter: one in the first row, three in the second.
    QCOMPARE(said.count(), station.meterCount());
    QCOMPARE(station.meter(0).meter().storeStatus().text(), QStringLiteral("记录程序已停止"));
    station.noteLoggerRunning(true); // started again on the same lines
    QCOMPARE(station.meter(0).meter().storeStatus().text(), QStringLiteral("由记录程序记录"));
    station.closeLines();
    station.beginStop();
    station.finishStoring();
    // Looked at once more after the shutdown, because closing and finishing must not create a file
    // either.
    QCOMPARE(filesUnder(data.path()), QStringList());
}

// After the logger stopped, the logger's own lines built anew: the real
// port, the meters' own stores writing the same files.
void tst_station::stoppedLoggersLinesAreRebuiltAsOwn()
{
    DataDir data;
    SystemClock clock;
    const AttachOffer offer = offerOf(data, {1, 2});
    Station station(clock, options(StationPolling::Logger, std::make_shared<RecordingLink>()));
    QCOMPARE(station.attach(offer), QString());
    QVERIFY(station.start());
    station.openLines();
    // An attached station does not hold the lock. It is taken before the rebuild, since from then
    // on the station's own stores write the files in this folder.
    QCOMPARE(station.lockDataFolder(), DataFolderLock::Result::Held);
    // Called while the attached lines are still open. No start or openLines follows, so the
    // station must carry on by itself after the rebuild.
    QCOMPARE(station.rebuild(Station::linesOf(offer), StationPolling::Logger), QString());
    QVERIFY(!station.attachedTo());
    QCOMPARE(station.line(0).settings().port, 1);
    // The logger's socket path was kept here while attached; empty means that the line goes to
    // port 1 itself.
    QVERIFY(station.line(0).line().options().target.tcpHost.isEmpty());
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(station.meter(i).meter().storeStatus().keeper, RecordKeeper::Own);
        QCOMPARE(station.meter(i).meter().sampleDbPath(),
                 offer.lines[0].meters[size_t(i)].sampleDbPath);
    }
    // Waits on the second meter's file, since the attached station made none: its appearance shows
    // that the new stores work, for more than the first meter.
    QVERIFY(waitFor([&] { return QFile::exists(offer.lines[0].meters[1].sampleDbPath); }, 5000));
    station.closeLines();
    station.beginStop();
    QVERIFY(waitFor([&] { return station.unstoredRecords() == 0; }, 5000));
    station.finishStoring();
}

QTEST_GUILESS_MAIN(tst_station)
#include "tst_station.moc"
