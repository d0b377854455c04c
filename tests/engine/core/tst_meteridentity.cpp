// A meter's identity: its id, its files and its MQTT names for each kind of
// line, alone or one of several, with and without the [mqtt] ids given.
#include <QtTest>

#include <unistd.h>

#include "core/DataPaths.h"
#include "core/MeterIdentity.h"
#include "core/ProgramSettings.h"

using namespace tr;

// Checks how a MeterIdentity turns a line, a meter address and the choice between Alone and
// OfSeveral into an id, file paths and MQTT names. Each slot ending in _data fills a table, and
// QtTest runs the slot of the same name once per row, fetching the columns by name. The data
// folder is redirected before the first row runs, so the expected and the actual paths both
// resolve under it. LineSpec and Files travel through those tables as QVariants, which is why they
// are declared as metatypes.
Q_DECLARE_METATYPE(tr::MeterIdentity::Files)
Q_DECLARE_METATYPE(tr::LineSpec)

namespace {

QString hostName()
{
    // Zero-filled and passed one byte short, so the last byte stays zero and even a name cut to
    // fit is terminated.
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return QString::fromLocal8Bit(buf);
}

// A line as the command line or a [line.NAME] section gives it.
LineSpec lineOf(const QString& name, int32_t port, const QString& device, const QString& host,
                int32_t tcpPort = 502)
{
    // The rows set just one of port, device and host, leaving port at 0 for the other two kinds.
    // The TCP port is filled in for serial lines too, where the expected names show no trace of
    // it.
    LineSpec l;
    l.name = name;
    l.port = port;
    l.device = device;
    l.tcpHost = host;
    l.tcpPort = tcpPort;
    return l;
}

} // namespace

class tst_meteridentity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void namesOfAMeter_data();
    void namesOfAMeter();
    void configuredMqttIds_data();
    void configuredMqttIds();
    void idsTheExporterTakes_data();
    void idsTheExporterTakes();
    void cleaner_data();
    void cleaner();

private:
    // Lives as long as the test object, so the folder outlasts every row and is removed with it.
    QTemporaryDir m_data;
};

void tst_meteridentity::initTestCase()
{
    // QtTest calls this slot once before the others, so no path is asked for while the variable
    // still points at the user's own data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
}

void tst_meteridentity::namesOfAMeter_data()
{
    QTest::addColumn<LineSpec>("line");
    QTest::addColumn<int>("address");
    QTest::addColumn<MeterIdentity::Files>("files");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("topicLevel"); // after "<hostname>-"
    const auto alone = MeterIdentity::Files::Alone;
    const auto several = MeterIdentity::Files::OfSeveral;
    // The files and topics a meter alone on a numbered port always had.
    QTest::newRow("port, alone") << lineOf({}, 3, {}, {}) << 17 << alone << "com3-17"
                                 << "com3-17";
    // For a meter alone the line's name changes the id but not the topic, which stays with the
    // port.
    QTest::newRow("named line on a port, alone")
        << lineOf("plant", 3, {}, {}) << 17 << alone << "plant-17"
        << "com3-17";
    // Alone on a gateway or a device: named after it, not after the
    // library's bound port (which every such logger has alike).
    QTest::newRow("gateway, alone")
        << lineOf({}, 0, {}, "10.0.0.7", 1502) << 1 << alone << "10.0.0.7-1502-1"
        << "10.0.0.7-1502-1";
    // Only the last component of the device path counts: "dev-", then usb-FTDI_FT232R-if00, then
    // address 4.
    QTest::newRow("device, alone") << lineOf({}, 0, "/dev/serial/by-id/usb-FTDI_FT232R-if00", {})
                                   << 4 << alone << "dev-usb-FTDI_FT232R-if00-4"
                                   << "dev-usb-FTDI_FT232R-if00-4";
    QTest::newRow("named gateway, alone")
        << lineOf("hall", 0, {}, "gw.local") << 2 << alone << "hall-2"
        << "gw.local-502-2";
    // Several meters: each under its id.
    QTest::newRow("port, several") << lineOf({}, 1, {}, {}) << 5 << several << "com1-5"
                                   << "com1-5";
    // Unlike the named line alone, here the name reaches the topic as well: both are plant-5.
    QTest::newRow("named line, several") << lineOf("plant", 1, {}, {}) << 5 << several << "plant-5"
                                         << "plant-5";
    QTest::newRow("gateway, several")
        << lineOf({}, 0, {}, "127.0.0.1", 5020) << 2 << several << "127.0.0.1-5020-2"
        << "127.0.0.1-5020-2";
    // The folder with its odd characters is dropped, leaving .tty:0. Its colon becomes an
    // underscore, while the dot may stay because "dev-" stands before it.
    QTest::newRow("device with odd characters, several")
        << lineOf({}, 0, "/dev/odd name+#/.tty:0", {}) << 9 << several << "dev-.tty_0-9"
        << "dev-.tty_0-9";
    // Here the dot would come first in the id, so it is replaced. ofId() refuses an id with a
    // leading dot.
    QTest::newRow("host beginning with a dot, several")
        << lineOf({}, 0, {}, ".hidden") << 9 << several << "_hidden-502-9"
        << "_hidden-502-9";
}

