// The fields of a record in both export formats, from records stored the way
// the logger stores them (their labels into link_log, the meter's input type,
// decimal point and relays into meter_log): the measured value scaled by the
// decimal point with its unit, the readings of a record that was not fresh
// left empty (or the stored numbers on request), and the relays through a
// change, in any range.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/Numbers.h"
#include "engine/export/ExportFixture.h"
#include "export/RecordExporter.h"
#include "export/RecordTime.h"

using namespace tr;
using namespace tr::test;

namespace {

struct Stored {
    float measured = 0;
    QString link; // empty: fresh
    int32_t inputType = 0, decimals = 0;
    std::array<int32_t, RelayCount> relays{};
};

const QDateTime First = at(QStringLiteral("2026-12-22T10:00:00"));

// Stores the records one second apart from First, through the store's own
// write path, which writes link_log and meter_log with them.
bool store(const QString& path, const std::vector<Stored>& records)
{
    SampleWriter w;
    if (w.open(path).fault != DbFault::None)
        return false;
    int32_t slot = 0;
    for (const Stored& s : records) {
        const QDateTime t = First.addSecs(slot);
        PendingRecord r;
        r.date = dayCount(t.date());
        r.time = timeOfDay(t.time());
        r.month = t.date().month();
        r.values[0] = s.measured;
        r.values[1] = 1234;
        r.values[2] = 5000;
        r.link = s.link;
        r.inputType = s.inputType;
        r.decimals = s.decimals;
        r.relays = s.relays;
        if (w.storeAt(++slot, r).fault != DbFault::None)
            return false;
    }
    return true;
}

// The export as the tool writes it by default, with options.
QByteArray exportOf(const QString& path, ExportFormat format, bool storedValues,
                    std::optional<RecordTime> from = {})
{
    ExportOptions o;
    o.format = format;
    o.fields.storedValues = storedValues;
    o.from = from;
    ExportResult r;
    const QByteArray out = exported(path, o, &r, true, true);
    if (!r.ok())
        qWarning("export failed: %s", qPrintable(r.message));
    return out;
}

// Each CSV record as a map of its fields by the header's names.
std::vector<QMap<QByteArray, QByteArray>> csvRecords(const QByteArray& text)
{
    const QList<QByteArray> lines = csvLines(text);
    std::vector<QMap<QByteArray, QByteArray>> out;
    if (lines.isEmpty())
        return out;
    const QList<QByteArray> names = lines[0].split(',');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        QMap<QByteArray, QByteArray> m;
        for (qsizetype k = 0; k < names.size() && k < cells.size(); ++k)
            m[names[k]] = cells[k];
        out.push_back(m);
    }
    return out;
}

std::vector<QJsonObject> jsonRecords(const QByteArray& text)
{
    std::vector<QJsonObject> out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    return out;
}

// A JSON value as the CSV field writes it: empty for null.
QByteArray asCsv(const QJsonValue& v)
{
    if (v.isNull())
        return {};
    if (v.isString())
        return v.toString().toUtf8();
    return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
}

} // namespace

class tst_recordfields : public QObject {
    Q_OBJECT
private slots:
    void valuesInBothFormats_data();
    void valuesInBothFormats();
    void leanRecordsLeaveTheUnusedReadings();
    void relaysAcrossAChange_data();
    void relaysAcrossAChange();
};

