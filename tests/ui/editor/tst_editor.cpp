// The parameter editor: its opening state, the display of the mirror, the
// write rule for every kind of input, and one write through the simulated
// meter. The display table itself is tested with the register map.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include "link/Poller.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/readout/ClockPanel.h"

using namespace tr;
using namespace tr::test;

namespace {

// Brings a fresh main window to the point where the editor is up. The openButton click has to come
// first, because editorButton is disabled until then. The returned reference holds only while
// program->editor() is not null, so a test that leaves the editor must fetch it again.
ParameterEditor& openEditor(Harness& h)
{
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("editorButton")),
                      Qt::LeftButton);
    ParameterEditor& e = *h.program->editor();
    // Rows 10, 11 and 12 ask before writing. Answering yes here lets the tests write them without
    // a dialog; linkSettingsAskFirst puts its own function in place.
    e.confirm = [](const QString&) { return true; };
    return e;
}

// Outcome text of the last write on a row, read from the label beside it; row counts from 0 as in
// the object names.
QString resultOf(ParameterEditor& e, int row)
{
    return child<QLabel>(&e, QStringLiteral("writeResult%1").arg(row))->text();
}

} // namespace

// Each test builds its own Harness, so no state passes between them. Tests given a RecordingLink
// check the calls made and can script the results; the two that start a Simulator go through a
// real exchange and poll by hand.
class tst_editor : public QObject {
    Q_OBJECT
private slots:
    void openingState();
    void refreshShowsTheMirror();
    void writes_data();
    void writes();
    void failedWriteIsRepeatedOnce_data();
    void failedWriteIsRepeatedOnce();
    void backShowsTheMainWindowAndForgets();
    void writeReachesTheMeterAndComesBack();
    void writeResults_data();
    void writeResults();
    void linkSettingsAskFirst();
    void addressWriteIsFollowed();
    void closeBoxActsAsBack();
    void escapeWithAnOpenList();
};

