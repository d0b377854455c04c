// The settings kept between runs: the link as opened (and the address the
// meter was moved to), the zoom level and the Y full scale, remembered in the
// state file; the user's config file is read, never written, and wins.
#include <QtTest>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSlider>

#include "core/DataPaths.h"
#include "core/Numbers.h"
#include "core/ProgramSettings.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/main/MainWindow.h"

using namespace tr;
using namespace tr::test;

namespace {

// Ends the harness's program and starts a new one in the same data and
// configuration folders, from a fresh state.
void restart(Harness& h, std::shared_ptr<LinkLibrary> link)
{
    // The old program has to be gone before the new one is built on the same database and files; a
    // plain assignment below would build the new one first. Whatever a test took from h.main()
    // before the restart must be fetched again.
    h.program.reset();
    DesktopOptions o;
    o.station.aloneSampleDbPath = h.data.dbPath();
    o.station.link = std::move(link);
    // An end of the process asked for by the program is counted in the harness, so the test run
    // itself goes on.
    o.endProcess = [&h] { ++h.exits; };
    h.program = std::make_unique<DesktopApp>(h.clock, o);
    // The settings show in the window after this call. Files that a test writes before it, with a
    // harness built with false, count as present at the start.
    h.program->handOver();
}

// The folder is made first, as a fresh data folder may not have it yet, and an existing file is
// replaced whole. A failed check leaves this helper and marks the test failed, but does not stop
// the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// A file that is missing or cannot be opened reads as empty bytes, just like an empty file; the
// tests ask QFile::exists where the difference matters.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Selecting the old text first lets the keys replace it; without that, "3" would be added to the
// "1 " already shown. The keys go through the line edit as an operator's would, unlike a text set
// by code.
void typeInto(QComboBox* list, const QString& text)
{
    list->setFocus();
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
}

// Gives the index of the one checked button among name0 to name2, -1 when none is checked and -2
// when two are. With "baudOption" the buttons are 0 for 4800, 1 for 9600 and 2 for 19200 bit/s;
// with "parityOption" they are 0 for none, 1 for odd and 2 for even.
int checkedOption(MainWindow& w, const char* name)
{
    int checked = -1;
    for (int i = 0; i < 3; ++i)
        if (child<QRadioButton>(&w, QStringLiteral("%1%2").arg(QLatin1String(name)).arg(i))
                ->isChecked()) {
            if (checked >= 0)
                return -2; // two at once
            checked = i;
        }
    return checked;
}

// The start-up values: port 1, address 1, 9600 bit/s, no parity, level 1
// with the slider's first steps of 50, full scale 6000.
void verifyDefaults(MainWindow& w)
{
    // The lists show a number with a blank behind it, so the comparisons must include that blank.
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->currentText(), QStringLiteral("1 "));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("addressList"))->currentText(),
             QStringLiteral("1 "));
    QCOMPARE(checkedOption(w, "baudOption"), 1);
    QCOMPARE(checkedOption(w, "parityOption"), 0);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(1));
    // Level 1 is the lowest level, so there is nothing left to zoom in to.
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("zoomInButton"))->isEnabled());
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->singleStep(), 50);
    QCOMPARE(w.chartPanel().yFullScale(), int16_t(6000));
}

} // namespace

// Runs the program against a private pair of files and follows each setting from the window to the
// state file and back into the next start. A start merges the two files key by key: a usable value
// in the config file comes first, then the remembered one, then the built-in default. The link's
// values are remembered at an open or when the meter's address is followed, the chart's when zoom
// or scale change. Tests that need a file at the first start build the harness with false, write
// the file and then call handOver.
class tst_settings : public QObject {
    Q_OBJECT
private slots:
    void theFilesLieInTheConfigurationAndStateFolders();
    void roundTrip();
    void damagedFileGivesTheDefaults();
    void valuesOutOfRangeGiveTheirDefaults_data();
    void valuesOutOfRangeGiveTheirDefaults();
    void eachSettingFallsBackOnItsOwn();
    void theConfigFileIsNeverWritten();
    void theConfigFileWinsOverTheRemembered();
    void theFollowedAddressIsRemembered();
    void theFollowedAddressOutlivesTheConfigFilesOldOne_data();
    void theFollowedAddressOutlivesTheConfigFilesOldOne();
    void aDeviceInTheConfigFile();
};

