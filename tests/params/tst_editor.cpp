// The parameter editor: its opening state, the display table, the write rule
// for every kind of input, and one write through the simulated meter.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include "CONFIG1.h"
#include "Met1.h"
#include "TestSupport.h"
#include "ssqx.h"

using namespace tr;
using namespace tr::test;

namespace {

// Clicks through the main window as a user would. Command9 has to come first, because Command21
// starts disabled and a click on a disabled button does nothing. The reference is valid only while
// this editor is open: after Command11, editor() returns null and the editor must be fetched
// again.
CONFIG1& openEditor(Harness& h)
{
    QTest::mouseClick(h.main().Command9, Qt::LeftButton);
    QTest::mouseClick(h.main().Command21, Qt::LeftButton);
    return *h.program->editor();
}

} // namespace

// Qt Test runs each private slot as a test and calls it once per row of the _data slot with the
// same name. Tests that need windows build their own Harness, so no test sees another's registers
// or typed text.
class tst_editor : public QObject {
    Q_OBJECT
private slots:
    void openingState();
    void displayTable_data();
    void displayTable();
    void refreshShowsTheMirror();
    void writes_data();
    void writes();
    void failedWriteIsRepeatedOnce_data();
    void failedWriteIsRepeatedOnce();
    void backShowsTheMainWindowAndForgets();
    void writeReachesTheMeterAndComesBack();
};

void tst_editor::openingState()
{
    Harness h(std::make_shared<RecordingLink>());
    QVERIFY(!h.main().Command21->isEnabled());
    CONFIG1& e = openEditor(h);
    QVERIFY(e.isVisible());
    QVERIFY(!h.main().isVisible());
    // The main window is hidden, yet its timers must keep running while the editor is open.
    QVERIFY(h.main().Timer1->isActive() && h.main().Timer3->isActive());
    QCOMPARE(e.tabs->count(), 4);
    QStringList names;
    for (int i = 0; i < 4; ++i)
        names << e.tabs->tabText(i);
    QCOMPARE(names, (QStringList{"继电器", "变送", "输入", "通讯"}));
    // The editor opens on tab 2, which holds row 2. Row 4 sits on tab 0, so its field exists but
    // is not visible yet.
    QCOMPARE(e.tabs->currentIndex(), 2);
    QVERIFY(e.D_4wT(2)->isVisible());
    QVERIFY(!e.D_4wT(4)->isVisible());
    QCOMPARE(e.Combo11->currentText(), QStringLiteral("0:AC 600V/AC"));
    QCOMPARE(e.Combo12->currentText(), QStringLiteral("0"));
    QCOMPARE(e.Combo17->currentText(), QStringLiteral("0:00000"));
    QCOMPARE(e.Combo1->currentText(), QStringLiteral("0:0-5V,0-10V,0-20MA,0-10MA"));
    QCOMPARE(e.Combo19->currentText(), QStringLiteral("1:9600 "));
    QCOMPARE(e.Combo20->currentText(), QStringLiteral("0:无校验"));
    QCOMPARE(e.Combo12->itemText(4), QStringLiteral("4"));
    // The comparison is exact, and only some items end in a blank: item 4 is "4" but item 5 is "5
    // ".
    QCOMPARE(e.Combo12->itemText(5), QStringLiteral("5 "));
    QCOMPARE(e.Combo17->count(), 5);
    QCOMPARE(e.Combo11->itemText(1), QStringLiteral("1:AC 6A "));
    // These rows are edited in a text field. For rows 0 and 11, D_4wT must return null, so callers
    // have to ask comboOfRow first.
    for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 15})
        QVERIFY(e.D_4wT(i) && e.D_4wT(i)->text().isEmpty());
    QVERIFY(!e.D_4wT(0) && !e.D_4wT(11));
    // The value labels stay empty until the editor's timer ticks, so these checks must run before
    // its first 1000 ms have passed.
    for (int i = 0; i < 16; ++i) {
        QVERIFY(e.D_4WRW(i)->text().isEmpty());
        QCOMPARE(e.Command3(i)->text(), QStringLiteral("修改"));
    }
    QCOMPARE(e.Command11->text(), QStringLiteral(" Esc 返回"));
    QCOMPARE(e.Timer1->interval(), 1000);
    QVERIFY(e.Timer1->isActive());
    // Switching tabs shows that tab's rows and changes no value.
    e.tabs->setCurrentIndex(0);
    QVERIFY(e.D_4wT(4)->isVisible());
    QVERIFY(!e.D_4wT(2)->isVisible());
}

