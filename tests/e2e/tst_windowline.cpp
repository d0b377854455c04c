// The window over a line of meters, in one process on the real event loop:
// three simulated meters and a silent fourth on one pseudo-terminal, opened
// at start; the overview, a meter chosen and shown in full, its editor
// writing to it alone, and Esc from each screen.
#include <QtTest>

#include <csignal>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>

#include "core/MeterRegisters.h"
#include "core/Numbers.h"
#include "engine/publish/MqttTestSupport.h"
#include "samplefile/SampleReader.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/main/OverviewWindow.h"
#include "ui/overview/LineOverview.h"

using namespace tr;
using namespace tr::test;

namespace {

QString meterDb(const DataDir& data, int address)
{
    return data.path() + QStringLiteral("/meters/com1-%1/Rdatabj.db").arg(address);
}

// The window over com1 with meters 1..4; the simulator answers 1..3.
struct LineWindow {
    DataDir data;
    Simulator sim{{QStringLiteral("--address"), QStringLiteral("1-3")}};
    SystemClock clock;
    int exits = 0;
    std::unique_ptr<DesktopApp> program;

    LineWindow()
    {
        DesktopOptions o;
        LineSpec line;
        line.port = 1;
        line.addresses = {1, 2, 3, 4};
        o.lines = {line};
        o.openAtStart = true;
        o.endProcess = [this] { ++exits; };
        program = std::make_unique<DesktopApp>(clock, std::move(o));
        program->handOver();
    }
    ~LineWindow()
    {
        program->station().closeLines();
        program->station().finishStoring();
    }
    OverviewWindow& overviewWindow() const { return *program->overviewWindow(); }
    LineOverview& overview() const { return overviewWindow().overview(); }
    // Until the three meters answer and the fourth is known silent.
    bool settled() const
    {
        for (int i = 0; i < 3; ++i)
            if (!overview().look(i).answered || overview().look(i).silent)
                return false;
        return overview().look(3).silent;
    }
    void click(int index) const
    {
        auto* tiles = overview().findChild<QWidget*>(QStringLiteral("overviewTiles"));
        QTest::mouseClick(tiles, Qt::LeftButton, {}, overview().tileRect(index).center());
    }
};

int records(const QString& db)
{
    SampleReader r;
    if (!QFile::exists(db) || !r.open(db))
        return 0;
    return r.readPosition().value_or(0);
}

} // namespace

class tst_windowline : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpFonts(); }
    void overviewOfALine();
    void chosenMeter();
    void editorWritesToTheChosenMeterAlone_data();
    void editorWritesToTheChosenMeterAlone();
    void escapeFromEachScreen();
    void exitFromAChosenMeter();
    void addressListOnThePortPanel();
    void exitWithRecordsWaiting();
    void lineFromTheCommandLine_data();
    void lineFromTheCommandLine();
    void publishesEveryMeter();
    void fastGatewayEverySecond();
};

// Three meters store their own values in their own files and show them; the
// silent fourth is marked within its first timeouts and costs the others no
// record.
void tst_windowline::overviewOfALine()
{
    LineWindow f;
    QVERIFY(f.sim.isReady());
    QVERIFY(!f.program->mainWindow());
    QVERIFY(f.overviewWindow().isVisible());
    QCOMPARE(f.overview().count(), 4);
    QVERIFY(waitFor([&] { return f.settled(); }, 10000));
    QCOMPARE(f.overview().look(3).title, QStringLiteral("地址 4"));
    QCOMPARE(f.overview().look(3).meterId, QStringLiteral("com1-4"));
    QVERIFY(f.overviewWindow().budgetDetails().contains(QStringLiteral("com1")));

    // Each meter one record a second in its own file, with its own address
    // in input register 8, while the fourth stays silent.
    const QString first[3] = {meterDb(f.data, 1), meterDb(f.data, 2), meterDb(f.data, 3)};
    int before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = records(first[i]);
    QTest::qWait(4200);
    for (int i = 0; i < 3; ++i) {
        const int got = records(first[i]) - before[i];
        QVERIFY2(got >= 3 && got <= 6,
                 qPrintable(QStringLiteral("meter %1: %2 records").arg(i + 1).arg(got)));
        SampleReader r;
        QVERIFY(r.open(first[i]));
        const auto slot = r.readSlot(*r.readPosition());
        QVERIFY(slot);
        QCOMPARE(int(slot->values[7]), i + 1);
        QVERIFY(f.overview().look(i).value.endsWith(QStringLiteral(" V")));
        QVERIFY(!f.overview().look(i).stale);
    }
    QVERIFY(f.overview().look(3).silent);
    QVERIFY(!QFile::exists(f.data.dbPath())); // no file of a meter alone
}

