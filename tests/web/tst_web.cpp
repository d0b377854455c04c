// The logger's web front end, run as a plant runs it: the real logger on
// three simulated meters, read by clients nobody here wrote: curl for the
// API, promtool for the metrics, headless Chromium for the dashboard.
#include <QtTest>

#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include "samplefile/Schema.h"
#include "support/TestSupport.h"
#include "web/Chromium.h"

using namespace tr::test;

namespace {

struct Reply {
    int status = 0;
    QByteArray body;
};

// One request by curl; HEAD by --head, the others by -X.
Reply curl(const QString& url, const QString& method = QStringLiteral("GET"))
{
    QTemporaryFile body;
    body.open();
    QProcess p;
    QStringList args = {"-s", "-o", body.fileName(), "-w", "%{http_code}", "--max-time", "60"};
    if (method == QLatin1String("HEAD"))
        args << "--head";
    else
        args << "-X" << method;
    p.start(QStringLiteral("curl"), args << url);
    p.waitForFinished(70000);
    Reply r;
    r.status = p.readAllStandardOutput().toInt();
    r.body = body.readAll();
    return r;
}

// A program's output and exit code.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};
Run run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    p.waitForStarted(10000);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// The record time of two seconds ago, as the export writes a time.
QString twoSecondsAgo()
{
    return QDateTime::currentDateTime().addSecs(-2).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

const char ValuesOnPage[] = "JSON.stringify([...document.querySelectorAll('td[data-field=value]')]"
                            ".map(e => [e.getAttribute('data-meter'), e.textContent]))";

} // namespace

class tst_web : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void metersListed();
    void metricsPassPromtool();
    void recordsAreTheExport_data();
    void recordsAreTheExport();
    void connectionGoesOnAfterRecords();
    void refusals_data();
    void refusals();
    void badOptionSaysWhatTheExportSays();
    void hostileClientsCostTheOthersNothing();
    void slowReaderHoldsUpOnlyItself();
    void connectionsAreBounded();
    void dashboardIsLive_data();
    void dashboardIsLive();
    void dashboardShowsTextAsText();
    void listenValueChecked();

private:
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    std::unique_ptr<DataDir> m_data;
    std::unique_ptr<Simulator> m_sim;
    QProcess m_logger;
    int m_port = 0;
};

void tst_web::initTestCase()
{
    m_data = std::make_unique<DataDir>();
    m_sim = std::make_unique<Simulator>(QStringList{"--address", "1,2,3"});
    QVERIFY(m_sim->isReady());
    // A full ring in the first meter's file, ending a minute ago; the logger
    // goes on from it.
    const QString ring = m_data->path() + QStringLiteral("/meters/com1-1/Rdatabj.db");
    QDir().mkpath(QFileInfo(ring).absolutePath());
    const double now = double(QDateTime::currentDateTime().toSecsSinceEpoch() +
                              QDateTime::currentDateTime().offsetFromUtc()) /
                           86400.0 +
                       25569.0;
    fillRing(
        ring, tr::RingSlots, 5000,
        [&](int s) { return now - ((5000 - s + tr::RingSlots) % tr::RingSlots + 60) / 86400.0; },
        [](int s, int k) { return k == 0 ? 2200.0f + float(s % 97) : float(k); });
    // The listen address from the config file's [http] section.
    m_port = freeLoopbackPort();
    QDir().mkpath(QFileInfo(m_data->settingsPath()).absolutePath());
    QFile config(m_data->settingsPath());
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[http]\nlisten=127.0.0.1:%1\n").arg(m_port).toUtf8());
    config.close();
    m_logger.setProcessChannelMode(QProcess::ForwardedChannels);
    // In a sanitizer build the logger keeps what it frees in AddressSanitizer's
    // quarantine (256 MB by default), which its resident memory would show as
    // held: a small quarantine keeps the memory figures of the slow reader
    // about what the logger holds. A build without the sanitizer ignores it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("quarantine_size_mb=1"));
    m_logger.setProcessEnvironment(env);
    // Ended with the test, also when the test itself is cut short.
    m_logger.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                   {"--port", "1", "--address", "1-3", "--language", "en"});
    QVERIFY(m_logger.waitForStarted(5000));
    // Every meter answering, with a few records stored.
    QVERIFY(waitFor(
        [&] {
            const QJsonArray meters =
                QJsonDocument::fromJson(curl(url("/api/meters")).body).array();
            if (meters.size() != 3)
                return false;
            for (const QJsonValue& m : meters)
                if (m["link"].toString() != QLatin1String("answering") ||
                    m["records_stored"].toInt() < 6)
                    return false;
            return true;
        },
        60000));
}

