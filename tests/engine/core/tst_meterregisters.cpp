// The meter's register map: its numbering, read from the simulated meter by
// an outside client, the codes of the coded registers, and the text that
// shows each holding register's value. The texts are the ones the meter's
// manual and the editor's display table give.
#include <QtTest>

#include "core/MeterRegisters.h"
#include "core/MeterState.h"
#include "core/Numbers.h"
#include "support/TestSupport.h"

using namespace tr;

// Pins down the meter's register numbering, its baud codes and the texts for its settings. Numbers
// count from 1 as on the meter's label, while slots in the program and addresses on the wire count
// from 0, and the cases hold those views together. The table sizes are compared with the arrays of
// the polled state. The text cases also fix which values have no text at all.
Q_DECLARE_METATYPE(tr::HoldingRegister)

namespace {

// Reads count registers of table (mbpoll -t: 1 discrete inputs, 3 input
// registers, 4 holding registers) from reference first on, numbered from 1
// as on the meter's label, with mbpoll: a client written elsewhere, whose
// numbering owes nothing to this map. nullopt when the meter refuses.
std::optional<std::vector<int>> readWithMbpoll(const QString& device, int address, int table,
                                               int first, int count)
{
    QProcess p;
    p.start(QStringLiteral("mbpoll"),
            {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-a"),
             QString::number(address), QStringLiteral("-b"), QStringLiteral("9600"),
             QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-t"),
             QString::number(table), QStringLiteral("-r"), QString::number(first),
             QStringLiteral("-c"), QString::number(count), QStringLiteral("-1"),
             QStringLiteral("-q"), device});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return std::nullopt;
    std::vector<int> values;
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();)
        values.push_back(it.next().captured(2).toInt());
    return values;
}

} // namespace

class tst_meterregisters : public QObject {
    Q_OBJECT
private slots:
    void registersByTheirNumbers_data();
    void registersByTheirNumbers();
    void theGroupsEndWhereTheMapSays_data();
    void theGroupsEndWhereTheMapSays();
    void baudCodes_data();
    void baudCodes();
    void parameterText_data();
    void parameterText();
};

void tst_meterregisters::registersByTheirNumbers_data()
{
    QTest::addColumn<int>("table");  // mbpoll's -t
    QTest::addColumn<int>("number"); // as the map names it
    QTest::addColumn<int>("low");    // what the simulated meter at address 7 holds there
    QTest::addColumn<int>("high");
    QTest::newRow("input 1 measured value")
        << 3 << int(InputRegister::MeasuredValue) << 1800 << 2600;
    QTest::newRow("input 3 frequency") << 3 << int(InputRegister::Frequency) << 4990 << 5010;
    QTest::newRow("holding 1 input type") << 4 << int(HoldingRegister::InputType) << 0 << 0;
    QTest::newRow("holding 3 input high") << 4 << int(HoldingRegister::InputHigh) << 5000 << 5000;
    QTest::newRow("holding 11 address") << 4 << int(HoldingRegister::Address) << 7 << 7;
    QTest::newRow("holding 12 baud code") << 4 << int(HoldingRegister::Baud) << 1 << 1;
    QTest::newRow("holding 14 filter") << 4 << int(HoldingRegister::Filter) << 3 << 3;
    QTest::newRow("holding 15 decimal point") << 4 << int(HoldingRegister::DecimalPoint) << 1 << 1;
    QTest::newRow("holding 16 delay") << 4 << int(HoldingRegister::Delay) << 0 << 0;
    QTest::newRow("relay 2") << 1 << int(DiscreteInput::Relay2) << 0 << 1;
}

// Each register, asked for by the number the map gives it, holds what the
// meter keeps under that number on its label.
void tst_meterregisters::registersByTheirNumbers()
{
    QFETCH(int, table);
    QFETCH(int, number);
    QFETCH(int, low);
    QFETCH(int, high);
    test::DataDir data;
    test::Simulator sim({QStringLiteral("--address"), QStringLiteral("7")});
    QVERIFY(sim.isReady());
    const auto values = readWithMbpoll(QFile::symLinkTarget(data.portLink(1)), 7, table, number, 1);
    QVERIFY(values);
    QCOMPARE(values->size(), size_t(1));
    QVERIFY2(values->front() >= low && values->front() <= high,
             qPrintable(QString::number(values->front())));
}

void tst_meterregisters::theGroupsEndWhereTheMapSays_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("count"); // the group's size in the map
    QTest::newRow("input registers") << 3 << InputRegisterCount;
    QTest::newRow("holding registers") << 4 << HoldingRegisterCount;
    QTest::newRow("relays") << 1 << DiscreteInputCount;
}