// A meter chosen by its tile: the main window shows its readout and its own
// file's chart.
void tst_windowline::chosenMeter()
{
    LineWindow f;
    QVERIFY(waitFor([&] { return f.settled(); }, 10000));
    f.click(1);
    MainWindow* w = f.program->mainWindow();
    QVERIFY(w && w->isVisible());
    QVERIFY(!f.overviewWindow().isVisible());
    QCOMPARE(f.program->shownMeter(), 1);
    QCOMPARE(f.program->meter().sampleDbPath(), meterDb(f.data, 2));
    QVERIFY(w->windowTitle().contains(QStringLiteral("com1-2")));
    // The readout follows meter 2 (input register 8 is its address): its
    // measured value is the one shown.
    const MeterState& state = f.program->meter().state();
    QVERIFY(waitFor(
        [&] {
            return state.readings[7] == 2.0f &&
                   child<QLabel>(w, QStringLiteral("reading%1").arg(0))->text() ==
                       singleText(state.readings[0]);
        },
        5000));
    QVERIFY(state.readings[0] > 2300); // centred 100 × address above the others'
    QCOMPARE(&state, &f.program->station().meter(1).meter().state());
    // Its chart is drawn from its file: the live slot holds meter 2's record.
    QVERIFY(waitFor(
        [&] {
            const auto& nav = w->chartPanel().navigator();
            const int slot = nav.window().liveSlot;
            return slot > 0 && nav.buffers().values[size_t(slot)][7] == 2.0f;
        },
        5000));
    // The link field's details say what the wire carries.
    QCOMPARE(f.program->linkMonitor().state(), LinkState::Answering);
    // Another meter by the keys: back, End, Enter shows the silent one.
    pressKey(w, Qt::Key_Escape);
    QVERIFY(f.overviewWindow().isVisible());
    QVERIFY(!f.program->mainWindow());
    pressKey(&f.overview(), Qt::Key_End);
    pressKey(&f.overview(), Qt::Key_Return);
    QCOMPARE(f.program->shownMeter(), 3);
    QVERIFY(f.program->mainWindow()->isVisible());
    QVERIFY(
        waitFor([&] { return f.program->linkMonitor().state() == LinkState::NotAnswering; }, 5000));
}

void tst_windowline::editorWritesToTheChosenMeterAlone_data()
{
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("other");
    QTest::addColumn<QString>("value");
    QTest::newRow("meter 1") << 0 << 1 << QStringLiteral("2450");
    QTest::newRow("meter 2") << 1 << 0 << QStringLiteral("2460");
}

// The editor of a chosen meter writes its register; the other meter, read
// after a parameter round of its own, keeps its value.
void tst_windowline::editorWritesToTheChosenMeterAlone()
{
    QFETCH(int, chosen);
    QFETCH(int, other);
    QFETCH(QString, value);
    LineWindow f;
    QVERIFY(waitFor([&] { return f.settled(); }, 10000));
    const size_t slot = 4; // holding register 5, R1吸合 (the editor's field input4)
    const Meter& otherMeter = f.program->station().meter(other).meter();
    QVERIFY(waitFor([&] { return otherMeter.state().paramRegs[slot] != 0; }, 15000));
    const int32_t otherBefore = otherMeter.state().paramRegs[slot];
    QVERIFY(QString::number(otherBefore) != value);

    f.click(chosen);
    MainWindow& w = *f.program->mainWindow();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("editorButton")), Qt::LeftButton);
    ParameterEditor* e = f.program->editor();
    QVERIFY(e && e->isVisible());
    child<QTabBar>(e, QStringLiteral("tabStrip"))->setCurrentIndex(0);
    child<QLineEdit>(e, QStringLiteral("input4"))->setText(value);
    QTest::mouseClick(child<QPushButton>(e, QStringLiteral("writeButton4")), Qt::LeftButton);
    const Meter& chosenMeter = f.program->station().meter(chosen).meter();
    QVERIFY(waitFor([&] { return chosenMeter.state().paramRegs[slot] == value.toInt(); }, 15000));
    // A whole parameter round later the other meter still has its value.
    QTest::qWait(11000);
    QCOMPARE(otherMeter.state().paramRegs[slot], otherBefore);
    QCOMPARE(chosenMeter.state().paramRegs[slot], value.toInt());
    // Esc in the editor goes back to the meter's main window.
    pressKey(e, Qt::Key_Escape);
    QVERIFY(waitFor([&] { return w.isVisible(); }, 2000));
    QCOMPARE(f.exits, 0);
}