void tst_web::cleanupTestCase()
{
    if (m_logger.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_logger.processId()), SIGTERM);
        m_logger.waitForFinished(15000);
    }
    m_sim.reset();
    m_data.reset();
}

void tst_web::metersListed()
{
    const QJsonArray meters = QJsonDocument::fromJson(curl(url("/api/meters")).body).array();
    QCOMPARE(meters.size(), 3);
    for (int a = 1; a <= 3; ++a) {
        const QJsonObject m = meters[a - 1].toObject();
        QCOMPARE(m["id"].toString(), QStringLiteral("com1-%1").arg(a));
        QCOMPARE(m["line"].toString(), QStringLiteral("com1"));
        QCOMPARE(m["address"].toInt(), a);
        QCOMPARE(m["unit"].toString(), QStringLiteral("V"));
        QVERIFY(m["value"].isDouble());
        // The simulator centres each meter 100 x address higher, at one decimal.
        QCOMPARE(m["decimals"].toInt(), 1);
        const QJsonObject record = m["record"].toObject();
        QCOMPARE(record["link"].toString(), QStringLiteral("ok"));
        QVERIFY(record["measured_value"].isDouble());
        // The frequency in hertz beside its register's hundredths, as the
        // export gives it.
        QCOMPARE(record["frequency_hz"].toDouble(), record["frequency"].toDouble() / 100);
        QVERIFY(m["record_age_s"].toDouble() >= 0 && m["record_age_s"].toDouble() < 30);
    }
}

void tst_web::metricsPassPromtool()
{
    const Reply metrics = curl(url("/metrics"));
    QCOMPARE(metrics.status, 200);
    const Run lint = run(QStringLiteral("promtool"), {"check", "metrics"}, metrics.body);
    QVERIFY2(lint.code == 0, lint.out + lint.err);
    QVERIFY2(lint.out.isEmpty() && lint.err.isEmpty(), lint.out + lint.err); // not a complaint
    for (int a = 1; a <= 3; ++a) {
        const QByteArray labels = QStringLiteral("{meter=\"com1-%1\",line=\"com1\",address=\"%1\","
                                                 "unit=\"V\"")
                                      .arg(a)
                                      .toUtf8();
        for (const QByteArray name :
             {"tr8420p_meter_value", "tr8420p_meter_frequency", "tr8420p_meter_retransmission",
              "tr8420p_meter_records_stored_total", "tr8420p_meter_records_waiting",
              "tr8420p_meter_fresh_record_age_seconds"})
            QVERIFY2(metrics.body.contains(name + labels + "} "), name + labels);
        QVERIFY(metrics.body.contains("tr8420p_meter_link_state" + labels +
                                      ",state=\"answering\"} 1\n"));
        // Every state the link knows has its series, the one of a bad port
        // or address among them.
        for (const char* state : {"closed", "waiting", "not_answering", "bad_answers",
                                  "device_gone", "no_library", "not_sent"})
            QVERIFY2(metrics.body.contains("tr8420p_meter_link_state" + labels + ",state=\"" +
                                           state + "\"} 0\n"),
                     state);
        QVERIFY(metrics.body.contains("tr8420p_meter_relay_closed" + labels + ",relay=\"2\"} "));
    }
    QVERIFY(metrics.body.contains("tr8420p_line_exchanges_total{line=\"com1\"} "));
    QVERIFY(metrics.body.contains("tr8420p_line_timeouts_total{line=\"com1\"} 0\n"));
    QVERIFY(metrics.body.contains("\nprocess_cpu_seconds_total "));
    QVERIFY(metrics.body.contains("\nprocess_resident_memory_bytes "));
}

void tst_web::recordsAreTheExport_data()
{
    QTest::addColumn<QString>("query");       // the API's options
    QTest::addColumn<QStringList>("options"); // the export's, the same
    // Seventeen hours back: inside the full ring of com1-1, clear of the
    // oldest records, which the logger replaces as it goes.
    const QDateTime from = QDateTime::currentDateTime().addSecs(-17 * 3600);
    const QString f = from.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QTest::newRow("csv") << "from=" + f << QStringList{"--from", f};
    QTest::newRow("jsonl") << "format=jsonl&from=" + f
                           << QStringList{"--format", "jsonl", "--from", f};
    QTest::newRow("all columns, stored values, local time")
        << "all-columns&stored-values=1&local-time=true&from=" + f
        << QStringList{"--all-columns", "--stored-values", "--local-time", "--from", f};
    const QString minutes = from.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QTest::newRow("from in minutes, with a space")
        << "format=jsonl&from=" + QString(minutes).replace(u' ', QStringLiteral("%20"))
        << QStringList{"--format", "jsonl", "--from", minutes};
    const QString utc = from.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
    QTest::newRow("from in UTC") << "from=" + utc << QStringList{"--from", utc};
}