// DataDir points XDG_CONFIG_HOME and XDG_STATE_HOME into its own folder, and the program's paths
// must follow those variables. The other tests rest on this: otherwise they would read and write
// the files of whoever runs them.
void tst_settings::theFilesLieInTheConfigurationAndStateFolders()
{
    DataDir data;
    QCOMPARE(configFilePath(), data.settingsPath());
    QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), data.configHome());
    QCOMPARE(stateFilePath(), data.statePath());
    QCOMPARE(qEnvironmentVariable("XDG_STATE_HOME"), data.stateHome());
}

void tst_settings::roundTrip()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    {
        MainWindow& w = h.main();
        verifyDefaults(w);
        QVERIFY(!QFile::exists(h.data.statePath())); // nothing is written at a start
        // Typed and clicked values stay in the window until the open click below, which is what
        // remembers the link's part.
        typeInto(child<QComboBox>(&w, QStringLiteral("portList")), QStringLiteral("3"));
        typeInto(child<QComboBox>(&w, QStringLiteral("addressList")), QStringLiteral("7"));
        QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("baudOption2")), Qt::LeftButton);
        QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("parityOption2")), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !link->named(QStringLiteral("openPort")).empty(); }, 5000));
        // Two steps out from level 1 give level 3, which still has a neighbour on both sides; the
        // restart below can then expect both zoom buttons enabled.
        QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")), Qt::LeftButton);
        // The scale's input field is brought up by a double click on a label of the Y axis; the
        // scale button then applies what was typed.
        QTest::mouseDClick(child<QLabel>(&w, QStringLiteral("yLabel2")), Qt::LeftButton);
        auto* input = child<QLineEdit>(&w, QStringLiteral("scaleInput"));
        QVERIFY(input->isVisible());
        input->setFocus();
        QTest::keyClicks(input, QStringLiteral("3000"));
        QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("scaleButton")), Qt::LeftButton);
        QCOMPARE(h.main().chartPanel().yFullScale(), int16_t(3000));
    }
    // Remembered in the state file, in the fixed form of the config file;
    // no config file is made.
    QVERIFY(!QFile::exists(h.data.settingsPath()));
    {
        // The values are stored as what they mean, not as the codes sent to the library: "19200"
        // for speed code 2 and "even" for parity code 2. The block ends the QSettings object
        // before the next program uses the file.
        QSettings s(h.data.statePath(), QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("link/port")).toString(), QStringLiteral("3"));
        QCOMPARE(s.value(QStringLiteral("link/address")).toString(), QStringLiteral("7"));
        QCOMPARE(s.value(QStringLiteral("link/baud")).toString(), QStringLiteral("19200"));
        QCOMPARE(s.value(QStringLiteral("link/parity")).toString(), QStringLiteral("even"));
        QCOMPARE(s.value(QStringLiteral("chart/zoom")).toString(), QStringLiteral("3"));
        QCOMPARE(s.value(QStringLiteral("chart/yscale")).toString(), QStringLiteral("3000"));
    }
    const QByteArray text = readFile(h.data.statePath());
    QVERIFY(text.contains("[link]") && text.contains("[chart]"));

    // A recorder of its own for the second run, so that the open of the first is not mistaken for
    // one made after the restart.
    auto link2 = std::make_shared<RecordingLink>();
    restart(h, link2);
    MainWindow& w = h.main();
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->currentText(), QStringLiteral("3 "));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("addressList"))->currentText(),
             QStringLiteral("7 "));
    QCOMPARE(checkedOption(w, "baudOption"), 2);
    QCOMPARE(checkedOption(w, "parityOption"), 2);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(3));
    QVERIFY(child<QPushButton>(&w, QStringLiteral("zoomInButton"))->isEnabled());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("zoomOutButton"))->isEnabled());
    // The slider's step belongs to the zoom level, so a restored level must bring its step along:
    // the expected value is the xScale of level 3, rounded as the program's helper does it.
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->singleStep(),
             *roundToInt32(double(zoomGeometry(3)->xScale)));
    QCOMPARE(h.main().chartPanel().yFullScale(), int16_t(3000));
    // The tick is called by hand, as the axis labels are compared right after it and should not
    // depend on when a timer fires.
    w.onRefreshTick();
    QCOMPARE(child<QLabel>(&w, QStringLiteral("yLabel5"))->text(), QStringLiteral("3000"));
    // "打开" opens what the lists and options show.
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return !link2->named(QStringLiteral("openPort")).empty(); }, 5000));
    // Port 3, speed code 2 for 19200 and parity code 2 for even. The address is not in this call,
    // so it is checked in the state.
    QCOMPARE(link2->named(QStringLiteral("openPort")).front().args,
             (std::vector<int32_t>{3, 2, 2}));
    QCOMPARE(h.state().link.address, 7);
}