// Esc: from the editor back to the meter, from the meter back to the
// overview, from the overview the exit command; "退出" exits from a meter.
void tst_windowline::escapeFromEachScreen()
{
    LineWindow f;
    QVERIFY(waitFor([&] { return f.settled(); }, 10000));
    pressKey(&f.overview(), Qt::Key_Right);
    pressKey(&f.overview(), Qt::Key_Space);
    QCOMPARE(f.program->shownMeter(), 1);
    MainWindow* w = f.program->mainWindow();
    QTest::mouseClick(child<QPushButton>(w, QStringLiteral("editorButton")), Qt::LeftButton);
    QVERIFY(f.program->editor() && f.program->editor()->isVisible());
    pressKey(f.program->editor(), Qt::Key_Escape);
    QVERIFY(waitFor([&] { return w->isVisible(); }, 2000));
    QCOMPARE(f.program->mainWindow(), w);
    pressKey(w, Qt::Key_Escape);
    QVERIFY(f.overviewWindow().isVisible());
    QCOMPARE(f.exits, 0);
    pressKey(&f.overview(), Qt::Key_Escape);
    QVERIFY(waitFor([&] { return f.exits == 1; }, 5000));
    QVERIFY(!f.overviewWindow().isVisible());
}

// "退出" on a chosen meter's window is the exit command.
void tst_windowline::exitFromAChosenMeter()
{
    LineWindow g;
    QVERIFY(waitFor([&] { return g.settled(); }, 10000));
    g.click(0);
    QTest::mouseClick(child<QPushButton>(g.program->mainWindow(), QStringLiteral("exitButton")),
                      Qt::LeftButton);
    QVERIFY(waitFor([&] { return g.exits == 1; }, 5000));
}

// The exit from the overview while two meters' files are locked: it waits,
// says how many records of how many meters wait, asks after the grace time,
// and ends once they are stored.
void tst_windowline::exitWithRecordsWaiting()
{
    LineWindow f;
    QVERIFY(waitFor([&] { return f.settled(); }, 10000));
    for (int a = 1; a <= 3; ++a)
        QVERIFY(waitFor([&] { return records(meterDb(f.data, a)) > 0; }, 5000));
    SqlFile lock1(meterDb(f.data, 1)), lock2(meterDb(f.data, 2));
    QVERIFY(lock1.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    QVERIFY(lock2.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    const Station& station = f.program->station();
    QVERIFY(waitFor([&] { return station.metersWithUnstoredRecords() == 2; }, 10000));

    QString shown;
    QTimer watch;
    watch.setInterval(50);
    connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            watch.stop();
            shown = box->text();
            lock1.exec(QStringLiteral("ROLLBACK"));
            lock2.exec(QStringLiteral("ROLLBACK"));
        }
    });
    watch.start();
    pressKey(&f.overview(), Qt::Key_Escape);
    QCOMPARE(f.exits, 0);
    QVERIFY(f.overviewWindow()
                .findChild<QLabel*>(QStringLiteral("overviewNote"))
                ->text()
                .startsWith(QStringLiteral("正在保存 2 台仪表的 ")));
    QVERIFY(waitFor([&] { return f.exits == 1; }, 15000));
    QVERIFY2(shown.startsWith(QStringLiteral("还有 2 台仪表的 ")), qPrintable(shown));
    QCOMPARE(station.unstoredRecords(), 0);
}