void tst_web::recordsAreTheExport()
{
    QFETCH(QString, query);
    QFETCH(QStringList, options);
    // Both end at the same second, so that the record being taken now is in
    // neither.
    const QString to = twoSecondsAgo();
    for (const QString& id : {QStringLiteral("com1-1"), QStringLiteral("com1-3")}) {
        const Reply api =
            curl(url(QStringLiteral("/api/meters/%1/records?%2&to=%3").arg(id, query, to)));
        QCOMPARE(api.status, 200);
        const Run exported = run(binDir() + QStringLiteral("/tr8420p-export"),
                                 QStringList{"--meter", id, "--to", to} + options);
        QCOMPARE(exported.code, 0);
        QVERIFY(exported.out.count('\n') >= 2);
        QCOMPARE(api.body, exported.out);
    }
}

void tst_web::connectionGoesOnAfterRecords()
{
    // One connection, kept alive: the records, then two more answers, each
    // whole and nothing of the records' end among them.
    QProcess p;
    p.start(QStringLiteral("curl"),
            {"-s", "-S", "--max-time", "60",
             url("/api/meters/com1-1/records?to=" + twoSecondsAgo()), url("/api/meters"),
             url("/api/meters"), "-w", "\n%{http_code} %{num_connects}\n"});
    QVERIFY(p.waitForFinished(70000));
    QCOMPARE(p.exitCode(), 0);
    const QList<QByteArray> parts = p.readAllStandardOutput().split('\n');
    QVERIFY(parts.contains("200 1"));  // the first, on a connection of its own
    QCOMPARE(parts.count("200 0"), 2); // the others on the same connection
    QVERIFY(parts.size() >= 6);
    QVERIFY(QJsonDocument::fromJson(parts[parts.size() - 3]).isArray()); // the last, whole
}

void tst_web::refusals_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("unknown meter")
        << "GET"
        << "/api/meters/com1-9/records" << 404 << QByteArray("no meter 'com1-9'");
    QTest::newRow("a path for an id")
        << "GET"
        << "/api/meters/..%2F..%2Fcom1-1/records" << 404 << QByteArray("no meter '../../com1-1'");
    QTest::newRow("an id through its folder")
        << "GET"
        << "/api/meters/com1-1%2F..%2Fcom1-2/records" << 404 << QByteArray("no meter");
    QTest::newRow("nothing there") << "GET"
                                   << "/etc/passwd" << 404 << QByteArray("nothing at");
    QTest::newRow("bad time") << "GET"
                              << "/api/meters/com1-1/records?from=yesterday" << 400
                              << QByteArray("from: 'yesterday' is not a time like");
    QTest::newRow("bad format") << "GET"
                                << "/api/meters/com1-1/records?format=xml" << 400
                                << QByteArray("format: 'xml' is neither csv nor jsonl");
    QTest::newRow("range backwards") << "GET"
                                     << "/api/meters/com1-1/records?from=2026-12-22&to=2026-12-21"
                                     << 400 << QByteArray("2026-12-21");
    QTest::newRow("unknown option")
        << "GET"
        << "/api/meters/com1-1/records?colour=red" << 400 << QByteArray("unknown option 'colour'");
    QTest::newRow("bad switch") << "GET"
                                << "/api/meters/com1-1/records?local-time=maybe" << 400
                                << QByteArray("local-time: 'maybe' is neither 1 nor 0");
    QTest::newRow("bad span") << "GET"
                              << "/api/meters/com1-1/trend?span=week" << 400
                              << QByteArray("span: 'week'");
    QTest::newRow("POST") << "POST"
                          << "/api/meters" << 405 << QByteArray("only GET and HEAD");
    QTest::newRow("PUT") << "PUT"
                         << "/metrics" << 405 << QByteArray("only GET and HEAD");
    QTest::newRow("DELETE") << "DELETE"
                            << "/api/meters/com1-1/records" << 405
                            << QByteArray("only GET and HEAD");
    QTest::newRow("HEAD") << "HEAD"
                          << "/metrics" << 200 << QByteArray();
}

