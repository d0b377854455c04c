// The writers of the export's rows: numbers in their shortest form, CSV
// fields and JSON strings.
#include <QtTest>

#include <cstdio>
#include <limits>
#include <random>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "engine/export/ExportFixture.h"
#include "export/RecordWriter.h"

using namespace tr;
using namespace tr::test;

namespace {

// Checks the functions that append a number, a CSV field or a JSON string to a row. textOf() gives
// the number writer an empty string, so that its result can be compared alone. Numbers are held
// against a fixed table and then against random floats, which must read back to the same bits in
// no more characters than printf needs. CSV fields are compared character by character, while JSON
// strings are parsed by Qt and compared with the text that went in.
std::string textOf(double v)
{
    std::string s;
    appendNumber(s, v);
    return s;
}

} // namespace

class tst_recordwriter : public QObject {
    Q_OBJECT
private slots:
    void numberText_data();
    void numberText();
    void numberTextIsShortest();
    void csvField_data();
    void csvField();
    void jsonString_data();
    void jsonString();
};

void tst_recordwriter::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 2205.0 << "2205";
    QTest::newRow("zero") << 0.0 << "0";
    // Zero and negative zero compare equal, so a shortcut for v == 0 would lose the sign.
    QTest::newRow("negative zero") << -0.0 << "-0";
    // Widened to double, 0.1f is 0.10000000149011612. A value that is exactly a float gets the
    // digits a float needs, not those a double needs.
    QTest::newRow("float 0.1") << double(0.1f) << "0.1";
    QTest::newRow("float -3.25") << double(-3.25f) << "-3.25";
    // The float holds 123456.7890625, and eight digits are enough to find it again.
    QTest::newRow("float 123456.79") << double(123456.79f) << "123456.79";
    QTest::newRow("float 2^24") << double(16777216.f) << "16777216";
    QTest::newRow("float 1e-7") << double(1e-7f) << "1e-07";
    QTest::newRow("largest float") << double(std::numeric_limits<float>::max()) << "3.4028235e+38";
    // The value is about 1.4e-45, but floats lie so far apart here that one digit reads back to
    // it.
    QTest::newRow("smallest float") << double(std::numeric_limits<float>::denorm_min()) << "1e-45";
    QTest::newRow("double 0.1 is no float") << 0.1 << "0.1";
    // No float has this value, so it takes the sixteen digits that identify the double.
    QTest::newRow("double one third") << 1.0 / 3 << "0.3333333333333333";
    QTest::newRow("beyond the floats") << 1e300 << "1e+300";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-inf";
}

void tst_recordwriter::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(textOf(value)), text);
}

void tst_recordwriter::numberTextIsShortest()
{
    // A fixed seed gives the same floats in each run, so a failure can be repeated.
    std::mt19937 random(20261222);
    for (int n = 0; n < 20000; ++n) {
        const uint32_t bits = random();
        float f = 0;
        // Random bits taken as a float cover both signs and all sizes down to the subnormals,
        // which random values from a range would hardly reach.
        std::memcpy(&f, &bits, sizeof f);
        // Infinities and NaNs, about one pattern in 256, are left out: the digit search below
        // makes no sense for them.
        if (!std::isfinite(f))
            continue;
        const std::string text = textOf(double(f));
        const QByteArray t = QByteArray::fromStdString(text);
        bool ok = false;
        const float back = floatOf(t, &ok);
        // Comparing bits and not values also catches a lost sign on zero.
        QVERIFY2(ok && std::memcmp(&back, &f, sizeof f) == 0, t.constData());
        // The fewest significant digits that read back, in printf's form.
        char fewest[64];
        // Nine significant digits identify any float, so the loop finds a match by its last pass
        // at the latest.
        for (int digits = 1; digits <= 9; ++digits) {
            std::snprintf(fewest, sizeof fewest, "%.*g", digits, double(f));
            if (std::strtof(fewest, nullptr) == f)
                break;
        }
        // Never longer than that; in exponent form, with just those digits.
        QVERIFY2(t.size() <= qsizetype(std::strlen(fewest)), t.constData());
        // The two may rightly differ in form: with one digit printf writes 20 as 2e+01, while the
        // plain 20 is shorter.
        if (t.contains('e') && QByteArray(fewest).contains('e'))
            QCOMPARE(t, QByteArray(fewest));
    }
}

void tst_recordwriter::csvField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "abc"
                           << "abc";
    QTest::newRow("empty") << ""
                           << "";
    // Blanks at the ends are part of the field and do not call for quotes.
    QTest::newRow("blanks stay") << " a b "
                                 << " a b ";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    // The quote is doubled and then enclosed, which makes four.
    QTest::newRow("quote alone") << "\""
                                 << "\"\"\"\"";
    QTest::newRow("line feed") << "two\nlines"
                               << "\"two\nlines\"";
    // A carriage return calls for quotes even without a line feed after it.
    QTest::newRow("carriage return") << "cr\r"
                                     << "\"cr\r\"";
    QTest::newRow("CRLF") << "a\r\nb"
                          << "\"a\r\nb\"";
    QTest::newRow("UTF-8") << "通讯端口"
                           << "通讯端口";
    QTest::newRow("UTF-8 and comma") << "模块,地址"
                                     << "\"模块,地址\"";
}

void tst_recordwriter::csvField()
{
    QFETCH(QString, field);
    QFETCH(QString, written);
    // Starting with text already in place shows that the writer appends, and that an earlier comma
    // does not make it quote a plain field.
    std::string out = "x,";
    appendCsvField(out, field.toStdString());
    QCOMPARE(QString::fromStdString(out), QStringLiteral("x,") + written);
}

void tst_recordwriter::jsonString_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("quotes") << "say \"hi\"";
    // The text ends in a backslash. Left unescaped, it would escape the closing quote and the
    // string would not end.
    QTest::newRow("backslash") << "C:\\data\\";
    QTest::newRow("line ends and tab") << "a\r\nb\tc";
    // JSON demands an escape for characters below 0x20, while 0x7f may stand as it is. Both kinds
    // must come back unchanged.
    QTest::newRow("control characters") << QString::fromLatin1("\x01\x1f\x7f", 3);
    QTest::newRow("UTF-8") << "通讯端口 ✓";
}

void tst_recordwriter::jsonString()
{
    QFETCH(QString, text);
    // The brackets make an array, because QJsonDocument holds an array or an object at its top
    // level.
    std::string out = "[";
    appendJsonString(out, text.toStdString());
    out += "]";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    // Checked first: after a failed parse the lookup below gives an empty string, which would pass
    // for the row with empty text.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.array().at(0).toString(), text);
    // Line ends and tabs must appear as escapes, so that a string cannot break a row in two.
    QVERIFY(out.find_first_of("\n\r\t\x01") == std::string::npos);
}

QTEST_GUILESS_MAIN(tst_recordwriter)
#include "tst_recordwriter.moc"