void tst_settings::damagedFileGivesTheDefaults()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(20010719);
    QByteArray bytes(8192, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    writeFile(h.data.settingsPath(), bytes);
    h.program->handOver();
    MainWindow& w = h.main();
    QVERIFY(w.isVisible());
    verifyDefaults(w);
    // What the operator chooses is remembered beside it, and the next start
    // reads it; the damaged file stays as it was.
    QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("baudOption0")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")), Qt::LeftButton);
    // The open and the zoom step have both been remembered by now, so a write to the wrong file
    // would show here.
    QCOMPARE(readFile(h.data.settingsPath()), bytes);
    // With two paths the loader merges the files as a start does; the damaged one yields no
    // values, so those below come from the state file.
    const SavedSettings saved = ProgramSettings(h.data.settingsPath(), h.data.statePath()).load();
    QCOMPARE(saved.baud, std::optional<BaudCode>(BaudCode::Baud4800));
    // Values the operator did not touch are remembered too: the open stores port 1 along with the
    // chosen speed, and the zoom step stores the full scale of 6000 along with level 2.
    QCOMPARE(saved.port, std::optional<int32_t>(1));
    QCOMPARE(saved.zoom, std::optional<int16_t>(2));
    QCOMPARE(saved.yScale, std::optional<int16_t>(6000));
}

// The second and third rows step just outside the ranges: port 1 to 20, address 1 to 247, zoom 1
// to 4, full scale 1 to 12000; the speed must be one of the three offered. Text is taken whole or
// not at all, so "7x" is not 7 and "3e3" is not 3000, although the port field in the window reads
// "12abc" as 12. A list is not cut down to its first entry, and port or zoom under another section
// does not count.
void tst_settings::valuesOutOfRangeGiveTheirDefaults_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("past the ends") << QByteArray("[link]\nport=21\naddress=248\nbaud=38400\n"
                                                 "parity=mark\n[chart]\nzoom=5\nyscale=12001\n");
    QTest::newRow("below the ends") << QByteArray("[link]\nport=0\naddress=0\nbaud=0\n"
                                                  "parity=\n[chart]\nzoom=0\nyscale=0\n");
    QTest::newRow("not numbers") << QByteArray("[link]\nport=COM3\naddress=7x\nbaud=fast\n"
                                               "parity=2\n[chart]\nzoom=2.5\nyscale=3e3\n");
    QTest::newRow("lists and negatives")
        << QByteArray("[link]\nport=\"3,4\"\naddress=-7\nbaud=9600,19200\nparity=even,odd\n"
                      "[chart]\nzoom=-2\nyscale=-3000\n");
    QTest::newRow("other sections only") << QByteArray("[mqtt]\nport=3\n[General]\nzoom=3\n");
}