// The poll reads whole groups into the state: each group is read in one
// request of the map's size, and a register past its end is refused.
void tst_meterregisters::theGroupsEndWhereTheMapSays()
{
    QFETCH(int, table);
    QFETCH(int, count);
    const MeterState state;
    const int stateSize = table == 3   ? int(state.inputRegs.size())
                          : table == 4 ? int(state.paramRegs.size())
                                       : int(state.relays.size());
    QCOMPARE(stateSize, count);
    test::DataDir data;
    test::Simulator sim;
    QVERIFY(sim.isReady());
    const QString device = QFile::symLinkTarget(data.portLink(1));
    const auto all = readWithMbpoll(device, 1, table, 1, count);
    QVERIFY(all);
    QCOMPARE(int(all->size()), count);
    QVERIFY(!readWithMbpoll(device, 1, table, count + 1, 1));
}

void tst_meterregisters::baudCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("bitsPerSecond");
    QTest::newRow("0") << 0 << 4800;
    QTest::newRow("1") << 1 << 9600;
    QTest::newRow("2") << 2 << 19200;
}

void tst_meterregisters::baudCodes()
{
    QFETCH(int, code);
    QFETCH(int, bitsPerSecond);
    // The tr:: prefix is needed because the fetched variable of the same name hides the function.
    QCOMPARE(tr::bitsPerSecond(BaudCode(code)), bitsPerSecond);
    QCOMPARE(baudCodeOf(bitsPerSecond), std::optional<BaudCode>(BaudCode(code)));
    // A rate outside the table has no code; it is not rounded to the nearest one, 4800.
    QVERIFY(!baudCodeOf(1200).has_value());
    QVERIFY(code < BaudCodeCount);
}

// Coded registers show a word or pattern for each known code and nothing for others, while plain
// registers show the value itself as a decimal number.
void tst_meterregisters::parameterText_data()
{
    using R = HoldingRegister;
    QTest::addColumn<R>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text"); // "-" means unchanged
    // The row names give the register's slot (number - 1).
    QTest::newRow("0 = 0") << R::InputType << 0 << "AC 500V";
    QTest::newRow("0 = 1") << R::InputType << 1 << "AC 5A";
    QTest::newRow("0 = 7") << R::InputType << 7 << "-";
    // Negative codes are tried as well as too large ones, since a table lookup has to be bounded
    // at both ends.
    QTest::newRow("0 = -1") << R::InputType << -1 << "-";
    QTest::newRow("1 = 0") << R::OutputType << 0 << "0-5V,0-10V,0-20MA,0-10MA";
    QTest::newRow("1 = 1") << R::OutputType << 1 << "1-5V,2-10V,4-20MA";
    QTest::newRow("1 = 2") << R::OutputType << 2 << "-";
    QTest::newRow("2 = 5000") << R::InputHigh << 5000 << "5000";
    // A plain register keeps its sign. The row name gives slot 5, which is register number 6.
    QTest::newRow("5 = -12") << R::Alarm1Release << -12 << "-12";
    QTest::newRow("9 = 400") << R::RetransmissionLow << 400 << "400";
    QTest::newRow("10 = 247") << R::Address << 247 << "247";
    QTest::newRow("11 = 0") << R::Baud << 0 << "4800BPS";
    QTest::newRow("11 = 1") << R::Baud << 1 << "9600BPS";
    QTest::newRow("11 = 2") << R::Baud << 2 << "19200BPS";
    QTest::newRow("11 = 3") << R::Baud << 3 << "-";
    QTest::newRow("12 = 0") << R::Parity << 0 << "无校验";
    QTest::newRow("12 = 1") << R::Parity << 1 << "奇校验";
    QTest::newRow("12 = 2") << R::Parity << 2 << "偶校验";
    QTest::newRow("12 = -1") << R::Parity << -1 << "-";
    QTest::newRow("13 = 9") << R::Filter << 9 << "9";
    // The code is the number of digits after the point: 1 gives 001.0 and 3 gives 3.000. Code 4
    // would leave no digit before the point in four places, and has no text.
    QTest::newRow("14 = 0") << R::DecimalPoint << 0 << "0000";
    QTest::newRow("14 = 1") << R::DecimalPoint << 1 << "001.0";
    QTest::newRow("14 = 2") << R::DecimalPoint << 2 << "02.00";
    QTest::newRow("14 = 3") << R::DecimalPoint << 3 << "3.000";
    QTest::newRow("14 = 4") << R::DecimalPoint << 4 << "-";
    QTest::newRow("15 = 30") << R::Delay << 30 << "30";
    // The cast makes a register one past the last, 16, to show that an unknown register gives no
    // text even for a harmless value.
    QTest::newRow("no register 17") << R(17) << 1 << "-";
}

void tst_meterregisters::parameterText()
{
    QFETCH(HoldingRegister, reg);
    QFETCH(int, value);
    QFETCH(QString, text);
    // Inside this class the bare name means the test method, so the function is called with its
    // namespace.
    const auto t = tr::parameterText(reg, value);
    if (text == QStringLiteral("-"))
        QVERIFY(!t.has_value());
    else
        QCOMPARE(t.value_or(QStringLiteral("<unchanged>")), text);
}

QTEST_GUILESS_MAIN(tst_meterregisters)
#include "tst_meterregisters.moc"