// The window of one meter, as every start without a line: "1-3" typed in
// the address field and "打开" build the line of three meters; "1" and
// "打开" on a chosen meter go back to the one meter's files.
void tst_windowline::addressListOnThePortPanel()
{
    DataDir data;
    Simulator sim({QStringLiteral("--address"), QStringLiteral("1-3")});
    QVERIFY(sim.isReady());
    SystemClock clock;
    DesktopOptions o;
    o.endProcess = [] {};
    DesktopApp program(clock, std::move(o));
    program.handOver();
    QVERIFY(!program.severalMeters());
    QCOMPARE(program.meter().sampleDbPath(), data.dbPath());
    auto* address = child<QComboBox>(program.mainWindow(), QStringLiteral("addressList"));
    address->setEditText(QStringLiteral("1-3"));
    QTest::mouseClick(child<QPushButton>(program.mainWindow(), QStringLiteral("openButton")),
                      Qt::LeftButton);
    QVERIFY(waitFor([&] { return program.overviewWindow() && program.severalMeters(); }, 5000));
    QVERIFY(program.overviewWindow()->isVisible());
    QCOMPARE(program.station().meterCount(), 3);
    LineOverview& overview = program.overviewWindow()->overview();
    QVERIFY(waitFor(
        [&] {
            return overview.look(0).answered && overview.look(1).answered &&
                   overview.look(2).answered;
        },
        10000));
    for (int a = 1; a <= 3; ++a)
        QVERIFY(waitFor([&] { return records(meterDb(data, a)) > 0; }, 5000));

    // Back to one meter: its own file again, and the window of one meter.
    pressKey(&overview, Qt::Key_Return);
    auto* chosen = child<QComboBox>(program.mainWindow(), QStringLiteral("addressList"));
    QCOMPARE(chosen->currentText(), QStringLiteral("1-3"));
    chosen->setEditText(QStringLiteral("2"));
    QTest::mouseClick(child<QPushButton>(program.mainWindow(), QStringLiteral("openButton")),
                      Qt::LeftButton);
    QVERIFY(waitFor([&] { return !program.severalMeters() && program.mainWindow(); }, 5000));
    QVERIFY(!program.overviewWindow());
    QCOMPARE(program.meter().sampleDbPath(), data.dbPath());
    QVERIFY(waitFor([&] { return program.meter().state().readings[7] == 2.0f; }, 5000));
    program.station().closeLines();
    program.station().finishStoring();
}

void tst_windowline::lineFromTheCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("gateway"); // the meters behind a loopback gateway
    QTest::addColumn<QString>("ids");  // the meters' ids, %1 their address
    QTest::newRow("--port --address") << QStringList{"--port", "1", "--address", "1-3"}
                                      << QByteArray() << false << QStringLiteral("com1-%1");
    QTest::newRow("[line.NAME]") << QStringList{}
                                 << QByteArray("[line.cabinet]\nport=1\naddresses=1-3\n") << false
                                 << QStringLiteral("cabinet-%1");
    QTest::newRow("--tcp --address") << QStringList{"--tcp", "127.0.0.1:@", "--address", "1-3"}
                                     << QByteArray() << true << QStringLiteral("127.0.0.1-@-%1");
}

// The program itself, as the operator starts it: the line opens at start and
// each meter stores into its own file.
void tst_windowline::lineFromTheCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(bool, gateway);
    QFETCH(QString, ids);
    DataDir data;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<Gateway> tcp;
    if (gateway) {
        const int port = freeLoopbackPort();
        tcp = std::make_unique<Gateway>(port, QStringLiteral("1-3"));
        QVERIFY(tcp->isReady());
        args.replaceInStrings(QStringLiteral("@"), QString::number(port));
        ids.replace(u'@', QString::number(port));
    } else {
        sim = std::make_unique<Simulator>(
            QStringList{QStringLiteral("--address"), QStringLiteral("1-3")});
        QVERIFY(sim->isReady());
    }
    if (!config.isEmpty()) {
        QDir().mkpath(QFileInfo(data.settingsPath()).absolutePath());
        QFile f(data.settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config);
    }
    QProcess p;
    p.start(binDir() + QStringLiteral("/tr8420p"),
            args + QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(p.waitForStarted(5000));
    auto db = [&](int a) {
        return data.path() + QStringLiteral("/meters/") + ids.arg(a) +
               QStringLiteral("/Rdatabj.db");
    };
    const bool stored = waitFor(
        [&] { return records(db(1)) >= 2 && records(db(2)) >= 2 && records(db(3)) >= 2; }, 20000);
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(5000);
    QVERIFY2(stored, p.readAllStandardError().constData());
    for (int a = 1; a <= 3; ++a) {
        SampleReader r;
        QVERIFY(r.open(db(a)));
        QCOMPARE(int(r.readSlot(*r.readPosition())->values[7]), a);
    }
}