void tst_settings::valuesOutOfRangeGiveTheirDefaults()
{
    QFETCH(QByteArray, file);
    Harness h(std::make_shared<RecordingLink>(), false);
    writeFile(h.data.settingsPath(), file);
    // With one path the config file is read alone. An empty optional means "not given or not
    // usable"; the defaults are filled in later, which is why the window is checked separately
    // below.
    const SavedSettings saved = ProgramSettings(h.data.settingsPath()).load();
    QVERIFY(!saved.port && !saved.address && !saved.baud && !saved.parity && !saved.zoom &&
            !saved.yScale);
    h.program->handOver();
    verifyDefaults(h.main());
}

void tst_settings::eachSettingFallsBackOnItsOwn()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    // The ends of each range are kept; a bad value beside them falls back alone.
    writeFile(
        h.data.settingsPath(),
        "[link]\nport=20\naddress=bad\nbaud=4800\nparity=ODD\n[chart]\nzoom=4\nyscale=99999\n");
    // 20 and 4 are the upper ends and are accepted; "ODD" shows that the case of the letters does
    // not matter. "bad" and 99999 fall back to address 1 and full scale 6000 without taking their
    // neighbours along.
    h.program->handOver();
    MainWindow& w = h.main();
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->currentText(),
             QStringLiteral("20 "));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("addressList"))->currentText(),
             QStringLiteral("1 "));
    QCOMPARE(checkedOption(w, "baudOption"), 0);
    QCOMPARE(checkedOption(w, "parityOption"), 1);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(4));
    // Level 4 is the highest, so zooming out ends here.
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("zoomOutButton"))->isEnabled());
    QCOMPARE(h.main().chartPanel().yFullScale(), int16_t(6000));

    writeFile(h.data.settingsPath(), "[link]\naddress=247\n[chart]\nyscale=12000\nzoom=1\n");
    // A new loader reads the file as it is now, while the window keeps the values of its start.
    // The port of the earlier file is gone, so nothing is carried over between loads.
    const SavedSettings ends = ProgramSettings(h.data.settingsPath()).load();
    QCOMPARE(ends.address, std::optional<int32_t>(247));
    QCOMPARE(ends.yScale, std::optional<int16_t>(12000));
    QCOMPARE(ends.zoom, std::optional<int16_t>(1));
    QVERIFY(!ends.port);
}

// The user's file, comments, order and unknown keys included, is read and
// left byte for byte; what the run changes goes to the state file, whose
// other sections and keys stay too.
void tst_settings::theConfigFileIsNeverWritten()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    // The [mqtt] section has a port of its own, 1883, ahead of the one in [link]; the window must
    // show 5. The comments, the unknown timeout key and the uneven blanks are there to be lost if
    // anything rewrites the file.
    const QByteArray config = "# the meter in the switch cabinet\n"
                              "[mqtt]\nhost=broker.example\nport=1883\ntopic=tr8420p/main\n"
                              "\n; the line\n[link]\ntimeout=700\nport = 5\n";
    writeFile(h.data.settingsPath(), config);
    // The remembered port 2 loses to the config file's 5, while the remembered 4800 bit/s applies
    // because the config file names no speed.
    writeFile(h.data.statePath(), "[window]\nnote=kept\n[link]\nport=2\nbaud=4800\n");
    h.program->handOver();
    MainWindow& w = h.main();
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->currentText(), QStringLiteral("5 "));
    QCOMPARE(checkedOption(w, "baudOption"), 0); // remembered, the config file names none
    typeInto(child<QComboBox>(&w, QStringLiteral("addressList")), QStringLiteral("9"));
    QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("baudOption2")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    // The program ends before the files are read, so that anything it might write on its way out
    // is compared as well.
    h.program.reset();

    QCOMPARE(readFile(h.data.settingsPath()), config);
    QSettings s(h.data.statePath(), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("window/note")).toString(), QStringLiteral("kept"));
    // The port opened came from the config file and still replaces the remembered 2: what is
    // stored is the link as opened, wherever its values came from.
    QCOMPARE(s.value(QStringLiteral("link/port")).toString(), QStringLiteral("5"));
    QCOMPARE(s.value(QStringLiteral("link/address")).toString(), QStringLiteral("9"));
    QCOMPARE(s.value(QStringLiteral("link/baud")).toString(), QStringLiteral("19200"));
    // Parity and full scale were not touched in this run; their defaults are stored beside the
    // changed values.
    QCOMPARE(s.value(QStringLiteral("link/parity")).toString(), QStringLiteral("none"));
    QCOMPARE(s.value(QStringLiteral("chart/zoom")).toString(), QStringLiteral("2"));
    QCOMPARE(s.value(QStringLiteral("chart/yscale")).toString(), QStringLiteral("6000"));
}

