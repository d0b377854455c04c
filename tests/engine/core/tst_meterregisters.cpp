// The meter's register map: its numbering, the codes of the coded registers,
// and the text that shows each holding register's value. The texts are the
// ones the meter's manual and the editor's display table give.
#include <QtTest>

#include "core/MeterRegisters.h"
#include "core/MeterState.h"
#include "core/Numbers.h"

using namespace tr;

// Pins down the meter's register numbering, its baud codes and the texts for its settings. Numbers
// count from 1 as on the meter's label, while slots in the program and addresses on the wire count
// from 0, and the cases hold those views together. The table sizes are compared with the arrays of
// the polled state. The text cases also fix which values have no text at all.
Q_DECLARE_METATYPE(tr::HoldingRegister)

class tst_meterregisters : public QObject {
    Q_OBJECT
private slots:
    void numbering_data();
    void numbering();
    void holdingSlotsRoundTrip();
    void countsSizeTheState();
    void baudCodes_data();
    void baudCodes();
    void parameterText_data();
    void parameterText();
};

void tst_meterregisters::numbering_data()
{
    // The number, slot and wire columns are computed from the enum, and only expectedNumber is
    // typed by hand, so a shifted enum value cannot confirm itself.
    QTest::addColumn<int>("number"); // as the enum gives it
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("wire");
    QTest::addColumn<int>("expectedNumber"); // as on the meter's label
    QTest::newRow("input 1 measured value")
        << int(InputRegister::MeasuredValue) << slotOf(InputRegister::MeasuredValue)
        << wireAddress(InputRegister::MeasuredValue) << 1;
    QTest::newRow("input 3 frequency")
        << int(InputRegister::Frequency) << slotOf(InputRegister::Frequency)
        << wireAddress(InputRegister::Frequency) << 3;
    QTest::newRow("holding 1 input type")
        << int(HoldingRegister::InputType) << slotOf(HoldingRegister::InputType)
        << wireAddress(HoldingRegister::InputType) << 1;
    QTest::newRow("holding 11 address")
        << int(HoldingRegister::Address) << slotOf(HoldingRegister::Address)
        << wireAddress(HoldingRegister::Address) << 11;
    QTest::newRow("holding 15 decimal point")
        << int(HoldingRegister::DecimalPoint) << slotOf(HoldingRegister::DecimalPoint)
        << wireAddress(HoldingRegister::DecimalPoint) << 15;
    QTest::newRow("holding 16 delay")
        << int(HoldingRegister::Delay) << slotOf(HoldingRegister::Delay)
        << wireAddress(HoldingRegister::Delay) << 16;
    // Relays are numbered the same way: relay 2 has slot 1 and wire address 1.
    QTest::newRow("relay 2") << int(DiscreteInput::Relay2) << slotOf(DiscreteInput::Relay2)
                             << wireAddress(DiscreteInput::Relay2) << 2;
}

void tst_meterregisters::numbering()
{
    QFETCH(int, number);
    QFETCH(int, slot);
    QFETCH(int, wire);
    QFETCH(int, expectedNumber);
    QCOMPARE(number, expectedNumber);
    // Slot and wire address are checked separately although they are equal. Holding register 11,
    // for example, must give 10 for both.
    QCOMPARE(slot, expectedNumber - 1);
    QCOMPARE(wire, expectedNumber - 1);
}

void tst_meterregisters::holdingSlotsRoundTrip()
{
    // Goes through every slot and back, so a gap or a doubled number in the enum shows up at the
    // slot where it occurs.
    for (int slot = 0; slot < HoldingRegisterCount; ++slot) {
        QVERIFY(isHoldingSlot(slot));
        QCOMPARE(slotOf(holdingAtSlot(slot)), slot);
        QCOMPARE(int(holdingAtSlot(slot)), slot + 1);
    }
    // The valid range is 0 up to but not including the count; both neighbours just outside must be
    // refused.
    QVERIFY(!isHoldingSlot(-1));
    QVERIFY(!isHoldingSlot(HoldingRegisterCount));
    // Delay is the last register, so its number equals the count. A register added after it must
    // raise the count as well.
    QCOMPARE(int(HoldingRegister::Delay), HoldingRegisterCount);
}

void tst_meterregisters::countsSizeTheState()
{
    // The poll reads the whole map into the state.
    const MeterState s;
    // The sizes are written as plain numbers so that a change to a shared constant cannot carry
    // the test along with it.
    QCOMPARE(int(s.inputRegs.size()), 8);
    QCOMPARE(int(s.paramRegs.size()), 16);
    QCOMPARE(int(s.relays.size()), 2);
    // The state and the register map each have their own constants, and these must agree.
    QCOMPARE(InputRegCount, InputRegisterCount);
    QCOMPARE(ParamRegCount, HoldingRegisterCount);
    QCOMPARE(RelayCount, DiscreteInputCount);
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
