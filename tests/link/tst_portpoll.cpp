// The port panel through real clicks, and the poll cycle with its yields.
#include <QtTest>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "Met1.h"
#include "TestSupport.h"
#include "ssqx.h"

using namespace tr;
using namespace tr::test;

class tst_portpoll : public QObject {
    Q_OBJECT
private slots:
    void openWithStartSelections();
    void typedPortTexts_data();
    void typedPortTexts();
    void closeBeforeOpenAndOpenTwice();
    void settingsApplyAtTheNextOpen();
    void missingLibrarySkipsCallsOnly();
    void oneTickFillsTheTables();
    void closeDuringAYieldDoesNotShortenTheTick();
    void nestedTickIsDropped();
    void failedReadsKeepTheirSlots();
};

void tst_portpoll::openWithStartSelections()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    ssqx& w = h.main();
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    const auto opens = link->named(QStringLiteral("OpenPort_Modbus"));
    QCOMPARE(opens.size(), size_t(1));
    QCOMPARE(opens[0].args, (std::vector<int32_t>{1, 1, 0}));
    QCOMPARE(h.state.LinkSettings[Link::Address], 1);
    QVERIFY(w.Command21->isEnabled());
    QVERIFY(w.Command23->isEnabled());
    QVERIFY(h.program->met1()->Timer1->isActive());
    QCOMPARE(h.program->met1()->Timer1->interval(), 500);

    QTest::mouseClick(w.Command10, Qt::LeftButton);
    QCOMPARE(link->named(QStringLiteral("ClosePort_Modbus"))[0].args, std::vector<int32_t>{1});
    QVERIFY(!w.Command21->isEnabled());
    QVERIFY(!w.Command23->isEnabled());
    QVERIFY(!h.program->met1()->Timer1->isActive());
    QVERIFY(w.Command9->isEnabled() && w.Command10->isEnabled());
}

void tst_portpoll::typedPortTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("COM3") << "COM3" << 0;
    QTest::newRow("leading blank") << " 7" << 7;
    QTest::newRow("12abc") << "12abc" << 12;
    QTest::newRow("2.5 to even") << "2.5" << 2;
    QTest::newRow("3.5 to even") << "3.5" << 4;
    QTest::newRow("hex") << "&HA" << 10;
    QTest::newRow("too large keeps the slot") << "9e12" << 5;
    QTest::newRow("overflowing a double keeps the slot") << "1e999" << 5;
}

void tst_portpoll::typedPortTexts()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    ssqx& w = h.main();
    h.state.LinkSettings[Link::Port] = 5;
    w.Combo1->setEditText(text);
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    QCOMPARE(h.state.LinkSettings[Link::Port], port);
    QCOMPARE(link->named(QStringLiteral("OpenPort_Modbus"))[0].args[0], port);
}

void tst_portpoll::closeBeforeOpenAndOpenTwice()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    ssqx& w = h.main();
    QTest::mouseClick(w.Command10, Qt::LeftButton);
    QCOMPARE(link->calls.size(), size_t(1));
    QCOMPARE(link->calls[0].name, QStringLiteral("ClosePort_Modbus"));
    QCOMPARE(link->calls[0].args, std::vector<int32_t>{0});
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    QCOMPARE(link->named(QStringLiteral("OpenPort_Modbus")).size(), size_t(2));
    QCOMPARE(link->named(QStringLiteral("ClosePort_Modbus")).size(), size_t(1));
}

void tst_portpoll::settingsApplyAtTheNextOpen()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    ssqx& w = h.main();
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    w.Combo2->setCurrentIndex(4);
    QTest::mouseClick(w.Option1(2), Qt::LeftButton);
    QTest::mouseClick(w.Option2(2), Qt::LeftButton);
    QCOMPARE(h.state.LinkSettings[Link::Address], 1);
    h.program->met1()->Timer1_Timer();
    QCOMPARE(link->named(QStringLiteral("Get_3X_D8")).back().args[1], 1);
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    QCOMPARE(h.state.LinkSettings[Link::Address], 5);
    QCOMPARE(link->named(QStringLiteral("OpenPort_Modbus")).back().args,
             (std::vector<int32_t>{1, 2, 2}));
}

void tst_portpoll::missingLibrarySkipsCallsOnly()
{
    Harness h(std::make_shared<LinkLibrary>(QStringLiteral("/nonexistent/libmodbus485.so")));
    ssqx& w = h.main();
    QVERIFY(!h.program->link().isLoaded());
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    QVERIFY(w.Command21->isEnabled());
    QVERIFY(h.program->met1()->Timer1->isActive());
    h.program->met1()->Timer1_Timer();
    QCOMPARE(h.state.Readings[0], 0.0f);
    QTest::mouseClick(w.Command10, Qt::LeftButton);
    QVERIFY(!w.Command21->isEnabled());
}