void tst_settings::theConfigFileWinsOverTheRemembered()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    // Each key gets a different value in the two files where both name it, so the result tells
    // which file it came from: port 12, parity even and zoom 2 from the config file, speed 19200
    // and full scale 3000 from the state file. Address "x" is not usable and leaves the remembered
    // 7.
    writeFile(h.data.statePath(), "[link]\nport=3\naddress=7\nbaud=19200\nparity=odd\n"
                                  "[chart]\nzoom=3\nyscale=3000\n");
    // A value the config file cannot give leaves the remembered one.
    writeFile(h.data.settingsPath(), "[link]\nport=12\nparity=even\naddress=x\n[chart]\nzoom=2\n");
    h.program->handOver();
    MainWindow& w = h.main();
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->currentText(),
             QStringLiteral("12 "));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("addressList"))->currentText(),
             QStringLiteral("7 "));
    QCOMPARE(checkedOption(w, "baudOption"), 2);
    QCOMPARE(checkedOption(w, "parityOption"), 2);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(2));
    QCOMPARE(w.chartPanel().yFullScale(), int16_t(3000));
    // The headless logger reads the config file alone.
    const SavedSettings config = ProgramSettings(h.data.settingsPath()).load();
    QCOMPARE(config.port, std::optional<int32_t>(12));
    QVERIFY(!config.baud && !config.yScale);
    // rejected lists keys that are present with an unusable value; speed and full scale, which the
    // file does not name, are not in it.
    QCOMPARE(config.rejected, QStringList{QStringLiteral("link/address")});
}

void tst_settings::theFollowedAddressIsRemembered()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    typeInto(child<QComboBox>(&w, QStringLiteral("addressList")), QStringLiteral("4"));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    // The open click has already stored the address, with the program still running; no orderly
    // end is needed for it.
    QCOMPARE(ProgramSettings(h.data.settingsPath(), h.data.statePath()).load().address,
             std::optional<int32_t>(4));
    // The editor moved the meter to address 12: the next run opens it there.
    h.program->followMeterAddress(12);
    QCOMPARE(ProgramSettings(h.data.settingsPath(), h.data.statePath()).load().address,
             std::optional<int32_t>(12));
    // No config file exists here, so the remembered 12 meets no rival; the case with one is tested
    // next.
    restart(h, std::make_shared<RecordingLink>());
    QCOMPARE(child<QComboBox>(&h.main(), QStringLiteral("addressList"))->currentText(),
             QStringLiteral("12 "));
    QVERIFY(!QFile::exists(h.data.settingsPath()));
}