void tst_editor::displayTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text"); // "-" means unchanged
    QTest::newRow("0 = 0") << 0 << 0 << "AC 500V";
    QTest::newRow("0 = 1") << 0 << 1 << "AC 5A";
    // A value without an entry gives no text at all, not the bare number. Rows without a table,
    // such as 5 and 10, print the number itself, negative values included.
    QTest::newRow("0 = 7") << 0 << 7 << "-";
    QTest::newRow("1 = 0") << 1 << 0 << "0-5V,0-10V,0-20MA,0-10MA";
    QTest::newRow("1 = 1") << 1 << 1 << "1-5V,2-10V,4-20MA";
    QTest::newRow("1 = 2") << 1 << 2 << "-";
    QTest::newRow("5 = -12") << 5 << -12 << "-12";
    QTest::newRow("10 = 247") << 10 << 247 << "247";
    QTest::newRow("11 = 0") << 11 << 0 << "4800BPS";
    QTest::newRow("11 = 2") << 11 << 2 << "19200BPS";
    QTest::newRow("11 = 3") << 11 << 3 << "-";
    QTest::newRow("12 = 1") << 12 << 1 << "奇校验";
    QTest::newRow("12 = -1") << 12 << -1 << "-";
    QTest::newRow("13 = 9") << 13 << 9 << "9";
    QTest::newRow("14 = 0") << 14 << 0 << "0000";
    // For row 14 the value is also the number of decimals in the text: 1 gives 001.0 and 3 gives
    // 3.000.
    QTest::newRow("14 = 1") << 14 << 1 << "001.0";
    QTest::newRow("14 = 2") << 14 << 2 << "02.00";
    QTest::newRow("14 = 3") << 14 << 3 << "3.000";
    QTest::newRow("14 = 4") << 14 << 4 << "-";
    QTest::newRow("15 = 30") << 15 << 30 << "30";
}

void tst_editor::displayTable()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(QString, text);
    const auto t = parameterText(index, value);
    // An empty optional is the result that tells the refresh to leave a label alone. In the other
    // branch value_or makes a missing text fail as a readable mismatch.
    if (text == QStringLiteral("-"))
        QVERIFY(!t.has_value());
    else
        QCOMPARE(t.value_or(QStringLiteral("<unchanged>")), text);
}

void tst_editor::refreshShowsTheMirror()
{
    Harness h(std::make_shared<RecordingLink>());
    CONFIG1& e = openEditor(h);
    // The tick is called directly, so the test need not wait for the timer. The registers are
    // still 0, so each label shows its row's text for 0.
    e.Timer1_Timer();
    QCOMPARE(e.D_4WRW(0)->text(), QStringLiteral("AC 500V"));
    QCOMPARE(e.D_4WRW(1)->text(), QStringLiteral("0-5V,0-10V,0-20MA,0-10MA"));
    QCOMPARE(e.D_4WRW(11)->text(), QStringLiteral("4800BPS"));
    QCOMPARE(e.D_4WRW(12)->text(), QStringLiteral("无校验"));
    QCOMPARE(e.D_4WRW(14)->text(), QStringLiteral("0000"));
    for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 15})
        QCOMPARE(e.D_4WRW(i)->text(), QStringLiteral("0"));
    // Values without a text leave the label as it was.
    h.state.ParamRegs[0] = 7;
    h.state.ParamRegs[14] = 4;
    // Row 5 changes in the same tick, which proves that a row without a text is skipped on its own
    // and does not stop the rest of the refresh.
    h.state.ParamRegs[5] = -12;
    e.Timer1_Timer();
    QCOMPARE(e.D_4WRW(0)->text(), QStringLiteral("AC 500V"));
    QCOMPARE(e.D_4WRW(14)->text(), QStringLiteral("0000"));
    QCOMPARE(e.D_4WRW(5)->text(), QStringLiteral("-12"));
}

