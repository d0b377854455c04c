// The MQTT settings: defaults, the [mqtt] section of the configuration file,
// the command line over it, the checks of the values and the password file.
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <QCommandLineParser>
#include <QTemporaryDir>

#include <mosquitto.h>

#include "core/MeterIdentity.h"
#include "core/ProgramSettings.h"
#include "publish/MqttConnection.h"
#include "publish/MqttSettings.h"

using namespace tr;

// Checks how MQTT settings are built up and judged: defaults first, then the configuration file,
// then command line options, then the values derived for empty fields, and last the check for
// usable values. Most tests are tables that load or change a settings object and compare it, or
// the error text, with the row. Files are written into a temporary folder for each row, so no row
// sees another's. The password file reader and the wording of connection failures are tested
// beside them, without a broker.
Q_DECLARE_METATYPE(tr::MqttSettings::Backlog)

namespace {

QString hostName()
{
    // The buffer is zeroed and one byte is held back, so even a cut name ends in a terminator.
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return QString::fromLocal8Bit(buf);
}

// The meter at address on serial port, alone on its line.
MeterIdentity meterOnPort(int32_t port, int32_t address)
{
    LineSpec line;
    line.port = port;
    return MeterIdentity(line, address, MeterIdentity::Files::Alone);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    // The full path is returned because the error texts are compared with it. The file is closed
    // on return, so the text is on disk before a loader reads it.
    const QString path = dir.path() + u'/' + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
}

// The settings as one line per field, so a table row compares them whole.
QString describe(const MqttSettings& s)
{
    // Each arg call fills the lowest number left, so the calls must follow the numbering. The
    // strings from prefix to CA file go in with one call, so a percent sign in one of them is not
    // taken for a placeholder. Port is the raw field, where 0 means not set. Discovery and stored
    // values are not part of the text and have a test of their own.
    return QStringLiteral("enabled=%1 host=%2 port=%3 prefix=%4 meter=%5 client=%6 user=%7 "
                          "pwfile=%8 ca=%9 keepalive=%10 backlog=%11")
        .arg(s.enabled ? "true" : "false")
        .arg(s.host)
        .arg(s.port)
        .arg(s.prefix, s.meterId, s.clientId, s.username, s.passwordFile, s.caFile)
        .arg(s.keepalive)
        .arg(s.backlog == MqttSettings::Backlog::All ? "all" : "new");
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data only fills the table for the
// slot of the same name, which then runs once per row.
class tst_mqtt_settings : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void resolvedFillsWhatIsEmpty();
    void configFile_data();
    void configFile();
    void discoveryAndStoredValues_data();
    void discoveryAndStoredValues();
    void unknownKeysAreRefused_data();
    void unknownKeysAreRefused();
    void commandLine_data();
    void commandLine();
    void check_data();
    void check();
    void passwordFile_data();
    void passwordFile();
    void failureTexts_data();
    void failureTexts();
};

void tst_mqtt_settings::defaults()
{
    const MqttSettings s;
    QVERIFY(!s.enabled);
    QCOMPARE(s.prefix, QStringLiteral("tr8420p"));
    QCOMPARE(s.keepalive, 30);
    // The port depends on the CA file while none is set: 1883 without one, 8883 with one. A port
    // that is set wins in both cases, as 9999 shows below.
    QCOMPARE(s.effectivePort(), 1883);
    QCOMPARE(s.backlog, MqttSettings::Backlog::New);
    MqttSettings tls = s;
    tls.caFile = QStringLiteral("/etc/ca.crt");
    QCOMPARE(tls.effectivePort(), 8883);
    tls.port = 9999;
    QCOMPARE(tls.effectivePort(), 9999);
}

void tst_mqtt_settings::resolvedFillsWhatIsEmpty()
{
    MqttSettings s;
    s.host = QStringLiteral("broker.example");
    const MqttSettings r = resolvedMqttSettings(s, meterOnPort(3, 17));
    // The default id joins host name, serial port and address, so port 3 and address 17 end in
    // "-com3-17". The client id is then built from the finished meter id, which keeps the ids of
    // two meters apart.
    QCOMPARE(r.meterId, hostName() + QStringLiteral("-com3-17"));
    QCOMPARE(r.clientId, QStringLiteral("tr8420p-") + r.meterId);
    QCOMPARE(r.port, 1883);
    QCOMPARE(r.recordTopic(), QStringLiteral("tr8420p/") + r.meterId + QStringLiteral("/record"));
    QCOMPARE(r.statusTopic(), QStringLiteral("tr8420p/") + r.meterId + QStringLiteral("/status"));
    QCOMPARE(r.brokerText(), QStringLiteral("broker.example:1883"));

    // Fields that are already set must survive. The port in s is still unset, since resolving
    // returned a separate object, so the CA file now leads to 8883.
    s.meterId = QStringLiteral("line-4");
    s.clientId = QStringLiteral("mine");
    s.caFile = QStringLiteral("/etc/ca.crt");
    s.prefix = QStringLiteral("plant/hall2");
    const MqttSettings given = resolvedMqttSettings(s, meterOnPort(3, 17));
    QCOMPARE(given.meterId, QStringLiteral("line-4"));
    QCOMPARE(given.clientId, QStringLiteral("mine"));
    QCOMPARE(given.port, 8883);
    QCOMPARE(given.recordTopic(), QStringLiteral("plant/hall2/line-4/record"));
    // Resolving settings a second time, even for another meter, must not replace an id that is
    // already there.
    QCOMPARE(resolvedMqttSettings(given, meterOnPort(9, 9)).meterId, QStringLiteral("line-4"));
}

void tst_mqtt_settings::configFile_data()
{
    QTest::addColumn<QByteArray>("text"); // empty: no file at all
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("settings"); // as describe() writes them
    QTest::addColumn<QString>("error");    // text the error line holds

    // Refused values are expected to leave the defaults, so these rows share one text.
    const QString untouched = describe(MqttSettings{});
    // A missing file is no error: MQTT simply stays off with the default settings.
    QTest::newRow("no file") << QByteArray() << true << untouched << "";
    // Keys of other sections are not picked up: port=3 belongs to the link, and the MQTT port
    // stays unset.
    QTest::newRow("no [mqtt] section")
        << QByteArray("[link]\nport=3\naddress=1\n") << true << untouched << "";
    QTest::newRow("every key")
        << QByteArray("[link]\nport=3\n[mqtt]\nhost=broker.lan\nport=1884\nprefix=plant/a\n"
                      "meter_id=m7\nclient_id=c7\nusername=logger\n"
                      "password_file=/etc/tr8420p/pw\nca_file=/etc/ssl/ca.pem\nkeepalive=60\n"
                      "backlog=all\n")
        << true
        << "enabled=true host=broker.lan port=1884 prefix=plant/a meter=m7 client=c7 "
           "user=logger pwfile=/etc/tr8420p/pw ca=/etc/ssl/ca.pem keepalive=60 backlog=all"
        << "";
    // Naming a host is enough to enable publishing; port=0 in the expected text means that the
    // default is chosen later.
    QTest::newRow("host alone turns it on")
        << QByteArray("[mqtt]\nhost=10.0.0.1\n") << true
        << "enabled=true host=10.0.0.1 port=0 prefix=tr8420p meter= client= user= pwfile= ca= "
           "keepalive=30 backlog=new"
        << "";
    // An explicit enabled=false outweighs the host, so a broker can stay configured while
    // publishing is off.
    QTest::newRow("enabled=false keeps it off")
        << QByteArray("[mqtt]\nhost=broker\nenabled=false\n") << true
        << "enabled=false host=broker port=0 prefix=tr8420p meter= client= user= pwfile= ca= "
           "keepalive=30 backlog=new"
        << "";
    QTest::newRow("port not a number")
        << QByteArray("[mqtt]\nhost=broker\nport=eighty\n") << false
        << "enabled=true host=broker port=0 prefix=tr8420p meter= client= user= pwfile= ca= "
           "keepalive=30 backlog=new"
        << ":3: [mqtt] port=eighty: must be a port number (1..65535)";
    // Although 0 marks an unset port inside the settings, it is refused when written in the file.
    QTest::newRow("port 0") << QByteArray("[mqtt]\nport=0\n") << false << untouched
                            << ":2: [mqtt] port=0: must be a port number";
    // 65536 is the first number above the allowed range.
    QTest::newRow("port too large") << QByteArray("[mqtt]\nport=65536\n") << false << untouched
                                    << "port=65536: must be a port number";
    QTest::newRow("keepalive too short")
        << QByteArray("[mqtt]\nkeepalive=2\n") << false << untouched
        << ":2: [mqtt] keepalive=2: must be a keepalive in seconds (5..65535)";
    QTest::newRow("unknown backlog") << QByteArray("[mqtt]\nbacklog=some\n") << false << untouched
                                     << "backlog=some: must be a backlog (new or all)";
    QTest::newRow("enabled not a boolean") << QByteArray("[mqtt]\nenabled=maybe\n") << false
                                           << untouched << "enabled=maybe: must be true or false";
}

void tst_mqtt_settings::configFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QString, settings);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // An empty text writes no file, so the path names one that does not exist in the new folder.
    const QString path =
        text.isEmpty() ? dir.path() + QStringLiteral("/none.conf") : writeFile(dir, "t.conf", text);
    MqttSettings s;
    QString e;
    QCOMPARE(loadMqttSettings(path, s, &e), ok);
    // Settings are compared after a successful load; a refused file is judged by its error text,
    // which has to begin with the path.
    if (ok) {
        QCOMPARE(describe(s), settings);
        QVERIFY(e.isEmpty());
    } else {
        QVERIFY2(e.contains(error), qPrintable(e));
        QVERIFY2(e.startsWith(path), qPrintable(e)); // names the file
    }
}