// A followed address outranks the config file only while the file still names the same port and
// the address the meter was moved away from. Moved from 2 by way of 3 to 4, the file's 2 is still
// the old address, and the note names 4 and 2. Address 9, or port 4, is new information in the
// file and wins. Opening at 7 ends the following, opening at 3 again does not. The note appears
// only where the address shown differs from the file's.
void tst_settings::theFollowedAddressOutlivesTheConfigFilesOldOne_data()
{
    QTest::addColumn<QByteArray>("config"); // the config file at the restart
    QTest::addColumn<QList<int>>("moves");  // the addresses the editor moved the meter to
    QTest::addColumn<int>("openedAfter");   // opened by the operator after the moves; 0: none
    QTest::addColumn<int>("shown");         // the address field at the restart
    QTest::addColumn<QString>("note");      // the status field beneath the link's
    const QByteArray named2 = "[link]\nport=1\naddress=2\n";
    QTest::newRow("moved from 2 to 3, the file still says 2")
        << named2 << QList<int>{3} << 0 << 3 << QStringLiteral("仪表已改为地址 3（配置文件为 2）");
    QTest::newRow("moved twice: from 2 by way of 3 to 4")
        << named2 << QList<int>{3, 4} << 0 << 4
        << QStringLiteral("仪表已改为地址 4（配置文件为 2）");
    QTest::newRow("opened at 3 again after the move")
        << named2 << QList<int>{3} << 3 << 3 << QStringLiteral("仪表已改为地址 3（配置文件为 2）");
    QTest::newRow("moved back to 2") << named2 << QList<int>{3, 2} << 0 << 2 << QString();
    QTest::newRow("the file now names 3")
        << QByteArray("[link]\nport=1\naddress=3\n") << QList<int>{3} << 0 << 3 << QString();
    QTest::newRow("the file names another address: it wins")
        << QByteArray("[link]\nport=1\naddress=9\n") << QList<int>{3} << 0 << 9 << QString();
    QTest::newRow("the operator opened another address since: the file wins")
        << named2 << QList<int>{3} << 7 << 2 << QString();
    QTest::newRow("the file names another port: it wins")
        << QByteArray("[link]\nport=4\naddress=2\n") << QList<int>{3} << 0 << 2 << QString();
}

// The config file names address 2; the editor moves the meter to 3 and the
// window follows. The next start opens 3, and says beneath the link's state
// that the file's address is old.
void tst_settings::theFollowedAddressOutlivesTheConfigFilesOldOne()
{
    QFETCH(QByteArray, config);
    QFETCH(QList<int>, moves);
    QFETCH(int, openedAfter);
    QFETCH(int, shown);
    QFETCH(QString, note);
    Harness h(std::make_shared<RecordingLink>(), false);
    // The first run starts from port 1 and address 2 in each row; the row's own config file is
    // written later, just before the restart.
    writeFile(h.data.settingsPath(), "[link]\nport=1\naddress=2\n");
    h.program->handOver();
    auto* addresses = child<QComboBox>(&h.main(), QStringLiteral("addressList"));
    QCOMPARE(addresses->currentText(), QStringLiteral("2 "));
    // The open comes before the moves because it makes port 1 and address 2 the link in use, the
    // one the meter is then moved away from.
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")), Qt::LeftButton);
    for (int to : moves)
        h.program->followMeterAddress(to);
    // The field still belongs to the first window here; the restart below ends that window, and
    // the pointer is not used after it.
    if (openedAfter) {
        typeInto(addresses, QString::number(openedAfter));
        QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")),
                          Qt::LeftButton);
    }
    // Written while the first program still runs, as if the file had been edited meanwhile; the
    // next start is what reads it.
    writeFile(h.data.settingsPath(), config);

    auto link = std::make_shared<RecordingLink>();
    restart(h, link);
    MainWindow& w = h.main();
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("addressList"))->currentText(),
             QString::number(shown) + u' ');
    auto* field = child<QLabel>(&w, QStringLiteral("storeStatus"));
    // isVisibleTo asks whether the field would show together with the window, so the result does
    // not depend on the window being on the screen.
    QCOMPARE(field->isVisibleTo(&w), !note.isEmpty());
    QCOMPARE(field->text(), note);
    // "打开" polls the address shown.
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    // The address is not in the open call, so the test waits for the first read, whose second
    // argument carries it.
    QVERIFY(
        waitFor([&] { return !link->named(QStringLiteral("readInputRegisters")).empty(); }, 10000));
    const auto reads = link->named(QStringLiteral("readInputRegisters"));
    QCOMPARE(reads.front().args.at(1), shown);
    QCOMPARE(h.state().link.address, shown);
    // The note stays while the meter is opened at its new address.
    QCOMPARE(field->text(), note);
}

