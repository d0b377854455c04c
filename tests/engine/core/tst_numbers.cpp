// Tables of cases for the number, rounding, date and text helpers.
#include <QtTest>

#include <cmath>

#include "core/Numbers.h"

using namespace tr;

// Checks the helpers that read a number from typed text, round to 32 and 16 bits, turn day counts
// into dates and write single-precision values. A slot ending in _data fills a table, and Qt Test
// then runs the slot of the same name once for each row, where QFETCH reads the columns by name. A
// column's name and type must therefore agree in both slots. The overflow and clock slots have no
// table and check their cases in place.
class tst_numbers : public QObject {
    Q_OBJECT
private slots:
    void leadingNumber_data();
    void leadingNumber();
    void leadingNumberOverflow();
    void rounding_data();
    void rounding();
    void dates_data();
    void dates();
    void dayCountOfClock();
    void singleText_data();
    void singleText();
};

// A text without a number gives 0, not an empty optional, so every row here expects a value.
// Blanks are skipped even between digits: " 2 4 " reads as 24.
void tst_numbers::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // Port, address and register texts as the operator types them.
    QTest::newRow("COM3") << "COM3" << 0.0;
    QTest::newRow("leading blank") << " 7" << 7.0;
    QTest::newRow("12abc") << "12abc" << 12.0;
    QTest::newRow("2.5") << "2.5" << 2.5;
    QTest::newRow("blanks inside") << " 2 4 " << 24.0;
    QTest::newRow("tab and line feed") << "\t1\n5" << 15.0;
    QTest::newRow("list item") << "1:9600 " << 1.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("sign only") << "-" << 0.0;
    QTest::newRow("negative") << "-3" << -3.0;
    QTest::newRow("plus") << "+8" << 8.0;
    QTest::newRow("point first") << ".5" << 0.5;
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("exponent E") << "1.5E3" << 1500.0;
    QTest::newRow("exponent D") << "2d2" << 200.0;
    QTest::newRow("negative exponent") << "25e-1" << 2.5;
    // An exponent mark counts only when digits follow it. Here the e is dropped and the 7 before
    // it stands.
    QTest::newRow("exponent without digits") << "7e" << 7.0;
    QTest::newRow("exponent sign without digits") << "7e+x" << 7.0;
    QTest::newRow("hex") << "&HFF" << 255.0;
    QTest::newRow("hex lower case") << "&hff" << 255.0;
    QTest::newRow("hex stops at G") << "&H1G" << 1.0;
    QTest::newRow("octal") << "&O17" << 15.0;
    QTest::newRow("octal stops at 8") << "&O18" << 1.0;
    QTest::newRow("ampersand alone") << "&" << 0.0;
    QTest::newRow("unknown base") << "&X1" << 0.0;
    QTest::newRow("tiny exponent underflows to 0") << "1e-400" << 0.0;
    QTest::newRow("full-width digits are no number") << "１２" << 0.0;
}

void tst_numbers::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // The prefix tr:: is needed, because inside the class the plain name finds the test slot.
    const auto n = tr::leadingNumber(text);
    QVERIFY(n.has_value());
    QCOMPARE(*n, value);
}

// Too large a number gives an empty optional, while too small a one gives 0, as in the table
// above. The limit is that of a double, about 1.8e308, so 1e308 still reads.
void tst_numbers::leadingNumberOverflow()
{
    QVERIFY(!tr::leadingNumber(QStringLiteral("1e400")).has_value());
    QVERIFY(!tr::leadingNumber(QStringLiteral("-9D999")).has_value());
    QVERIFY(!tr::leadingNumber(QStringLiteral("&H") + QString(300, u'F')).has_value());
    QCOMPARE(*tr::leadingNumber(QStringLiteral("1e308")), 1e308);
}

// Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. Where a fits column
// is false, the number after it is a filler that is not compared.
void tst_numbers::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits32");
    QTest::addColumn<int>("as32");
    QTest::addColumn<bool>("fits16");
    QTest::addColumn<int>("as16");
    QTest::newRow("0.5") << 0.5 << true << 0 << true << 0;
    QTest::newRow("1.5") << 1.5 << true << 2 << true << 2;
    QTest::newRow("2.5") << 2.5 << true << 2 << true << 2;
    QTest::newRow("3.5") << 3.5 << true << 4 << true << 4;
    QTest::newRow("37.5") << 37.5 << true << 38 << true << 38;
    QTest::newRow("-2.5") << -2.5 << true << -2 << true << -2;
    QTest::newRow("246.5") << 246.5 << true << 246 << true << 246;
    QTest::newRow("0.6") << 0.6 << true << 1 << true << 1;
    QTest::newRow("16-bit top") << 32767.4 << true << 32767 << true << 32767;
    // The range is judged after rounding: the tie 32767.5 goes to the even 32768, one above the
    // 16-bit top, while 32767.4 in the row above still fits.
    QTest::newRow("16-bit over") << 32767.5 << true << 32768 << false << 0;
    QTest::newRow("16-bit bottom") << -32768.0 << true << -32768 << true << -32768;
    QTest::newRow("547 pan steps") << 547.0 * 60 << true << 32820 << false << 0;
    QTest::newRow("32-bit top") << 2147483647.4 << true << 2147483647 << false << 0;
    QTest::newRow("32-bit over") << 2147483647.5 << false << 0 << false << 0;
    QTest::newRow("32-bit bottom") << -2147483648.0 << true << int(INT32_MIN) << false << 0;
    QTest::newRow("32-bit under") << -2147483649.0 << false << 0 << false << 0;
    QTest::newRow("not a number") << std::nan("") << false << 0 << false << 0;
}

void tst_numbers::rounding()
{
    QFETCH(double, value);
    QFETCH(bool, fits32);
    QFETCH(int, as32);
    QFETCH(bool, fits16);
    QFETCH(int, as16);
    const auto r32 = roundToInt32(value);
    QCOMPARE(r32.has_value(), fits32);
    if (fits32)
        QCOMPARE(*r32, as32);
    const auto r16 = roundToInt16(value);
    QCOMPARE(r16.has_value(), fits16);
    if (fits16)
        QCOMPARE(int(*r16), as16);
}

// The whole part counts days from 1899-12-30 and the fraction is the part of the day, so .75 is
// 18:00:00. A fraction of 0 leaves out the time, and day 0 leaves out the date.
void tst_numbers::dates_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("day zero is a time") << 0.0 << "00:00:00";
    QTest::newRow("pure time") << 0.5 << "12:00:00";
    QTest::newRow("last second") << 86399.0 / 86400 << "23:59:59";
    QTest::newRow("pure date") << 36962.0 << "2001/03/12";
    QTest::newRow("date and time") << 36962.75 << "2001/03/12 18:00:00";
    QTest::newRow("day one") << 1.0 << "1899/12/31";
}

void tst_numbers::dates()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(dateTimeText(value), text);
}

void tst_numbers::dayCountOfClock()
{
    QCOMPARE(dayCount(QDate(1899, 12, 30)), 0.0);
    QCOMPARE(dayCount(QDate(2001, 3, 12)), 36962.0);
    QCOMPARE(dateFromDayCount(36962), QDate(2001, 3, 12));
    QCOMPARE(DayZero, QDate(1899, 12, 30));
    // A day count and its fraction, to the nearest second, and as written.
    const QDateTime t = dateTimeFromDayCount(36962 + (50400 + 0.6) / 86400);
    // 50400 s is 14:00:00, and the extra 0.6 s rounds up to the next second.
    QCOMPARE(t, QDateTime(QDate(2001, 3, 12), QTime(14, 0, 1)));
    QCOMPARE(recordTimeText(t), QStringLiteral("2001-03-12 14:00:01"));
    // The time of day is truncated to whole seconds.
    QCOMPARE(timeOfDay(QTime(12, 0, 0, 999)), 0.5);
    // The month comes first here, unlike the year-first texts of dateTimeText and recordTimeText.
    QCOMPARE(clockDateText(QDate(2001, 3, 12)), QStringLiteral("03-12-2001"));
    QCOMPARE(clockTimeText(QTime(14, 5, 9)), QStringLiteral("14:05:09"));
}

void tst_numbers::singleText_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0f << "0";
    QTest::newRow("whole") << 2205.0f << "2205";
    QTest::newRow("negative") << -12.0f << "-12";
    QTest::newRow("fraction") << 0.5f << "0.5";
    QTest::newRow("seven digits") << 1234567.0f << "1234567";
    // Seven significant digits are kept. 12345678 needs eight, so it turns to exponent form, with
    // 1.2345678 rounded to 1.234568.
    QTest::newRow("eight digits") << 12345678.0f << "1.234568E+07";
    QTest::newRow("scale") << 37.5f << "37.5";
}

void tst_numbers::singleText()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(tr::singleText(value), text);
}

QTEST_GUILESS_MAIN(tst_numbers)
#include "tst_numbers.moc"