// The two keys that a hand list of keys once left out, so that they did nothing.
void tst_mqtt_settings::discoveryAndStoredValues_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("homeAssistant");
    QTest::addColumn<bool>("storedValues");
    QTest::newRow("neither") << QByteArray("host=b\n") << false << false;
    QTest::newRow("both") << QByteArray("host=b\ndiscovery=homeassistant\nstored_values=true\n")
                          << true << true;
    // Values are matched without regard to case and "Yes" counts as true. The section has no host,
    // so both keys are also read on their own.
    QTest::newRow("any case") << QByteArray("discovery=HomeAssistant\nstored_values=Yes\n") << true
                              << true;
    // "none" is an accepted value that means off, not an unknown one.
    QTest::newRow("off by name") << QByteArray("discovery=none\nstored_values=false\n") << false
                                 << false;
}

void tst_mqtt_settings::discoveryAndStoredValues()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, homeAssistant);
    QFETCH(bool, storedValues);
    QTemporaryDir dir;
    MqttSettings s;
    QString e;
    QVERIFY2(loadMqttSettings(writeFile(dir, "t.conf", "[mqtt]\n" + section), s, &e),
             qPrintable(e));
    // The table holds a bool, so the enum is reduced to one before the comparison.
    QCOMPARE(s.discovery == MqttSettings::Discovery::HomeAssistant, homeAssistant);
    QCOMPARE(s.storedValues, storedValues);
}