// device= in [link] names the adapter by its path: it is the port shown and
// opened, ahead of port= and of the remembered port; a numbered port picked
// instead is opened as a serial port and remembered, the device is not.
void tst_settings::aDeviceInTheConfigFile()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link, false);
    // The device need not exist: the recorder only notes the call.
    const QString device = QStringLiteral("/dev/serial/by-id/usb-1a86_USB_Single_Serial-if00");
    const QByteArray config = "[link]\nport=5\ndevice = " + device.toUtf8() + "\nbaud=4800\n";
    writeFile(h.data.settingsPath(), config);
    writeFile(h.data.statePath(), "[link]\nport=2\n");
    h.program->handOver();
    MainWindow& w = h.main();
    auto* ports = child<QComboBox>(&w, QStringLiteral("portList"));
    // The field shows the last part of the path, while the list's entry begins with the full path,
    // so that the operator can tell adapters apart.
    QCOMPARE(ports->currentText(), QStringLiteral("usb-1a86_USB_Single_Serial-if00 "));
    QVERIFY(ports->itemText(0).startsWith(device));
    // One entry for the device and twenty for the ports 1 to 20.
    QCOMPARE(ports->count(), 21); // the device, then the numbered ports
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    // The recorder puts the device's path into the name of the call, so looking up that name
    // checks the path as well.
    const auto opened = link->named(QStringLiteral("openDevice ") + device);
    QCOMPARE(opened.size(), size_t(1));
    // 256 stands where a port number would and lies outside the 1 to 20 of the list, so a device
    // cannot be taken for a numbered port. The codes 0 and 0 are 4800 bit/s from the file and no
    // parity.
    QCOMPARE(opened.front().args, (std::vector<int32_t>{256, 0, 0}));
    QVERIFY(link->named(QStringLiteral("openPort")).empty());
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);

    // findData looks for the port number kept with the entry, so the device at the top of the list
    // does not shift the choice.
    ports->setCurrentIndex(ports->findData(3));
    QCOMPARE(ports->currentText(), QStringLiteral("3 "));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QCOMPARE(link->named(QStringLiteral("openPort")).size(), size_t(1));
    QCOMPARE(link->named(QStringLiteral("openPort")).front().args, (std::vector<int32_t>{3, 0, 0}));
    // Still the one openDevice from before: choosing port 3 has not opened the device again.
    QCOMPARE(link->named(QStringLiteral("openDevice ") + device).size(), size_t(1));
    h.program.reset();
    QCOMPARE(readFile(h.data.settingsPath()), config);
    // The remembered port has gone from 2 to 3, the port opened last, although the config file
    // names 5 and a device.
    QCOMPARE(ProgramSettings(QString(), h.data.statePath()).load().port, std::optional<int32_t>(3));

    // The next start shows the device again: the config file wins.
    restart(h, link);
    QCOMPARE(child<QComboBox>(&h.main(), QStringLiteral("portList"))->currentText(),
             QStringLiteral("usb-1a86_USB_Single_Serial-if00 "));
}

// The tests run one after another in one process, each with a harness or data folder of its own,
// so no settings pass from one to the next.
QTEST_MAIN(tst_settings)
#include "tst_settings.moc"