void tst_editor::openingState()
{
    Harness h(std::make_shared<RecordingLink>());
    QVERIFY(!child<QPushButton>(&h.main(), QStringLiteral("editorButton"))->isEnabled());
    ParameterEditor& e = openEditor(h);
    QVERIFY(e.isVisible());
    QVERIFY(!h.main().isVisible());
    // The main window is only hidden while the editor is up: its refresh and clock timers must
    // keep running.
    QVERIFY(child<QTimer>(&h.main(), QStringLiteral("refreshTimer"))->isActive() &&
            child<QTimer>(&h.main(), QStringLiteral("clockTimer"))->isActive());
    QCOMPARE(child<QTabBar>(&e, QStringLiteral("tabStrip"))->count(), 4);
    QStringList names;
    for (int i = 0; i < 4; ++i)
        names << child<QTabBar>(&e, QStringLiteral("tabStrip"))->tabText(i);
    QCOMPARE(names, (QStringList{"继电器", "变送", "输入", "通讯"}));
    QCOMPARE(child<QTabBar>(&e, QStringLiteral("tabStrip"))->currentIndex(), 2);
    // Row 2 belongs to the tab at index 2 and row 4 to the one at index 0, so their visibility
    // shows which tab's rows are on screen.
    QVERIFY(child<QLineEdit>(&e, QStringLiteral("input%1").arg(2))->isVisible());
    QVERIFY(!child<QLineEdit>(&e, QStringLiteral("input%1").arg(4))->isVisible());
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input0"))->currentText(),
             QStringLiteral("0:AC 600V/AC"));
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input13"))->currentText(), QStringLiteral("0"));
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input14"))->currentText(),
             QStringLiteral("0:00000"));
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input1"))->currentText(),
             QStringLiteral("0:0-5V,0-10V,0-20MA,0-10MA"));
    // The trailing blank belongs to the item text here and in several other items, so the
    // comparison has to include it.
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input11"))->currentText(),
             QStringLiteral("1:9600 "));
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input12"))->currentText(),
             QStringLiteral("0:无校验"));
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input13"))->itemText(4), QStringLiteral("4"));
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input13"))->itemText(5), QStringLiteral("5 "));
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input14"))->count(), 5);
    QCOMPARE(child<QComboBox>(&e, QStringLiteral("input0"))->itemText(1),
             QStringLiteral("1:AC 6A "));
    // The typed rows. The remaining ones, 0, 1 and 11 to 14, are pick lists.
    for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 15})
        QVERIFY(child<QLineEdit>(&e, QStringLiteral("input%1").arg(i)) &&
                child<QLineEdit>(&e, QStringLiteral("input%1").arg(i))->text().isEmpty());
    // Both kinds of input share the name pattern input%1, and child() gives null when the type
    // does not match. The other tests rely on this to find out which kind a row has.
    QVERIFY(!child<QLineEdit>(&e, QStringLiteral("input%1").arg(0)) &&
            !child<QLineEdit>(&e, QStringLiteral("input%1").arg(11)));
    for (int i = 0; i < 16; ++i) {
        QVERIFY(child<QLabel>(&e, QStringLiteral("valueField%1").arg(i))->text().isEmpty());
        QCOMPARE(child<QPushButton>(&e, QStringLiteral("writeButton%1").arg(i))->text(),
                 QStringLiteral("修改"));
    }
    QCOMPARE(child<QPushButton>(&e, QStringLiteral("backButton"))->text(),
             QStringLiteral(" Esc 返回"));
    QCOMPARE(child<QTimer>(&e, QStringLiteral("refreshTimer"))->interval(), 1000);
    QVERIFY(child<QTimer>(&e, QStringLiteral("refreshTimer"))->isActive());
    // Switching tabs shows that tab's rows and changes no value.
    child<QTabBar>(&e, QStringLiteral("tabStrip"))->setCurrentIndex(0);
    QVERIFY(child<QLineEdit>(&e, QStringLiteral("input%1").arg(4))->isVisible());
    QVERIFY(!child<QLineEdit>(&e, QStringLiteral("input%1").arg(2))->isVisible());
}

void tst_editor::refreshShowsTheMirror()
{
    Harness h(std::make_shared<RecordingLink>());
    ParameterEditor& e = openEditor(h);
    // Calling the tick directly avoids waiting a second for the timer. Until the first tick the
    // value labels are empty.
    e.onRefreshTick();
    // The value labels have texts of their own, separate from the pick lists: row 0 reads AC 500V
    // here while its list opens at 0:AC 600V/AC.
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(0))->text(),
             QStringLiteral("AC 500V"));
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(1))->text(),
             QStringLiteral("0-5V,0-10V,0-20MA,0-10MA"));
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(11))->text(),
             QStringLiteral("4800BPS"));
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(12))->text(),
             QStringLiteral("无校验"));
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(14))->text(),
             QStringLiteral("0000"));
    // Rows without a text for their value show the plain number.
    for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 15})
        QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(i))->text(),
                 QStringLiteral("0"));
    // Values without a text leave the label as it was.
    h.state().paramRegs[0] = 7;
    h.state().paramRegs[14] = 4;
    // Row 5 shows plain numbers, negative ones included. Its change also proves that this tick did
    // redraw, so the unchanged labels of rows 0 and 14 were really left alone.
    h.state().paramRegs[5] = -12;
    e.onRefreshTick();
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(0))->text(),
             QStringLiteral("AC 500V"));
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(14))->text(),
             QStringLiteral("0000"));
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(5))->text(),
             QStringLiteral("-12"));
}