void tst_recordfields::valuesInBothFormats_data()
{
    QTest::addColumn<float>("measured");
    QTest::addColumn<int>("inputType");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("storedValues");
    // The fields expected: measured, measured_value, unit; "" for null.
    QTest::addColumn<QByteArray>("wantMeasured");
    QTest::addColumn<QByteArray>("wantValue");
    QTest::addColumn<QByteArray>("wantUnit");

    QTest::newRow("volts, no decimals") << 2205.f << 0 << 0 << "" << false << QByteArray("2205")
                                        << QByteArray("2205") << QByteArray("V");
    QTest::newRow("volts, one decimal") << 2205.f << 0 << 1 << "" << false << QByteArray("2205")
                                        << QByteArray("220.5") << QByteArray("V");
    QTest::newRow("volts, two decimals") << 2205.f << 0 << 2 << "" << false << QByteArray("2205")
                                         << QByteArray("22.05") << QByteArray("V");
    QTest::newRow("amperes, three decimals")
        << 4999.f << 1 << 3 << "" << false << QByteArray("4999") << QByteArray("4.999")
        << QByteArray("A");
    QTest::newRow("amperes, four decimals") << 12.f << 1 << 4 << "" << false << QByteArray("12")
                                            << QByteArray("0.0012") << QByteArray("A");
    QTest::newRow("amperes, negative") << -25.f << 1 << 1 << "" << false << QByteArray("-25")
                                       << QByteArray("-2.5") << QByteArray("A");
    QTest::newRow("decimal point out of range")
        << 2205.f << 0 << 7 << "" << false << QByteArray("2205") << QByteArray() << QByteArray("V");
    QTest::newRow("unknown input type")
        << 2205.f << 5 << 1 << "" << false << QByteArray("2205") << QByteArray() << QByteArray();
    QTest::newRow("timeout: nothing") << 2205.f << 0 << 1 << "timeout" << false << QByteArray()
                                      << QByteArray() << QByteArray("V");
    QTest::newRow("waiting: nothing, not a zero, no unit yet")
        << 0.f << 0 << 0 << "waiting" << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("waiting, stored values: the zero, unscaled")
        << 0.f << 0 << 0 << "waiting" << true << QByteArray("0") << QByteArray() << QByteArray();
    QTest::newRow("closed, stored values")
        << 2205.f << 0 << 1 << "closed" << true << QByteArray("2205") << QByteArray("220.5")
        << QByteArray("V");
    QTest::newRow("fresh, stored values") << 1000.f << 1 << 2 << "" << true << QByteArray("1000")
                                          << QByteArray("10") << QByteArray("A");
}

void tst_recordfields::valuesInBothFormats()
{
    QFETCH(float, measured);
    QFETCH(int, inputType);
    QFETCH(int, decimals);
    QFETCH(QString, link);
    QFETCH(bool, storedValues);
    QFETCH(QByteArray, wantMeasured);
    QFETCH(QByteArray, wantValue);
    QFETCH(QByteArray, wantUnit);
    DataDir data;
    // An outage follows an answer, which told the input type and decimal
    // point; before the first answer they are not known.
    std::vector<Stored> records;
    if (!link.isEmpty() && link != QLatin1String("waiting"))
        records.push_back({1, {}, inputType, decimals, {1, 0}});
    records.push_back({measured, link, inputType, decimals, {1, 0}});
    QVERIFY(store(data.dbPath(), records));

    const auto csv = csvRecords(exportOf(data.dbPath(), ExportFormat::Csv, storedValues));
    const auto json = jsonRecords(exportOf(data.dbPath(), ExportFormat::JsonLines, storedValues));
    QCOMPARE(csv.size(), records.size());
    QCOMPARE(json.size(), records.size());
    const auto& c = csv.back();
    const QJsonObject& j = json.back();
    const bool fresh = link.isEmpty();

    QCOMPARE(c.value("measured"), wantMeasured);
    QCOMPARE(c.value("measured_value"), wantValue);
    QCOMPARE(c.value("unit"), wantUnit);
    QCOMPARE(c.value("link"), fresh ? QByteArray("ok") : link.toUtf8());
    // The relays only with a fresh answer, whatever the stored numbers say.
    QCOMPARE(c.value("relay1"), fresh ? QByteArray("closed") : QByteArray());
    QCOMPARE(c.value("relay2"), fresh ? QByteArray("open") : QByteArray());
    QCOMPARE(c.value("frequency"), fresh || storedValues ? QByteArray("5000") : QByteArray());
    // The register counts hundredths of a hertz.
    QCOMPARE(c.value("frequency_hz"), fresh || storedValues ? QByteArray("50") : QByteArray());

    // JSON says the same, with null for what CSV leaves empty, numbers as
    // numbers and texts as texts.
    for (const char* name : {"measured", "measured_value", "unit", "relay1", "relay2", "link",
                             "frequency", "frequency_hz", "retransmission"}) {
        const QJsonValue v = j.value(QLatin1String(name));
        QVERIFY2(!v.isUndefined(), name);
        QVERIFY2(asCsv(v) == c.value(name), name);
    }
    QCOMPARE(j.value("measured_value").isDouble(), !wantValue.isEmpty());
    QCOMPARE(j.value("unit").isString(), !wantUnit.isEmpty());
}