// A key the table does not know is refused, naming the file, its line and the
// key, where it once turned publishing off without a word.
void tst_mqtt_settings::unknownKeysAreRefused_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("error");
    QTest::newRow("misspelt") << QByteArray("host=b\nprot=1884\n")
                              << ":3: [mqtt] prot: not a key of [mqtt]";
    // Keys, unlike the values in the table above, must match in case.
    QTest::newRow("in capitals") << QByteArray("Host=b\n") << ":2: [mqtt] Host: not a key";
    // The file uses the bare key host; the longer name is valid only as an option.
    QTest::newRow("a command line option's name")
        << QByteArray("mqtt-host=b\n") << ":2: [mqtt] mqtt-host: not a key";
    // Here the key is known and the value is not, so the message quotes both, whereas an unknown
    // key is named alone.
    QTest::newRow("bad value") << QByteArray("discovery=ha\n")
                               << ":2: [mqtt] discovery=ha: must be a discovery";
}

void tst_mqtt_settings::unknownKeysAreRefused()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "t.conf", "[mqtt]\n" + section);
    MqttSettings s;
    QString e;
    QVERIFY(!loadMqttSettings(path, s, &e));
    // Comparing the start of the message fixes path, line and key in their order; a text found
    // somewhere inside would not.
    QVERIFY2(e.startsWith(path + error), qPrintable(e));
}