// Each entry is a row, the text put into its input and the value expected at the link. Together
// they fix how text becomes a number, how it is rounded and which range is accepted.
void tst_editor::writes_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("written"); // -99999: nothing is written
    // Lies outside what the editor accepts, as even -32769 is refused, so it cannot be mistaken
    // for a written value.
    const int none = -99999;
    // For a list item the number before the colon is the value, so "1:9600 " writes 1 and not
    // 9600.
    QTest::newRow("11 opening text") << 11 << "1:9600 " << 1;
    QTest::newRow("11 picked 2:19200") << 11 << "2:19200 " << 2;
    // The lists are editable, and a bare number typed into one is taken as it is.
    QTest::newRow("11 typed 5") << 11 << "5" << 5;
    QTest::newRow("0 opening text") << 0 << "0:AC 600V/AC" << 0;
    QTest::newRow("13 item 4") << 13 << "4" << 4;
    QTest::newRow("14 item 3") << 14 << "3:00.000 " << 3;
    QTest::newRow("12 letters: no number") << 12 << "abc" << none;
    QTest::newRow("10 247") << 10 << "247" << 247;
    QTest::newRow("10 248") << 10 << "248" << none;
    // Row 10 accepts 1 to 247, and the limit applies before rounding: 247.4 would round to 247 and
    // 0.6 to 1, yet both are refused.
    QTest::newRow("10 247.4") << 10 << "247.4" << none;
    // Halves round to the even neighbour: 246.5 gives 246, 1.5 gives 2 and 2.5 gives 2 as well.
    // The typed rows below do the same, with 12.5 giving 12 and 13.5 giving 14.
    QTest::newRow("10 246.5") << 10 << "246.5" << 246;
    QTest::newRow("10 1") << 10 << "1" << 1;
    QTest::newRow("10 0") << 10 << "0" << none;
    QTest::newRow("10 0.6") << 10 << "0.6" << none;
    QTest::newRow("10 1.5") << 10 << "1.5" << 2;
    QTest::newRow("10 2.5") << 10 << "2.5" << 2;
    // Blanks are dropped even between digits, so this reads as 24 and not as 2.
    QTest::newRow("10 2 4 with blanks") << 10 << " 2 4 " << 24;
    QTest::newRow("10 empty") << 10 << "" << none;
    QTest::newRow("text 12.5") << 4 << "12.5" << 12;
    QTest::newRow("text 13.5") << 5 << "13.5" << 14;
    QTest::newRow("text -3") << 6 << "-3" << -3;
    QTest::newRow("text abc: no number") << 7 << "abc" << none;
    QTest::newRow("text empty: no number") << 2 << "" << none;
    QTest::newRow("text full-width digits: no number") << 2 << "１２" << none;
    QTest::newRow("text Arabic-Indic digits: no number") << 3 << "١٢" << none;
    // Reading stops at the first character that does not fit, and what came before counts. Text
    // that starts with no number at all, such as abc, is refused.
    QTest::newRow("text 12abc") << 4 << "12abc" << 12;
    QTest::newRow("text 0 is a number") << 5 << "0" << 0;
    QTest::newRow("text hex") << 15 << "&H10" << 16;
    QTest::newRow("text exponent") << 8 << "1.5e2" << 150;
    QTest::newRow("text beyond 32 bits") << 9 << "3e9" << none;
    // The value must fit 16 bits, read either as unsigned or as signed: 65535 passes and so does
    // -3, while 65536 and -32769 are refused.
    QTest::newRow("text beyond 16 bits") << 9 << "65536" << none;
    QTest::newRow("text 65535") << 9 << "65535" << 65535;
    QTest::newRow("text -32769") << 9 << "-32769" << none;
    // Overflows already while being read as a double, before any range check on integers could
    // apply.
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
    // Address 3 instead of the default 1, set before the line is opened, so that the recorded
    // calls show the chosen address being used.
    child<QComboBox>(&h.main(), QStringLiteral("addressList"))->setEditText(QStringLiteral("3 "));
    ParameterEditor& e = openEditor(h);
    // setEditText also covers text that is no list item, which picking by index could not.
    if (QComboBox* c = child<QComboBox>(&e, QStringLiteral("input%1").arg(row)))
        c->setEditText(text);
    else
        child<QLineEdit>(&e, QStringLiteral("input%1").arg(row))->setText(text);
    // Drops the calls made while opening, so that the size check below counts only what the button
    // caused.
    link->calls.clear();
    // click() works on a button that is not visible, so rows on other tabs need no tab switch.
    child<QPushButton>(&e, QStringLiteral("writeButton%1").arg(row))->click();
    const auto writes = link->named(QStringLiteral("writeRegister"));
    QCOMPARE(link->calls.size(), writes.size()); // the editor only writes
    if (written == -99999) {
        QCOMPARE(writes.size(), size_t(0));
        QVERIFY2(resultOf(e, row).startsWith(QStringLiteral("未写入")),
                 qPrintable(resultOf(e, row)));
        return;
    }
    QCOMPARE(writes.size(), size_t(1));
    QCOMPARE(resultOf(e, row), QStringLiteral("已写入 %1").arg(written));
    // The second argument is the meter address and the third the register, counted from 1. Row 10
    // with 247 is therefore recorded as 1, 3, 11, 247.
    QCOMPARE(writes[0].args, (std::vector<int32_t>{1, 3, row + 1, written}));
    // The last value is kept apart for lists and typed inputs, so the kind of row decides which
    // getter to compare.
    const bool fromList = child<QComboBox>(&e, QStringLiteral("input%1").arg(row)) != nullptr;
    QCOMPARE(fromList ? e.listValue() : e.typedValue(), written);
}

