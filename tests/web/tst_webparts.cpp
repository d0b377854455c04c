// The web front end's parts on their own: the metrics' text for odd names,
// checked by promtool; the listen address; the dashboard's language.
#include <QtTest>

#include <cmath>

#include <QProcess>

#include "web/Dashboard.h"
#include "web/Metrics.h"
#include "web/WebSettings.h"

using namespace tr;

// Checks the web front end's free functions one at a time: text escaping and number formatting, a
// full metrics page, parsing of the listen setting, and the choice of page language. Qt Test calls
// the slot ending in _data first, then runs its partner once per row, where QFETCH reads the
// columns by name. The promtool case has no table and needs that program on the search path. The
// cases share no state, so they can run alone or in any order.
class tst_webparts : public QObject {
    Q_OBJECT
private slots:
    void labelValuesEscaped_data();
    void labelValuesEscaped();
    void sampleValues_data();
    void sampleValues();
    void oddNamesPassPromtool();
    void listenAddress_data();
    void listenAddress();
    void language_data();
    void language();
};

void tst_webparts::labelValuesEscaped_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");
    // The three escapes of the text format; everything else as it is.
    QTest::newRow("plain") << QByteArray("com1-1") << QByteArray("com1-1");
    // C++ escaping doubles up here: the input is the three characters a"b and the expected output
    // the four characters a\"b.
    QTest::newRow("quote") << QByteArray("a\"b") << QByteArray("a\\\"b");
    QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
    QTest::newRow("line feed") << QByteArray("a\nb") << QByteArray("a\\nb");
    QTest::newRow("UTF-8") << QByteArray("线路一") << QByteArray("线路一");
}

void tst_webparts::labelValuesEscaped()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    // The function appends, so starting empty makes the comparison cover all it wrote. The
    // expected texts have no surrounding quotes, so those are not its job.
    std::string out;
    appendLabelValue(out, text.toStdString());
    QCOMPARE(QByteArray::fromStdString(out), written);
}

void tst_webparts::sampleValues_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("whole") << 5002.0 << QByteArray("5002");
    QTest::newRow("a tenth") << 220.5 << QByteArray("220.5");
    // 0.1 has no exact binary form; printing 17 significant digits would give 0.10000000000000001.
    QTest::newRow("shortest") << 0.1 << QByteArray("0.1");
    // Comparing text also avoids the rule that NaN never equals itself.
    QTest::newRow("NaN") << std::nan("") << QByteArray("NaN");
    QTest::newRow("+Inf") << double(INFINITY) << QByteArray("+Inf");
    QTest::newRow("-Inf") << -double(INFINITY) << QByteArray("-Inf");
}

void tst_webparts::sampleValues()
{
    QFETCH(double, value);
    QFETCH(QByteArray, written);
    std::string out;
    appendSampleValue(out, value);
    QCOMPARE(QByteArray::fromStdString(out), written);
}

