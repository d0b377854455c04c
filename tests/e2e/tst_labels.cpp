// The labels of the records as every reader gives them: the headless logger
// against the simulated meter through a start, an outage and a stop, with a
// real broker. A subscriber, the exporter (JSON lines) and the chart over the
// same file agree on every record's label and values, at the outage's edges
// too, and no record of a meter that has not answered is published as a
// fresh measurement.
#include <QtTest>

#include <csignal>
#include <map>
#include <optional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "chart/ChartNavigator.h"
#include "engine/publish/MqttTestSupport.h"
#include "samplefile/LinkPeriods.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// The records a subscriber received, once each (QoS 1 may repeat one), by time.
std::map<QString, QJsonObject> byTime(const std::vector<QJsonObject>& records)
{
    std::map<QString, QJsonObject> out;
    for (const QJsonObject& r : records)
        out.emplace(r.value(QStringLiteral("time")).toString(), r);
    return out;
}

// The labels of the records received, in arrival order, one per record.
QStringList labels(const Subscriber& sub)
{
    QStringList out;
    QString last;
    for (const QJsonObject& r : sub.records()) {
        const QString t = r.value(QStringLiteral("time")).toString();
        if (t == last)
            continue;
        last = t;
        out << r.value(QStringLiteral("link")).toString();
    }
    return out;
}

// Whether the labels hold an outage of kind, and (with comesBack) fresh
// records after it.
bool seen(const QStringList& l, const QString& kind, bool comesBack)
{
    const qsizetype at = l.lastIndexOf(kind);
    if (at < 0)
        return false;
    return !comesBack || l.mid(at).count(QStringLiteral("ok")) >= 2;
}

} // namespace

class tst_labels : public QObject {
    Q_OBJECT
private slots:
    void sameLabelsEverywhere_data();
    void sameLabelsEverywhere();
};

void tst_labels::sameLabelsEverywhere_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("pullMeter"); // the simulator ends for 5 s, then starts again
    QTest::addColumn<QString>("kind");   // the outage the run must show
    QTest::addColumn<bool>("comesBack"); // fresh records follow it

    QTest::newRow("meter gone for 5 s") << QStringList{} << true << "no_device" << true;
    QTest::newRow("meter silent now and then")
        << QStringList{"--fault", "silent", "--every", "25"} << false << "timeout" << true;
    QTest::newRow("measurement refused from the start")
        << QStringList{"--exception-input", "4"} << false << "bad_answer" << false;
}

void tst_labels::sameLabelsEverywhere()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, pullMeter);
    QFETCH(QString, kind);
    QFETCH(bool, comesBack);

    DataDir data;
    QTemporaryDir brokerDir;
    Broker broker(brokerDir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tr8420p/meter/record", "labels-test");
    QVERIFY(sub.waitSubscribed(5000));
    std::optional<Simulator> sim(std::in_place, simArgs);
    QVERIFY(sim->isReady());

    QProcess logger;
    logger.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                 {"--port", "1", "--address", "1", "--mqtt-host", "127.0.0.1", "--mqtt-port",
                  QString::number(broker.port()), "--mqtt-meter-id", "meter"});
    QVERIFY(logger.waitForStarted());
    if (pullMeter) {
        QVERIFY(waitFor([&] { return labels(sub).count(QStringLiteral("ok")) >= 3; }, 15000));
        sim->stop();
        QTest::qWait(5000);
        sim.emplace(simArgs);
        QVERIFY(sim->isReady());
    }
    QVERIFY2(waitFor([&] { return seen(labels(sub), kind, comesBack); }, 40000),
             qPrintable(labels(sub).join(' ')));
    if (!comesBack)
        QVERIFY(waitFor([&] { return labels(sub).size() >= 6; }, 15000));
    ::kill(pid_t(logger.processId()), SIGTERM);
    QVERIFY(logger.waitForFinished(15000));
    QCOMPARE(logger.exitCode(), 0);

    SqlFile file(data.dbPath());
    QVERIFY(file.isOpen());
    const int stored = file.value(QStringLiteral("SELECT count(*) FROM pv_data")).toInt();
    QVERIFY(waitFor([&] { return int(byTime(sub.records()).size()) >= stored; }, 10000));

    QProcess exporter;
    exporter.start(binDir() + QStringLiteral("/tr8420p-export"), {"--format", "jsonl"});
    QVERIFY(exporter.waitForFinished(15000));
    QCOMPARE(exporter.exitCode(), 0);
    std::vector<QJsonObject> exported;
    for (const QByteArray& line : exporter.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            exported.push_back(QJsonDocument::fromJson(line).object());

    const std::map<QString, QJsonObject> received = byTime(sub.records());
    QCOMPARE(int(exported.size()), stored);
    QCOMPARE(int(received.size()), stored);

    LinkPeriods periods;
    QVERIFY(periods.load(file.handle()));
    ChartNavigator chart;
    chart.open(data.dbPath());
    chart.resetToLiveEnd();

    std::map<QString, int> kinds;
    bool answered = false;
    for (const QJsonObject& e : exported) {
        const QString t = e.value(QStringLiteral("time")).toString();
        const auto it = received.find(t);
        QVERIFY2(it != received.end(), qPrintable(t));
        QJsonObject m = it->second;
        const int slot = m.take(QStringLiteral("slot")).toInt();
        // The same record in both, field for field.
        QVERIFY2(m == e, qPrintable(t + ' ' + QJsonDocument(m).toJson(QJsonDocument::Compact) +
                                    " / " + QJsonDocument(e).toJson(QJsonDocument::Compact)));
        const QString link = e.value(QStringLiteral("link")).toString();
        ++kinds[link];
        const bool fresh = link == QLatin1String("ok");
        // The chart's shading and link_log's kind over the same record.
        const double at =
            file.value(QStringLiteral("SELECT w_date + w_time FROM pv_data WHERE w_id = ?"), {slot})
                .toDouble();
        QVERIFY2(chart.inOutage(at) == !fresh, qPrintable(t + ' ' + link));
        const Outage* o = periods.at(at);
        QCOMPARE(o ? o->kind : QStringLiteral("ok"), link);
        // A fresh record holds what the meter measured; any other, nothing.
        const QJsonValue measured = e.value(QStringLiteral("measured"));
        if (fresh) {
            QVERIFY2(measured.isDouble() && measured.toDouble() > 1000, qPrintable(t));
            QCOMPARE(e.value(QStringLiteral("unit")).toString(), QStringLiteral("V"));
            QVERIFY(e.value(QStringLiteral("relay1")).isString());
            answered = true;
        } else {
            QVERIFY2(measured.isNull(), qPrintable(t + ' ' + link));
            QVERIFY(e.value(QStringLiteral("measured_value")).isNull());
            QVERIFY(e.value(QStringLiteral("relay1")).isNull());
        }
        // Before the first answer a record waits; it never says a link kind
        // it has not seen.
        if (!answered && !fresh)
            QVERIFY2(link == QLatin1String("waiting") || link == kind, qPrintable(t + ' ' + link));
    }
    QVERIFY(kinds[kind] > 0);
    QCOMPARE(answered, comesBack);
    QString counts;
    for (const auto& [k, n] : kinds)
        counts += QStringLiteral("%1 %2  ").arg(k).arg(n);
    qInfo("%d records, the same in the export, MQTT and the chart: %s", stored, qPrintable(counts));
}

QTEST_GUILESS_MAIN(tst_labels)
#include "tst_labels.moc"