void tst_editor::failedWriteIsRepeatedOnce_data()
{
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("calls");
    // Only -8888 leads to a repeat, and only to one: a second -8888 ends the attempt, and -1 is
    // not repeated.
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
    ParameterEditor& e = openEditor(h);
    // Results for the coming writes, handed out in order: the first to the write, the second to
    // its repeat.
    link->writeResults.assign(results.begin(), results.end());
    child<QLineEdit>(&e, QStringLiteral("input%1").arg(4))->setText(QStringLiteral("2500"));
    child<QPushButton>(&e, QStringLiteral("writeButton%1").arg(4))->click();
    const auto writes = link->named(QStringLiteral("writeRegister"));
    QCOMPARE(int(writes.size()), calls);
    // The repeat must be identical to the first call: address 1, as the address list was not
    // touched, and register 5 for row 4.
    for (const auto& w : writes)
        QCOMPARE(w.args, (std::vector<int32_t>{1, 1, 5, 2500}));
    QVERIFY(e.isVisible()); // no message, nothing else changes
}

void tst_editor::backShowsTheMainWindowAndForgets()
{
    Harness h(std::make_shared<RecordingLink>());
    ParameterEditor& e = openEditor(h);
    child<QLineEdit>(&e, QStringLiteral("input%1").arg(2))->setText(QStringLiteral("123"));
    child<QComboBox>(&e, QStringLiteral("input11"))->setEditText(QStringLiteral("2:19200 "));
    QTest::mouseClick(child<QPushButton>(&e, QStringLiteral("backButton")), Qt::LeftButton);
    // The editor is gone as soon as the click returns, so e must not be used from here on.
    QVERIFY(!h.program->editor());
    QVERIFY(h.main().isVisible());
    // The line is still open, so editorButton works straight away; openEditor would click
    // openButton a second time.
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("editorButton")),
                      Qt::LeftButton);
    ParameterEditor& again = *h.program->editor();
    QVERIFY(child<QLineEdit>(&again, QStringLiteral("input%1").arg(2))->text().isEmpty());
    QCOMPARE(child<QComboBox>(&again, QStringLiteral("input11"))->currentText(),
             QStringLiteral("1:9600 "));
    QCOMPARE(child<QTabBar>(&again, QStringLiteral("tabStrip"))->currentIndex(), 2);
    // Esc is the same as " Esc 返回".
    again.activateWindow();
    QTest::keyClick(&again, Qt::Key_Escape);
    // Waits in the event loop, as the editor may go only after the key event has been handled.
    QVERIFY(waitFor([&] { return h.program->editor() == nullptr; }, 1000));
    QVERIFY(h.main().isVisible());
}