void tst_web::refusals()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    const Reply r = curl(url(path), method);
    QCOMPARE(r.status, status);
    if (method == QLatin1String("HEAD")) // curl writes the headers where the body would go
        QVERIFY2(r.body.contains("Content-Length: ") && !r.body.contains("tr8420p_meter_value"),
                 r.body);
    else
        QVERIFY2(r.body.contains(says), r.body);
}

void tst_web::badOptionSaysWhatTheExportSays()
{
    const Reply api = curl(url("/api/meters/com1-1/records?to=2026-13-01"));
    const Run exported = run(binDir() + QStringLiteral("/tr8420p-export"),
                             {"--meter", "com1-1", "--to", "2026-13-01"});
    QCOMPARE(api.status, 400);
    QCOMPARE(exported.code, 2);
    QCOMPARE("tr8420p-export: --" + api.body, exported.err);
}

void tst_web::hostileClientsCostTheOthersNothing()
{
    // A megabyte of header, and a request that stops halfway and stays open.
    QTcpSocket big, half;
    big.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    half.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    QVERIFY(big.waitForConnected(5000) && half.waitForConnected(5000));
    half.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
    big.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + QByteArray(1 << 20, 'a'));
    // Another client is served in the meantime.
    QElapsedTimer served;
    served.start();
    const Reply other = curl(url("/metrics"));
    QCOMPARE(other.status, 200);
    QVERIFY(other.body.contains("tr8420p_meter_value"));
    QVERIFY2(served.elapsed() < 5000, QByteArray::number(served.elapsed())); // not behind them
    // The header is refused, the half request ends in a timeout.
    QVERIFY(waitFor(
        [&] { return big.bytesAvailable() > 0 || big.state() != QTcpSocket::ConnectedState; },
        30000));
    QVERIFY(big.readAll().startsWith("HTTP/1.1 431 "));
    QVERIFY(waitFor([&] { return half.bytesAvailable() > 0; }, 60000));
    QVERIFY(half.readAll().startsWith("HTTP/1.1 408 "));
    QVERIFY(waitFor([&] { return half.state() == QTcpSocket::UnconnectedState; }, 30000));
}

void tst_web::slowReaderHoldsUpOnlyItself()
{
    const auto resident = [&] {
        const QByteArray m = curl(url("/metrics")).body;
        const qsizetype at = m.indexOf("\nprocess_resident_memory_bytes ") + 31;
        return m.mid(at, m.indexOf('\n', at) - at).toDouble();
    };
    const double before = resident();
    // The whole ring with every column, some 30 MB, asked for and not read.
    QTcpSocket slow;
    slow.setReadBufferSize(4096);
    slow.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    QVERIFY(slow.waitForConnected(5000));
    slow.write("GET /api/meters/com1-1/records?format=jsonl&all-columns HTTP/1.1\r\n"
               "Host: 127.0.0.1\r\n\r\n");
    QTest::qWait(3000);
    // The others are served, and the logger does not hold the ring.
    QElapsedTimer served;
    served.start();
    const Reply other = curl(url("/api/meters"));
    QCOMPARE(other.status, 200);
    QVERIFY2(served.elapsed() < 5000, QByteArray::number(served.elapsed()));
    const double after = resident();
    QVERIFY2(after - before < 12e6, QByteArray::number(after - before));
    // Read at last, it comes whole.
    slow.setReadBufferSize(0);
    QByteArray got;
    QVERIFY(waitFor(
        [&] {
            got += slow.readAll();
            return got.endsWith("\r\n0\r\n\r\n");
        },
        120000));
    QVERIFY2(got.size() > 25'000'000, QByteArray::number(got.size()));
    QVERIFY(got.startsWith("HTTP/1.1 200 OK\r\n"));
}

void tst_web::connectionsAreBounded()
{
    // Idle connections up to the bound; the next is turned away, and once
    // they are gone a client is served again.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(idle.back()->waitForConnected(5000));
    }
    QVERIFY(waitFor([&] { return curl(url("/metrics")).status == 503; }, 20000));
    idle.clear();
    QVERIFY(waitFor([&] { return curl(url("/metrics")).status == 200; }, 20000));
}

void tst_web::dashboardIsLive_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("linkText");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<QString>("title");
    QTest::newRow("English") << "en-US,en;q=0.9"
                             << "Link OK"
                             << "dashboard-en.png"
                             << "TR8420P logger";
    QTest::newRow("Chinese") << "zh-CN,zh;q=0.9,en;q=0.8"
                             << "通讯正常"
                             << "dashboard-zh.png"
                             << "TR8420P 记录器";
}