void tst_recordfields::leanRecordsLeaveTheUnusedReadings()
{
    DataDir data;
    QVERIFY(store(data.dbPath(), {{2205, {}, 0, 1, {}}}));
    const QByteArray csv = exportOf(data.dbPath(), ExportFormat::Csv, false);
    QCOMPARE(csvLines(csv).value(0),
             QByteArray("time,measured,retransmission,frequency,input4,input5,input6,input7,"
                        "input8,measured_value,unit,relay1,relay2,link,frequency_hz"));
    const QJsonObject j = jsonRecords(exportOf(data.dbPath(), ExportFormat::JsonLines, false))[0];
    QVERIFY(!j.contains("reading8"));
    QVERIFY(!j.contains("reading25"));
    QCOMPARE(j.size(), 15);
}

void tst_recordfields::relaysAcrossAChange_data()
{
    QTest::addColumn<int>("fromRecord"); // the export starts at this record
    QTest::addColumn<bool>("storedValues");
    QTest::newRow("the whole file") << 0 << false;
    QTest::newRow("the whole file, stored values") << 0 << true;
    QTest::newRow("from after the first change") << 3 << false;
    QTest::newRow("from the outage on") << 4 << false;
}

void tst_recordfields::relaysAcrossAChange()
{
    QFETCH(int, fromRecord);
    QFETCH(bool, storedValues);
    DataDir data;
    // Relay 1 closes, then relay 2; an outage; relay 1 opened meanwhile.
    const std::vector<Stored> records = {
        {2200, {}, 0, 1, {0, 0}}, {2201, {}, 0, 1, {0, 0}},        {2202, {}, 0, 1, {1, 0}},
        {2203, {}, 0, 1, {1, 1}}, {2204, "timeout", 0, 1, {1, 1}}, {2205, "timeout", 0, 1, {1, 1}},
        {2206, {}, 0, 1, {0, 1}}, {2207, {}, 0, 1, {0, 1}},
    };
    const QStringList want1 = {"open", "open", "closed", "closed", "", "", "open", "open"};
    const QStringList want2 = {"open", "open", "open", "closed", "", "", "closed", "closed"};
    QVERIFY(store(data.dbPath(), records));
    // Each change is one row of meter_log, not one per record.
    SqlFile f(data.dbPath());
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM meter_log")).toInt(), 4);

    const QDateTime start = First.addSecs(fromRecord);
    const auto from = RecordTime(start.date(), start.time());
    const auto json =
        jsonRecords(exportOf(data.dbPath(), ExportFormat::JsonLines, storedValues, from));
    const auto csv = csvRecords(exportOf(data.dbPath(), ExportFormat::Csv, storedValues, from));
    QCOMPARE(int(json.size()), int(records.size()) - fromRecord);
    QCOMPARE(csv.size(), json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const int k = int(i) + fromRecord;
        const QByteArray where = QByteArray::number(k);
        QVERIFY2(asCsv(json[i].value("relay1")) == want1[k].toUtf8(), where);
        QVERIFY2(asCsv(json[i].value("relay2")) == want2[k].toUtf8(), where);
        QVERIFY2(csv[i].value("relay1") == want1[k].toUtf8(), where);
        QVERIFY2(csv[i].value("relay2") == want2[k].toUtf8(), where);
    }
}

QTEST_GUILESS_MAIN(tst_recordfields)
#include "tst_recordfields.moc"