// The round trip: the write goes to the simulated meter, a poll brings the register back into the
// mirror, and a tick draws the mirror.
void tst_editor::writeReachesTheMeterAndComesBack()
{
    Harness h;
    Simulator sim;
    QVERIFY(sim.isReady());
    ParameterEditor& e = openEditor(h);
    Poller& poll = *h.program->line().poller();
    child<QTabBar>(&e, QStringLiteral("tabStrip"))->setCurrentIndex(0);
    child<QLineEdit>(&e, QStringLiteral("input%1").arg(4))->setText(QStringLiteral("2600"));
    child<QPushButton>(&e, QStringLiteral("writeButton%1").arg(4))->click();
    // Poll before tick: the tick only draws what the mirror holds, so the other order would show
    // the old value.
    poll.pollOnce();
    e.onRefreshTick();
    QCOMPARE(h.state().paramRegs[4], 2600);
    QCOMPARE(child<QLabel>(&e, QStringLiteral("valueField%1").arg(4))->text(),
             QStringLiteral("2600"));
    // A value the meter refuses is repeated once and changes nothing.
    child<QComboBox>(&e, QStringLiteral("input0"))->setEditText(QStringLiteral("7"));
    child<QPushButton>(&e, QStringLiteral("writeButton%1").arg(0))->click();
    poll.pollOnce();
    QCOMPARE(h.state().paramRegs[0], 0);
    QTest::mouseClick(child<QPushButton>(&e, QStringLiteral("backButton")), Qt::LeftButton);
    // The main window draws the same mirror, so its own tick is enough to show the new value
    // there.
    h.main().onRefreshTick();
    QCOMPARE(child<QLabel>(&h.main(), QStringLiteral("param%1").arg(4))->text(),
             QStringLiteral("2600"));
}

void tst_editor::writeResults_data()
{
    QTest::addColumn<QList<int>>("results"); // the write and its repeat
    QTest::addColumn<int>("error");          // what the library says, -1: it cannot tell
    QTest::addColumn<QString>("shown");
    QTest::newRow("done") << QList<int>{0} << 0 << "已写入 2500";
    QTest::newRow("done at the repeat") << QList<int>{-8888, 0} << 0 << "已写入 2500";
    // This entry and the three after it fail with the same two results. Only the error code
    // differs, so the shown text must come from that code and not from the return value.
    QTest::newRow("refused by the meter") << QList<int>{-8888, -8888} << 3 << "仪表拒绝该值";
    QTest::newRow("no answer") << QList<int>{-8888, -8888} << 1 << "仪表无应答（已重试一次）";
    QTest::newRow("device gone") << QList<int>{-8888, -8888} << 4 << "写入失败：端口不存在或已拔出";
    QTest::newRow("a library that cannot tell")
        << QList<int>{-8888, -8888} << -1 << "写入失败：通讯失败";
}

void tst_editor::writeResults()
{
    QFETCH(QList<int>, results);
    QFETCH(int, error);
    QFETCH(QString, shown);
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    ParameterEditor& e = openEditor(h);
    link->writeResults.assign(results.begin(), results.end());
    // For -1 the link keeps the error code it was made with, which stands for a library that gives
    // no reason.
    if (error >= 0)
        link->errorCode = error;
    child<QLineEdit>(&e, QStringLiteral("input4"))->setText(QStringLiteral("2500"));
    child<QPushButton>(&e, QStringLiteral("writeButton4"))->click();
    QCOMPARE(resultOf(e, 4), shown);
}