void tst_web::dashboardIsLive()
{
    QFETCH(QString, language);
    QFETCH(QString, linkText);
    QFETCH(QString, screenshot);
    QFETCH(QString, title);
    Chromium browser(language);
    QVERIFY(browser.isReady());
    QVERIFY(browser.open(url("/")));
    // Each meter's value is shown, with its unit.
    QJsonArray first;
    QVERIFY(waitFor(
        [&] {
            first =
                QJsonDocument::fromJson(browser.evaluate(ValuesOnPage).toString().toUtf8()).array();
            return first.size() == 3 && first[2].toArray()[1].toString().endsWith(" V");
        },
        30000));
    for (int a = 1; a <= 3; ++a)
        QCOMPARE(first[a - 1].toArray()[0].toString(), QStringLiteral("com1-%1").arg(a));
    QCOMPARE(
        browser.evaluate("document.querySelector('td[data-field=link]').textContent").toString(),
        linkText);
    // A mark on the page that a reload would lose.
    browser.evaluate("window.loadedOnce = 'yes'");
    // The simulated values drift: one of them changes on the page.
    QVERIFY(waitFor(
        [&] {
            const QJsonArray now =
                QJsonDocument::fromJson(browser.evaluate(ValuesOnPage).toString().toUtf8()).array();
            return now.size() == 3 && now != first;
        },
        60000));
    QCOMPARE(browser.evaluate("window.loadedOnce").toString(), QStringLiteral("yes"));
    // The chosen meter's trend over its whole ring, 65500 records.
    browser.evaluate("document.querySelector('tr[data-meter=\"com1-1\"]').click();"
                     "document.querySelector('button[data-span=ring]').click()");
    QVERIFY(waitFor(
        [&] {
            return browser
                .evaluate("!document.getElementById('detail').hidden && "
                          "document.getElementById('detail-note').textContent === ''")
                .toBool();
        },
        30000));
    const QString out = qEnvironmentVariable("TR8420P_SCREENSHOT_DIR");
    if (!out.isEmpty())
        QVERIFY(browser.screenshot(out + u'/' + screenshot, 1280, 760));
}

void tst_web::dashboardShowsTextAsText()
{
    // A meter whose every text is markup is drawn as those characters.
    Chromium browser;
    QVERIFY(browser.isReady());
    QVERIFY(browser.open(url("/")));
    QVERIFY(
        waitFor([&] { return browser.evaluate("typeof show === 'function'").toBool(); }, 30000));
    const QString markup = QStringLiteral("<img src=x onerror=window.hit=1>");
    browser.evaluate(QStringLiteral("show([{id: '%1', line: '%1', address: 9, unit: '%1', "
                                    "decimals: 0, value: 1, link: '%1', storing: false, "
                                    "store_problem: '%1', records_waiting: 0}])")
                         .arg(markup));
    QCOMPARE(browser.evaluate("document.querySelectorAll('img').length").toInt(-1), 0);
    QCOMPARE(browser
                 .evaluate(QStringLiteral("document.querySelector('td[data-field=line][data-meter="
                                          "\"%1\"]').textContent")
                               .arg(markup))
                 .toString(),
             markup);
    QVERIFY(browser.evaluate("window.hit === undefined").toBool());
}

void tst_web::listenValueChecked()
{
    // A value that is not [HOST:]PORT is a usage error, on the command line
    // and in the config file; --http wins over the file.
    const QString logger = binDir() + QStringLiteral("/tr8420p-logger");
    Run r = run(logger, {"--port", "1", "--address", "1", "--http", "localhost:http"});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("--http: 'localhost:http' is not [HOST:]PORT"), r.err);
    r = run(logger, {"--port", "1", "--address", "1", "--http", "example.com:8080"});
    QCOMPARE(r.code, 2);
    const QString bad = m_data->configHome() + QStringLiteral("/bad.conf");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[http]\nlisten=127.0.0.1:99999\n");
    f.close();
    r = run(logger, {"--config", bad, "--port", "1", "--address", "1"});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("[http] listen=127.0.0.1:99999: must be [HOST:]PORT"), r.err);
    // With --http the file's value is not used: the run gets as far as the
    // data folder, which the logger under test holds.
    r = run(logger, {"--config", bad, "--port", "1", "--address", "1", "--http", "0"});
    QCOMPARE(r.code, 1);
    // The window takes no --http.
    r = run(binDir() + QStringLiteral("/tr8420p"), {"--http", "8080"});
    QCOMPARE(r.code, 2);
}

QTEST_GUILESS_MAIN(tst_web)
#include "tst_web.moc"