// The window over a line with the config file's [mqtt] section: every
// meter's records under its own topic, as mosquitto_sub receives them.
void tst_windowline::publishesEveryMeter()
{
    DataDir data;
    QTemporaryDir brokerDir;
    Broker broker(brokerDir.path());
    QVERIFY(broker.start());
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(broker.port()), QStringLiteral("-t"),
               QStringLiteral("plant/+/record"), QStringLiteral("-v")});
    QVERIFY(sub.waitForStarted(5000));
    Simulator sim({QStringLiteral("--address"), QStringLiteral("1-3")});
    QVERIFY(sim.isReady());
    QDir().mkpath(QFileInfo(data.settingsPath()).absolutePath());
    QFile config(data.settingsPath());
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nprefix=plant\nmeter_id=cab\n")
                     .arg(broker.port())
                     .toUtf8());
    config.close();
    QProcess p;
    p.start(binDir() + QStringLiteral("/tr8420p"),
            {QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--address"),
             QStringLiteral("1-3"), QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(p.waitForStarted(5000));
    QByteArray got;
    const auto topics = [&] {
        got += sub.readAllStandardOutput();
        int n = 0;
        for (int a = 1; a <= 3; ++a)
            n += got.contains(QStringLiteral("plant/cab-com1-%1/record ").arg(a).toUtf8());
        return n;
    };
    const bool all = waitFor([&] { return topics() == 3; }, 20000);
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(5000);
    sub.kill();
    sub.waitForFinished(2000);
    QVERIFY2(all, got.constData());
    // Nothing else is published under the prefix than these meters.
    for (const QByteArray& line : got.split('\n')) {
        if (line.isEmpty())
            continue;
        const int space = int(line.indexOf(' '));
        QVERIFY(space > 0);
        const QByteArray topic = line.left(space);
        QVERIFY2(topic.startsWith("plant/cab-com1-"), topic.constData());
    }
}

// The window over 20 meters behind a gateway whose exchanges take 2 ms:
// the logger's schedule, fitted to them, reads every meter every second
// (a 9600-baud budget would poll each every 1.5 s), and the lines' details
// say what was measured.
void tst_windowline::fastGatewayEverySecond()
{
    DataDir data;
    const int port = freeLoopbackPort();
    Gateway gateway(port, QStringLiteral("1-20"),
                    {QStringLiteral("--turnaround"), QStringLiteral("2")});
    QVERIFY(gateway.isReady());
    SystemClock clock;
    DesktopOptions o;
    LineSpec line;
    line.tcpHost = QStringLiteral("127.0.0.1");
    line.tcpPort = port;
    for (int a = 1; a <= 20; ++a)
        line.addresses.push_back(a);
    o.lines = {line};
    o.openAtStart = true;
    o.endProcess = [] {};
    DesktopApp program(clock, std::move(o));
    program.handOver();
    const auto closed = qScopeGuard([&] {
        program.station().closeLines();
        program.station().finishStoring();
    });
    const QLabel* lines = child<QLabel>(program.overviewWindow(), QStringLiteral("linesLabel"));
    QVERIFY2(lines->text().contains(QStringLiteral("Modbus TCP")), qPrintable(lines->text()));
    QVERIFY2(lines->toolTip().contains(QStringLiteral("Modbus TCP")), qPrintable(lines->toolTip()));
    QVERIFY(waitFor([&] { return program.station().line(0).budget().measured; }, 10000));
    QCOMPARE(program.station().line(0).line().poller()->schedule().periodMs, 1000);
    QVERIFY2(lines->toolTip().contains(QStringLiteral("实测每台每轮占线")),
             qPrintable(lines->toolTip()));
    // Every meter answered within the last two seconds.
    QVERIFY(waitFor(
        [&] {
            for (int i = 0; i < 20; ++i)
                if (!program.station().meter(i).meter().state().readingsAt ||
                    steadyMs() - program.station().meter(i).meter().state().readingsAt > 2000)
                    return false;
            return true;
        },
        5000));
}

QTEST_MAIN(tst_windowline)
#include "tst_windowline.moc"