void tst_meteridentity::namesOfAMeter()
{
    QFETCH(LineSpec, line);
    QFETCH(int, address);
    QFETCH(MeterIdentity::Files, files);
    QFETCH(QString, id);
    QFETCH(QString, topicLevel);
    const MeterIdentity m(line, address, files);
    QCOMPARE(m.id(), id);
    QCOMPARE(m.address(), address);
    // Alone, the files sit directly in the data folder whatever the id is; otherwise the id names
    // a subfolder of its own.
    if (files == MeterIdentity::Files::Alone) {
        QCOMPARE(m.sampleDbPath(), defaultSampleDbPath());
        QCOMPARE(m.folder(), dataDir());
    } else {
        QCOMPARE(m.folder(), dataDir() + QStringLiteral("/meters/") + id);
        QCOMPARE(m.sampleDbPath(), m.folder() + QStringLiteral("/Rdatabj.db"));
    }
    // The host name is cleaned before it is joined on, since it may hold characters that a topic
    // level must not.
    const QString level = MeterIdentity::cleaned(hostName()) + u'-' + topicLevel;
    QCOMPARE(m.mqttMeterId(), level);
    QCOMPARE(m.mqttClientId(), QStringLiteral("tr8420p-") + level);
}

void tst_meteridentity::configuredMqttIds_data()
{
    QTest::addColumn<MeterIdentity::Files>("files");
    QTest::addColumn<QString>("meterId");  // [mqtt] meter_id
    QTest::addColumn<QString>("clientId"); // [mqtt] client_id
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("client");
    const auto alone = MeterIdentity::Files::Alone;
    const auto several = MeterIdentity::Files::OfSeveral;
    QTest::newRow("alone, meter id") << alone << "line-4"
                                     << ""
                                     << "line-4"
                                     << "tr8420p-line-4";
    // Alone, both configured ids are used as given, with no port or address added.
    QTest::newRow("alone, both") << alone << "line-4"
                                 << "mine"
                                 << "line-4"
                                 << "mine";
    QTest::newRow("several, meter id") << several << "hall"
                                       << ""
                                       << "hall-com2-8"
                                       << "tr8420p-hall-com2-8";
    // With several meters both ids get the suffix com2-8. Otherwise meters sharing one
    // configuration would share a client id, and an MQTT broker drops the older connection when a
    // second one arrives with the same id.
    QTest::newRow("several, both") << several << "hall"
                                   << "mine"
                                   << "hall-com2-8"
                                   << "mine-com2-8";
    // The configured text is cleaned first: a/b+c# becomes a_b_c_, then the suffix follows.
    QTest::newRow("several, meter id with topic characters") << several << "a/b+c#"
                                                             << ""
                                                             << "a_b_c_-com2-8"
                                                             << "tr8420p-a_b_c_-com2-8";
}

void tst_meteridentity::configuredMqttIds()
{
    QFETCH(MeterIdentity::Files, files);
    QFETCH(QString, meterId);
    QFETCH(QString, clientId);
    QFETCH(QString, level);
    QFETCH(QString, client);
    const MeterIdentity m(lineOf({}, 2, {}, {}), 8, files);
    QCOMPARE(m.mqttMeterId(meterId), level);
    // The meter id is passed as well because an empty client id is built from it: "hall" gives
    // tr8420p-hall-com2-8.
    QCOMPARE(m.mqttClientId(clientId, meterId), client);
}

void tst_meteridentity::idsTheExporterTakes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("port") << "com1-2" << true;
    QTest::newRow("gateway") << "127.0.0.1-502-2" << true;
    QTest::newRow("named") << "plant_A-7" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading dot") << ".com1-2" << false;
    QTest::newRow("parent") << ".." << false;
    // A separator would let the id reach outside its own folder under meters.
    QTest::newRow("a path") << "com1-2/../x" << false;
    QTest::newRow("blank") << "com1 2" << false;
}

void tst_meteridentity::idsTheExporterTakes()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    // The identity is built from the text alone, without a line or an address, and is empty for a
    // refused text.
    const std::optional<MeterIdentity> m = MeterIdentity::ofId(text);
    QCOMPARE(m.has_value(), taken);
    if (taken) {
        QCOMPARE(m->id(), text);
        QCOMPARE(m->sampleDbPath(),
                 dataDir() + QStringLiteral("/meters/") + text + QStringLiteral("/Rdatabj.db"));
        // The same file as the logger's meter of that id.
        LineSpec l = lineOf({}, 1, {}, {});
        // Port 1 and address 2 give com1-2, so the comparison below takes effect for the "port"
        // row only.
        const MeterIdentity logged(l, 2, MeterIdentity::Files::OfSeveral);
        if (text == logged.id())
            QCOMPARE(m->sampleDbPath(), logged.sampleDbPath());
    }
}

void tst_meteridentity::cleaner_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("host name") << "box-7.plant.example"
                               << "box-7.plant.example";
    QTest::newRow("topic wildcards and separators") << "a/b+c#d"
                                                    << "a_b_c_d";
    // Each character is replaced by itself: blank, tab and control character give three
    // underscores.
    QTest::newRow("blanks and controls") << QStringLiteral("a b\tc\x01") << "a_b_c_";
    QTest::newRow("beyond ASCII") << QStringLiteral("Halle\u00e43") << "Halle_3";
    QTest::newRow("underscore stays") << "a_b"
                                      << "a_b";
}

void tst_meteridentity::cleaner()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(MeterIdentity::cleaned(text), cleaned);
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_meteridentity)
#include "tst_meteridentity.moc"