void tst_webparts::oddNamesPassPromtool()
{
    std::vector<MeterFigures> meters(3);
    const char* lines[] = {"line \"A\"", "back\\slash", "两行\n之间"};
    for (int i = 0; i < 3; ++i) {
        meters[size_t(i)].id = "m-" + std::to_string(i);
        meters[size_t(i)].line = lines[i];
        meters[size_t(i)].address = i + 1;
        // The value is still set to 220.5 for this meter, so the NaN expected below shows that
        // haveReadings decides, not the number.
        meters[size_t(i)].haveReadings = i != 1; // one never read: NaN
        meters[size_t(i)].value = 220.5;
        meters[size_t(i)].linkState = i;
    }
    std::vector<LineFigures> lineFigures = {
        {lines[0], 10, 9, 1, 0, 0}, {lines[1], 0, 0, 0, 0, 0}, {lines[2], 5, 5, 0, 0, 0}};
    std::string text;
    writeMetrics(text, meters, lineFigures, readProcessFigures());
    QProcess lint;
    lint.start(QStringLiteral("promtool"), {"check", "metrics"});
    QVERIFY(lint.waitForStarted(10000));
    lint.write(text.data(), qint64(text.size()));
    // promtool reads standard input to its end; with the channel left open it would keep waiting
    // and the next check would time out.
    lint.closeWriteChannel();
    QVERIFY(lint.waitForFinished(30000));
    const QByteArray said = lint.readAllStandardOutput() + lint.readAllStandardError();
    // Silence is required besides exit code 0, and whatever was printed becomes the failure
    // message.
    QVERIFY2(lint.exitCode() == 0 && said.isEmpty(), said);
    QVERIFY(text.find("line=\"two\\n") == std::string::npos);
    QVERIFY(text.find("line=\"两行\\n之间\"") != std::string::npos);
    // The second meter has i = 1, hence m-1 and address 2. An empty unit is still written as a
    // label.
    QVERIFY(text.find("tr8420p_meter_value{meter=\"m-1\",line=\"back\\\\slash\",address=\"2\","
                      "unit=\"\"} NaN\n") != std::string::npos);
    // The leading line feed pins the match to a sample line, not a # comment. Unix time in seconds
    // begins with 1 from 2001 until 2033.
    QVERIFY(text.find("\nprocess_start_time_seconds 1") != std::string::npos);
}

void tst_webparts::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("port alone: loopback") << "8080" << true << "127.0.0.1" << 8080;
    QTest::newRow("localhost") << "localhost:8080" << true << "127.0.0.1" << 8080;
    QTest::newRow("every address") << "0.0.0.0:80" << true << "0.0.0.0" << 80;
    QTest::newRow("IPv6 loopback") << "[::1]:9000" << true << "::1" << 9000;
    QTest::newRow("blanks") << " 127.0.0.2:1 " << true << "127.0.0.2" << 1;
    // Binding to port 0 lets the system pick a free port, so it must parse as valid.
    QTest::newRow("system's choice") << "0" << true << "127.0.0.1" << 0;
    // One above 65535, the largest 16-bit port.
    QTest::newRow("port too big") << "65536" << false << "" << 0;
    QTest::newRow("a name to look up") << "example.com:80" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1:" << false << "" << 0;
    // Without brackets this also reads as a complete IPv6 address, so the port would be ambiguous.
    QTest::newRow("IPv6 without brackets") << "::1:80" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void tst_webparts::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<WebListen> l = parseWebListen(text);
    // A mismatch returns from the test here, so the optional is read below only when it holds a
    // value.
    QCOMPARE(l.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(l->host, QHostAddress(host));
    QCOMPARE(int(l->port), port);
}

void tst_webparts::language_data()
{
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("English") << QByteArray("en-US,en;q=0.9") << false;
    QTest::newRow("Chinese") << QByteArray("zh-CN,zh;q=0.9,en;q=0.8") << true;
    QTest::newRow("Taiwan") << QByteArray("zh-TW") << true;
    QTest::newRow("English preferred by q") << QByteArray("zh;q=0.5,en;q=0.8") << false;
    // German is passed over although it ranks first; English wins with 0.7.
    QTest::newRow("German, then English") << QByteArray("de-DE,de;q=0.9,en;q=0.7") << false;
    QTest::newRow("neither: the program's own") << QByteArray("fr") << true;
    QTest::newRow("none sent") << QByteArray() << true;
    // A q of 0 means not acceptable, so English wins even at 0.1 and the Chinese fallback is not
    // used.
    QTest::newRow("Chinese refused") << QByteArray("zh;q=0,en;q=0.1") << false;
}

void tst_webparts::language()
{
    QFETCH(QByteArray, accept);
    QFETCH(bool, chinese);
    QCOMPARE(dashboardInChinese(accept), chinese);
    QVERIFY(dashboardPage(chinese).contains(chinese ? "lang=\"zh-CN\"" : "lang=\"en\""));
}

// Runs without a display; QProcess needs only the core application object this macro creates.
QTEST_GUILESS_MAIN(tst_webparts)
#include "tst_webparts.moc"