void tst_mqtt_settings::commandLine_data()
{
    QTest::addColumn<QByteArray>("file"); // the [mqtt] section under the options
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("settings"); // empty: the options are refused
    QTest::addColumn<QString>("error");

    // With no option given, the file's values must come through unchanged and not be reset to
    // defaults.
    QTest::newRow("no options") << QByteArray("host=filehost\nport=1999\n") << QStringList{}
                                << "enabled=true host=filehost port=1999 prefix=tr8420p meter= "
                                   "client= user= pwfile= ca= keepalive=30 backlog=new"
                                << "";
    // Each field differs between file and options, so one left over from the file would show. The
    // file says enabled=false, and the options turn publishing on again.
    QTest::newRow("every option over the file")
        << QByteArray("host=filehost\nport=1999\nprefix=p\nmeter_id=m\nclient_id=c\n"
                      "username=u\npassword_file=/f\nca_file=/ca\nkeepalive=40\nenabled=false\n")
        << QStringList{"--mqtt-host",          "cli", "--mqtt-port",     "1884",
                       "--mqtt-prefix",        "q/r", "--mqtt-meter-id", "m2",
                       "--mqtt-client-id",     "c2",  "--mqtt-username", "u2",
                       "--mqtt-password-file", "/g",  "--mqtt-ca-file",  "/ca2",
                       "--mqtt-keepalive",     "50",  "--mqtt-backlog",  "all"}
        << "enabled=true host=cli port=1884 prefix=q/r meter=m2 client=c2 user=u2 pwfile=/g "
           "ca=/ca2 keepalive=50 backlog=all"
        << "";
    // Only the port changes, from 1999 to 2000; host and user still come from the file.
    QTest::newRow("one option, the rest from the file")
        << QByteArray("host=filehost\nport=1999\nusername=u\n")
        << QStringList{"--mqtt-port", "2000"}
        << "enabled=true host=filehost port=2000 prefix=tr8420p meter= client= user=u pwfile= "
           "ca= keepalive=30 backlog=new"
        << "";
    QTest::newRow("port not a number") << QByteArray() << QStringList{"--mqtt-port", "x"} << ""
                                       << "--mqtt-port x: must be a port number (1..65535)";
    // The parser takes the argument after the option as its value even with a leading dash, so -1
    // reaches the range check instead of being read as an option.
    QTest::newRow("negative port") << QByteArray() << QStringList{"--mqtt-port", "-1"} << ""
                                   << "--mqtt-port -1: must be a port number (1..65535)";
    QTest::newRow("keepalive 0") << QByteArray() << QStringList{"--mqtt-keepalive", "0"} << ""
                                 << "--mqtt-keepalive 0: must be a keepalive in seconds";
    QTest::newRow("backlog") << QByteArray() << QStringList{"--mqtt-backlog", "old"} << ""
                             << "--mqtt-backlog old: must be a backlog (new or all)";
    // An option given with an empty value is refused, which differs from an option not given at
    // all.
    QTest::newRow("empty host") << QByteArray() << QStringList{"--mqtt-host", ""} << ""
                                << "--mqtt-host: the host is empty";
}

void tst_mqtt_settings::commandLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(QString, settings);
    QFETCH(QString, error);
    QTemporaryDir dir;
    MqttSettings s;
    QString e;
    // The file is loaded first because options are applied over the same object; in the other
    // order the file would win.
    QVERIFY(loadMqttSettings(writeFile(dir, "t.conf", "[mqtt]\n" + file), s, &e));
    QCommandLineParser parser;
    addMqttOptions(parser);
    // parse reports problems through its result, where process would end the test program. The
    // first list entry stands for the program name and is not read as an option.
    QVERIFY2(parser.parse(QStringList{"tr8420p"} + args), qPrintable(parser.errorText()));
    const bool ok = applyMqttOptions(parser, s, &e);
    // An empty settings column stands for a refusal, so it also decides the result expected here.
    QCOMPARE(ok, !settings.isEmpty());
    if (ok)
        QCOMPARE(describe(s), settings);
    else
        QVERIFY2(e.contains(error), qPrintable(e));
}

void tst_mqtt_settings::check_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error"); // empty: usable
    // An empty field name matches no branch in check(), so this row tests the complete base
    // settings.
    QTest::newRow("usable") << ""
                            << ""
                            << "";
    QTest::newRow("no host") << "host"
                             << ""
                             << "no broker host is set";
    // # and + are wildcards in MQTT subscriptions and are not allowed in a topic that is published
    // to.
    QTest::newRow("prefix with #") << "prefix"
                                   << "a/#"
                                   << "topic prefix \"a/#\"";
    QTest::newRow("prefix with +") << "prefix"
                                   << "+"
                                   << "topic prefix \"+\"";
    QTest::newRow("empty prefix") << "prefix"
                                  << ""
                                  << "topic prefix \"\" is empty";
    // A slash is fine in a prefix, as "plant/hall2" shows above, but the meter id has to stay a
    // single topic level.
    QTest::newRow("meter id with /") << "meterId"
                                     << "a/b"
                                     << "meter id \"a/b\"";
    // The base settings hold a password file, so clearing the user name alone creates the
    // conflict.
    QTest::newRow("password without user") << "username"
                                           << ""
                                           << "a password file needs a user";
    // 4 lies just below the lowest allowed keepalive of 5 seconds.
    QTest::newRow("keepalive") << "keepalive"
                               << "4"
                               << "keepalive 4 is not 5..65535 seconds";
}