void tst_editor::writes_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("written"); // -99999: nothing is written
    // This marker must never be an expected register value. writes() compares with the same
    // literal, so both have to change together.
    const int none = -99999;
    // A combo's text is read as a number up to the first character that cannot belong to one, so
    // "1:9600 " gives 1. Text with no leading number, such as "abc", gives 0.
    QTest::newRow("11 opening text") << 11 << "1:9600 " << 1;
    QTest::newRow("11 picked 2:19200") << 11 << "2:19200 " << 2;
    QTest::newRow("11 typed 5") << 11 << "5" << 5;
    QTest::newRow("0 opening text") << 0 << "0:AC 600V/AC" << 0;
    QTest::newRow("13 item 4") << 13 << "4" << 4;
    QTest::newRow("14 item 3") << 14 << "3:00.000 " << 3;
    QTest::newRow("12 letters") << 12 << "abc" << 0;
    QTest::newRow("10 247") << 10 << "247" << 247;
    QTest::newRow("10 248") << 10 << "248" << none;
    // Row 10 accepts 1 to 247, and the limit applies before rounding: 247.4 would round to 247 and
    // 0.6 to 1, yet neither is written.
    QTest::newRow("10 247.4") << 10 << "247.4" << none;
    QTest::newRow("10 246.5") << 10 << "246.5" << 246;
    QTest::newRow("10 1") << 10 << "1" << 1;
    QTest::newRow("10 0") << 10 << "0" << none;
    QTest::newRow("10 0.6") << 10 << "0.6" << none;
    // Halves round to the even neighbour: 1.5 and 2.5 both give 2, 12.5 gives 12 and 13.5 gives
    // 14.
    QTest::newRow("10 1.5") << 10 << "1.5" << 2;
    QTest::newRow("10 2.5") << 10 << "2.5" << 2;
    // Blanks inside the number are skipped, so the two digits join to 24.
    QTest::newRow("10 2 4 with blanks") << 10 << " 2 4 " << 24;
    // Empty text counts as 0. Row 10 refuses that as below 1, while row 2 writes it.
    QTest::newRow("10 empty") << 10 << "" << none;
    QTest::newRow("text 12.5") << 4 << "12.5" << 12;
    QTest::newRow("text 13.5") << 5 << "13.5" << 14;
    QTest::newRow("text -3") << 6 << "-3" << -3;
    QTest::newRow("text abc") << 7 << "abc" << 0;
    QTest::newRow("text empty") << 2 << "" << 0;
    QTest::newRow("text hex") << 15 << "&H10" << 16;
    QTest::newRow("text exponent") << 8 << "1.5e2" << 150;
    // 3e9 is a valid double but exceeds 2147483647, so the write is dropped rather than wrapped or
    // clamped.
    QTest::newRow("text beyond 32 bits") << 9 << "3e9" << none;
    QTest::newRow("text beyond a double") << 3 << "1e999" << none;
    QTest::newRow("combo beyond 32 bits") << 1 << "99999999999" << none;
}

void tst_editor::writes()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(int, written);
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    // This number becomes the second argument of the write. Without it the argument is 1, as the
    // repeat test shows.
    h.main().Combo2->setEditText(QStringLiteral("3 "));
    CONFIG1& e = openEditor(h);
    if (QComboBox* c = e.comboOfRow(row))
        c->setEditText(text);
    else
        e.D_4wT(row)->setText(text);
    // Drops whatever was recorded while the windows opened, so the counts below cover the click
    // alone.
    link->calls.clear();
    e.Command3(row)->click();
    const auto writes = link->named(QStringLiteral("Set_4X_D1"));
    QCOMPARE(link->calls.size(), writes.size()); // the editor only writes
    if (written == -99999) {
        QCOMPARE(writes.size(), size_t(0));
        return;
    }
    QCOMPARE(writes.size(), size_t(1));
    // The register argument is one above the row: row 10 writes to 11.
    QCOMPARE(writes[0].args, (std::vector<int32_t>{1, 3, row + 1, written}));
    // The value is also kept in the link settings, in one slot for combo rows and another for text
    // rows.
    const int slot = e.comboOfRow(row) ? Link::ComboValue : Link::TextValue;
    QCOMPARE(h.state.LinkSettings[size_t(slot)], written);
}