void tst_portpoll::oneTickFillsTheTables()
{
    auto link = std::make_shared<RecordingLink>();
    link->input = {2205, -1, 5000, 4, 5, 6, 7, 8};
    for (int i = 0; i < 16; ++i)
        link->holding[size_t(i)] = 100 + i;
    link->bits = {1, 0};
    Harness h(link);
    QTest::mouseClick(h.main().Command9, Qt::LeftButton);
    Met1& m = *h.program->met1();
    int yields = 0;
    m.yield = [&] { ++yields; };
    m.Timer1_Timer();
    QCOMPARE(yields, 4);
    std::vector<QString> order;
    for (const auto& c : link->calls)
        order.push_back(c.name);
    QCOMPARE(order, (std::vector<QString>{"OpenPort_Modbus", "Get_3X_D8", "Get_4X_D16",
                                          "Get_1X_Bit1", "Get_1X_Bit1"}));
    QCOMPARE(link->calls[1].args, (std::vector<int32_t>{1, 1, 1}));
    QCOMPARE(link->calls[3].args[2], 1);
    QCOMPARE(link->calls[4].args[2], 2);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(h.state.InputRegs[size_t(i)], link->input[size_t(i)]);
        QCOMPARE(h.state.Readings[size_t(i)], float(link->input[size_t(i)]));
    }
    QCOMPARE(h.state.Readings[0], 2205.0f); // no scaling
    QCOMPARE(h.state.Readings[8], 0.0f);
    QCOMPARE(h.state.ParamRegs[15], 115);
    QCOMPARE(h.state.AlarmBits[0], 1);
    QCOMPARE(h.state.AlarmBits[1], 0);
}

void tst_portpoll::closeDuringAYieldDoesNotShortenTheTick()
{
    auto link = std::make_shared<RecordingLink>();
    link->input[0] = 42;
    Harness h(link);
    ssqx& w = h.main();
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    Met1& m = *h.program->met1();
    int yields = 0;
    m.yield = [&] {
        if (++yields == 1)
            QTest::mouseClick(w.Command10, Qt::LeftButton);
    };
    m.Timer1_Timer();
    QCOMPARE(yields, 4);
    std::vector<QString> order;
    for (const auto& c : link->calls)
        order.push_back(c.name);
    QCOMPARE(order, (std::vector<QString>{"OpenPort_Modbus", "Get_3X_D8", "ClosePort_Modbus",
                                          "Get_4X_D16", "Get_1X_Bit1", "Get_1X_Bit1"}));
    QVERIFY(!m.Timer1->isActive());
    // After the close no tick comes; the tables keep the last values.
    QTest::qWait(700);
    QCOMPARE(link->named(QStringLiteral("Get_3X_D8")).size(), size_t(1));
    QCOMPARE(h.state.Readings[0], 42.0f);
}

void tst_portpoll::nestedTickIsDropped()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    QTest::mouseClick(h.main().Command9, Qt::LeftButton);
    Met1& m = *h.program->met1();
    m.yield = [&] { m.Timer1_Timer(); }; // the timer comes due inside a yield
    m.Timer1_Timer();
    QCOMPARE(m.droppedTicks(), 4);
    QCOMPARE(link->named(QStringLiteral("Get_3X_D8")).size(), size_t(1));
    QCOMPARE(link->named(QStringLiteral("Get_1X_Bit1")).size(), size_t(2));
    m.yield = [] {};
    m.Timer1_Timer(); // the next tick runs normally
    QCOMPARE(link->named(QStringLiteral("Get_3X_D8")).size(), size_t(2));
}

void tst_portpoll::failedReadsKeepTheirSlots()
{
    auto link = std::make_shared<RecordingLink>();
    link->input[0] = 9;
    link->bits = {1, 1};
    Harness h(link);
    QTest::mouseClick(h.main().Command9, Qt::LeftButton);
    Met1& m = *h.program->met1();
    m.yield = [] {};
    m.Timer1_Timer();
    link->readsFail = true;
    link->input[0] = 1;
    link->bits = {0, 0};
    m.Timer1_Timer();
    QCOMPARE(h.state.Readings[0], 9.0f);
    QCOMPARE(h.state.AlarmBits[0], 1); // a failed relay read is not "closed" or "open"
    QCOMPARE(h.state.AlarmBits[1], 1);
}

QTEST_MAIN(tst_portpoll)
#include "tst_portpoll.moc"