void tst_mqtt_settings::check()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, error);
    MqttSettings s;
    s.host = QStringLiteral("broker");
    s.username = QStringLiteral("u");
    s.passwordFile = QStringLiteral("/pw");
    // Resolving comes before the row's change; done afterwards, it would fill an emptied field
    // again and could hide the error under test.
    s = resolvedMqttSettings(s, meterOnPort(1, 1));
    // Each field name used in the table needs a branch here; without one the row would check the
    // unchanged settings.
    if (field == "host")
        s.host = value;
    else if (field == "prefix")
        s.prefix = value;
    else if (field == "meterId")
        s.meterId = value;
    else if (field == "username")
        s.username = value;
    else if (field == "keepalive")
        s.keepalive = value.toInt();
    const QString got = checkMqttSettings(s);
    // An empty expectation needs its own branch, because every string contains the empty one and
    // the check below would pass on any text.
    if (error.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(error), qPrintable(got));
}

void tst_mqtt_settings::passwordFile_data()
{
    QTest::addColumn<QByteArray>("content");  // "-": no such file
    QTest::addColumn<QByteArray>("password"); // empty: refused
    QTest::addColumn<QString>("error");
    // Only the line end is cut off; spaces and colons belong to the password.
    QTest::newRow("one line") << QByteArray("pa ss:word\n") << QByteArray("pa ss:word") << "";
    QTest::newRow("no line end") << QByteArray("pw") << QByteArray("pw") << "";
    // The carriage return goes with the line end, and anything after the first line is ignored.
    QTest::newRow("CRLF and more lines")
        << QByteArray("first\r\nsecond\n") << QByteArray("first") << "";
    // The reader must not go on to the next line. The text there also lets the test make sure that
    // an error does not quote the file's content.
    QTest::newRow("empty first line")
        << QByteArray("\nhidden-secret\n") << QByteArray() << "its first line is empty";
    // An empty file exists and can be read, so it gets the message for an empty first line, unlike
    // the missing file below.
    QTest::newRow("empty file") << QByteArray("") << QByteArray() << "its first line is empty";
    QTest::newRow("no such file") << QByteArray("-") << QByteArray() << "password file";
}

void tst_mqtt_settings::passwordFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, password);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // A dash leaves the file unwritten, while empty content still creates an empty file.
    const QString path =
        content == "-" ? dir.path() + QStringLiteral("/missing") : writeFile(dir, "pw", content);
    QString e;
    const auto got = readPasswordFile(path, &e);
    if (password.isEmpty()) {
        QVERIFY(!got);
        QVERIFY2(e.contains(error), qPrintable(e));
        // The message has to name the file, so that the user knows which one to mend.
        QVERIFY2(e.contains(path), qPrintable(e));
        QVERIFY(!e.contains(QStringLiteral("hidden-secret")));
    } else {
        // The result is tested before it is read, since an empty one must not be dereferenced.
        QVERIFY(got);
        QCOMPARE(*got, password);
    }
}

// What a failed connection says: the system's error when there is one,
// never strerror(0)'s "Success".
void tst_mqtt_settings::failureTexts_data()
{
    QTest::addColumn<int>("rc");
    QTest::addColumn<int>("savedErrno");
    QTest::addColumn<QString>("text");
    // MOSQ_ERR_ERRNO means that the reason is in errno. The expected text comes from strerror
    // itself, so the row holds whatever wording the system uses.
    QTest::newRow("refused") << int(MOSQ_ERR_ERRNO) << ECONNREFUSED
                             << QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
    QTest::newRow("unreachable") << int(MOSQ_ERR_ERRNO) << ENETUNREACH
                                 << QString::fromLocal8Bit(std::strerror(ENETUNREACH));
    // With errno at 0 there is no system error to quote, so a sentence of its own is expected.
    QTest::newRow("no error number")
        << int(MOSQ_ERR_ERRNO) << 0
        << QStringLiteral("the connection was not made and the system gave no error (no answer "
                          "from the broker's address?)");
    // A failed name lookup has its own code, and the library's text for it is used.
    QTest::newRow("lookup") << int(MOSQ_ERR_EAI) << 0
                            << QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_EAI));
    // For codes other than MOSQ_ERR_ERRNO a leftover errno must not show: EPIPE is passed in, yet
    // the library's text is expected.
    QTest::newRow("lost") << int(MOSQ_ERR_CONN_LOST) << EPIPE
                          << QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_CONN_LOST));
}

void tst_mqtt_settings::failureTexts()
{
    QFETCH(int, rc);
    QFETCH(int, savedErrno);
    QFETCH(QString, text);
    QCOMPARE(MqttConnection::failureText(rc, savedErrno), text);
    // The result was just found equal to text, so this check covers it too and guards the table
    // against a row that expects "Success".
    QVERIFY(!text.contains(QLatin1String("Success")));
}

QTEST_GUILESS_MAIN(tst_mqtt_settings)
#include "tst_mqtt_settings.moc"