void tst_editor::failedWriteIsRepeatedOnce_data()
{
    // The results are returned by successive writes. Only -8888 causes a repeat, and only one: a
    // second -8888 ends the attempt, and -1 is not repeated at all.
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("calls");
    QTest::newRow("-8888 then -8888") << QList<int>{-8888, -8888} << 2;
    QTest::newRow("-8888 then 0") << QList<int>{-8888, 0} << 2;
    QTest::newRow("0") << QList<int>{0} << 1;
    QTest::newRow("other failure") << QList<int>{-1} << 1;
}

void tst_editor::failedWriteIsRepeatedOnce()
{
    QFETCH(QList<int>, results);
    QFETCH(int, calls);
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    CONFIG1& e = openEditor(h);
    link->writeResults.assign(results.begin(), results.end());
    e.D_4wT(4)->setText(QStringLiteral("2500"));
    e.Command3(4)->click();
    const auto writes = link->named(QStringLiteral("Set_4X_D1"));
    QCOMPARE(int(writes.size()), calls);
    // The repeat must send the same arguments as the first try: row 4 goes out as register 5 with
    // 2500.
    for (const auto& w : writes)
        QCOMPARE(w.args, (std::vector<int32_t>{1, 1, 5, 2500}));
    QVERIFY(e.isVisible()); // no message, nothing else changes
}

void tst_editor::backShowsTheMainWindowAndForgets()
{
    Harness h(std::make_shared<RecordingLink>());
    CONFIG1& e = openEditor(h);
    e.D_4wT(2)->setText(QStringLiteral("123"));
    e.Combo19->setEditText(QStringLiteral("2:19200 "));
    QTest::mouseClick(e.Command11, Qt::LeftButton);
    QVERIFY(!h.program->editor());
    QVERIFY(h.main().isVisible());
    // Command21 is still enabled after the return, so Command9 is not clicked again. The new
    // editor must show its opening values, not the 123 and "2:19200 " entered before.
    QTest::mouseClick(h.main().Command21, Qt::LeftButton);
    CONFIG1& again = *h.program->editor();
    QVERIFY(again.D_4wT(2)->text().isEmpty());
    QCOMPARE(again.Combo19->currentText(), QStringLiteral("1:9600 "));
    QCOMPARE(again.tabs->currentIndex(), 2);
    // Esc is the same as " Esc 返回".
    again.activateWindow();
    QTest::keyClick(&again, Qt::Key_Escape);
    // Closing by key may finish only after more events are handled, so the check polls for up to a
    // second.
    QVERIFY(waitFor([&] { return h.program->editor() == nullptr; }, 1000));
    QVERIFY(h.main().isVisible());
}

void tst_editor::writeReachesTheMeterAndComesBack()
{
    Harness h;
    Simulator sim;
    QVERIFY(sim.isReady());
    CONFIG1& e = openEditor(h);
    Met1& poll = *h.program->met1();
    e.tabs->setCurrentIndex(0);
    e.D_4wT(4)->setText(QStringLiteral("2600"));
    e.Command3(4)->click();
    // The order matters: the click writes to the meter, the poll reads the registers back into
    // ParamRegs, and the editor's tick then copies them to the labels. Ticking the editor first
    // would show the old value.
    poll.Timer1_Timer();
    e.Timer1_Timer();
    QCOMPARE(h.state.ParamRegs[4], 2600);
    QCOMPARE(e.D_4WRW(4)->text(), QStringLiteral("2600"));
    // A value the meter refuses is repeated once and changes nothing.
    e.Combo11->setEditText(QStringLiteral("7"));
    e.Command3(0)->click();
    poll.Timer1_Timer();
    QCOMPARE(h.state.ParamRegs[0], 0);
    QTest::mouseClick(e.Command11, Qt::LeftButton);
    // The main window shows the new value only after its own refresh, which reads the same
    // ParamRegs.
    h.main().Timer1_Timer();
    QCOMPARE(h.main().D_4W(4)->text(), QStringLiteral("2600"));
}

// Supplies main() with the application object that widgets need. The moc include below is required
// because the Q_OBJECT class is declared in a .cpp file; without it the program does not link.
QTEST_MAIN(tst_editor)
#include "tst_editor.moc"
