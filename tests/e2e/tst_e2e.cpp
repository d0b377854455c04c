// The whole program in one process on the real event loop: splash, main
// window, the link to the simulated meter, the log, the chart, the ruler, the
// editor and the exit.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTimer>

#include "CONFIG1.h"
#include "Helpers.h"
#include "Met1.h"
#include "SampleDb.h"
#include "TestSupport.h"
#include "frmSplash.h"
#include "mscom.h"
#include "ssqx.h"

using namespace tr;
using namespace tr::test;

class tst_e2e : public QObject {
    Q_OBJECT
private slots:
    void wholeRoadOfASample();
};

void tst_e2e::wholeRoadOfASample()
{
    setUpFonts();
    DataDir data;
    Simulator sim({QStringLiteral("--pace"), QStringLiteral("--value"), QStringLiteral("2200")});
    QVERIFY(sim.isReady());

    SharedState state;
    SystemClock clock;
    int exits = 0;
    ProgramOptions o;
    o.endProcess = [&] { ++exits; };
    Program program(state, clock, o);
    QCOMPARE(program.options().sampleDbPath, data.dbPath());
    program.start();
    QVERIFY(program.splash()->isVisible());
    QVERIFY(
        waitFor([&] { return program.mainWindow() && program.mainWindow()->isVisible(); }, 4000));
    ssqx& w = *program.mainWindow();
    QVERIFY(program.logger()->Timer1->isActive());
    QVERIFY(!program.met1()->Timer1->isActive());
    QVERIFY(QFile::exists(data.dbPath()));

    // Open port 1 with the start-up selections; the meter's values arrive.
    QTest::mouseClick(w.Command9, Qt::LeftButton);
    QVERIFY(program.met1()->Timer1->isActive());
    QVERIFY(waitFor([&] { return w.D_3W(0)->text().toInt() > 1500; }, 3000));
    QVERIFY(waitFor([&] { return w.D_4W(2)->text() == QStringLiteral("5000"); }, 2000));
    QVERIFY(w.D_3W(2)->text().toInt() > 4990);

    // One record per second in consecutive slots, and live samples on the chart.
    SampleDb db;
    QVERIFY(db.open(data.dbPath()));
    const int32_t p0 = db.readPosition().value_or(-1);
    QTest::qWait(3200);
    const int32_t p1 = db.readPosition().value_or(-1);
    QVERIFY2(p1 - p0 >= 2 && p1 - p0 <= 5, qPrintable(QStringLiteral("%1 %2").arg(p0).arg(p1)));
    QVERIFY(db.readSlot(p1).has_value());
    QVERIFY(db.readSlot(p1)->values[0] > 1500);
    QVERIFY(w.win.LiveSlot > 241);
    QVERIFY(w.chart.ChartValue[size_t(w.win.LiveSlot)][0] > 1500);

    // The ruler reads back a stored record: turning it off reloads the live
    // window, which holds the few records of this fresh file in slots 1..n.
    for (int i = 0; i < 3; ++i)
        pressKey(&w, Qt::Key_F1);
    QCOMPARE(w.win.ZoomLevel, int16_t(4));
    pressKey(&w, Qt::Key_F4);
    pressKey(&w, Qt::Key_F4);
    const int32_t stored = w.win.RingPos;
    QCOMPARE(w.chart.ChartValue[size_t(stored + 1)][0], 0.0f);
    pressKey(&w, Qt::Key_F4);
    QVERIFY(isSet(w.RulerMode));
    w.hc->setValue(int(stored * w.win.XScale));
    QCOMPARE(w.D_3W(0)->text(), singleText(db.readSlot(stored)->values[0]));
    QCOMPARE(w.Label2(10)->text(), dateTimeText(db.readSlot(stored)->time));
    pressKey(&w, Qt::Key_F4);

    // A parameter written in the editor reaches the meter and comes back.
    QTest::mouseClick(w.Command21, Qt::LeftButton);
    CONFIG1* e = program.editor();
    QVERIFY(e && e->isVisible() && !w.isVisible());
    e->tabs->setCurrentIndex(0);
    e->D_4wT(4)->setText(QStringLiteral("2450"));
    QTest::mouseClick(e->Command3(4), Qt::LeftButton);
    QVERIFY(waitFor([&] { return e->D_4WRW(4)->text() == QStringLiteral("2450"); }, 3000));
    QTest::mouseClick(e->Command11, Qt::LeftButton);
    QVERIFY(waitFor([&] { return w.isVisible() && w.D_4W(4)->text() == QStringLiteral("2450"); },
                    2000));

    // Esc ends the program from here.
    pressKey(&w, Qt::Key_Escape);
    QCOMPARE(exits, 1);
    QVERIFY(!w.isVisible());
    QVERIFY(!isSet(state.LoggingEnabled));
    QTest::mouseClick(w.Command10, Qt::LeftButton);
}

QTEST_MAIN(tst_e2e)
#include "tst_e2e.moc"