void tst_editor::linkSettingsAskFirst()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    ParameterEditor& e = openEditor(h);
    QStringList asked;
    bool answer = false;
    // Captures answer by reference, so setting it to true further down changes the reply without
    // installing a new function.
    e.confirm = [&](const QString& q) {
        asked << q;
        return answer;
    };
    // The three rows that ask first. The value 2 is acceptable in each, so the refused answer is
    // the only thing that stops the write.
    for (int row : {10, 11, 12}) {
        if (auto* c = child<QComboBox>(&e, QStringLiteral("input%1").arg(row)))
            c->setEditText(QStringLiteral("2"));
        else
            child<QLineEdit>(&e, QStringLiteral("input%1").arg(row))->setText(QStringLiteral("2"));
        child<QPushButton>(&e, QStringLiteral("writeButton%1").arg(row))->click();
        QCOMPARE(resultOf(e, row), QStringLiteral("未写入：已取消"));
    }
    QCOMPARE(asked.size(), 3);
    QVERIFY(link->named(QStringLiteral("writeRegister")).empty());
    // Other registers are written without a question.
    child<QLineEdit>(&e, QStringLiteral("input4"))->setText(QStringLiteral("2500"));
    child<QPushButton>(&e, QStringLiteral("writeButton4"))->click();
    QCOMPARE(asked.size(), 3);
    answer = true;
    // Row 11 still holds the 2 from the loop. With the write of row 4 this makes two recorded
    // writes, the cancelled ones leaving none.
    child<QPushButton>(&e, QStringLiteral("writeButton11"))->click();
    QCOMPARE(asked.size(), 4);
    QCOMPARE(link->named(QStringLiteral("writeRegister")).size(), size_t(2));
}

// After the meter took its new address, the poll asks it there.
void tst_editor::addressWriteIsFollowed()
{
    Harness h;
    Simulator sim;
    QVERIFY(sim.isReady());
    ParameterEditor& e = openEditor(h);
    child<QLineEdit>(&e, QStringLiteral("input10"))->setText(QStringLiteral("7"));
    child<QPushButton>(&e, QStringLiteral("writeButton10"))->click();
    QCOMPARE(resultOf(e, 10), QStringLiteral("已写入 7"));
    // Both the link settings and the address list in the main window must follow the write;
    // otherwise the next poll would still ask the old address.
    QCOMPARE(h.state().link.address, 7);
    QCOMPARE(child<QComboBox>(&h.main(), QStringLiteral("addressList"))->currentText(),
             QStringLiteral("7 "));
    // Cleared so that a reading left from address 1 cannot satisfy the check after the poll.
    h.state().readings[2] = 0;
    h.program->line().poller()->pollOnce();
    QVERIFY(h.state().readings[2] > 4990); // the meter answers at 7
}

void tst_editor::closeBoxActsAsBack()
{
    Harness h(std::make_shared<RecordingLink>());
    ParameterEditor& e = openEditor(h);
    // close() returns false because the editor refuses the close event and goes back by its own
    // path. The editor disappears afterwards, and exits staying 0 shows that the program does not
    // end.
    QVERIFY(!e.close()); // the window system's close request
    QVERIFY(waitFor([&] { return h.program->editor() == nullptr; }, 1000));
    QVERIFY(h.main().isVisible());
    QCOMPARE(h.exits, 0);
}

void tst_editor::escapeWithAnOpenList()
{
    Harness h(std::make_shared<RecordingLink>());
    ParameterEditor& e = openEditor(h);
    e.activateWindow();
    auto* list = child<QComboBox>(&e, QStringLiteral("input0"));
    list->showPopup();
    // The popup must be up before the key is sent, since it is the receiver and would otherwise be
    // null.
    QVERIFY(waitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 1000));
    // While a list is open the key goes to the popup and not to the editor. One press must still
    // lead back to the main window.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QVERIFY(waitFor([&] { return h.program->editor() == nullptr; }, 1000));
    QVERIFY(h.main().isVisible());
}

// Supplies main() with the QApplication the widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_editor)
#include "tst_editor.moc"
