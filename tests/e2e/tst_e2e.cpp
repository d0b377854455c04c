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

#include "core/Numbers.h"
#include "link/Poller.h"
#include "samplefile/SampleReader.h"
#include "store/SampleLogger.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SplashScreen.h"
#include "ui/readout/ClockPanel.h"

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

    SystemClock clock;
    int exits = 0;
    DesktopOptions o;
    o.endProcess = [&] { ++exits; };
    DesktopApp program(clock, o);
    QCOMPARE(program.meter().sampleDbPath(), data.dbPath());
    program.start();
    QVERIFY(program.splash()->isVisible());
    QVERIFY(
        waitFor([&] { return program.mainWindow() && program.mainWindow()->isVisible(); }, 4000));
    MainWindow& w = *program.mainWindow();
    QVERIFY(program.meter().isLogging());
    QVERIFY(!program.line().poller()->isRunning());
    // The store thread makes the file; the window only reads it.
    QVERIFY(waitFor([&] { return QFile::exists(data.dbPath()); }, 5000));

    // Open port 1 with the start-up selections; the meter's values arrive.
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QVERIFY(program.line().poller()->isRunning());
    // A first request lost on a busy machine costs a response time and the
    // library's one-second hold-off before the next poll is answered.
    QVERIFY2(waitFor(
                 [&] {
                     return child<QLabel>(&w, QStringLiteral("reading%1").arg(0))->text().toInt() >
                            1500;
                 },
                 10000),
             qPrintable(child<QLabel>(&w, QStringLiteral("reading%1").arg(0))->text() +
                        QStringLiteral(" / ") +
                        child<QLabel>(&w, QStringLiteral("linkStatus"))->text()));
    QVERIFY(waitFor(
        [&] {
            return child<QLabel>(&w, QStringLiteral("param%1").arg(2))->text() ==
                   QStringLiteral("5000");
        },
        2000));
    QVERIFY(child<QLabel>(&w, QStringLiteral("reading%1").arg(2))->text().toInt() > 4990);

    // One record per second in consecutive slots, and live samples on the chart.
    SampleReader db;
    QVERIFY(db.open(data.dbPath()));
    const int32_t p0 = db.readPosition().value_or(-1);
    QTest::qWait(3200);
    const int32_t p1 = db.readPosition().value_or(-1);
    QVERIFY2(p1 - p0 >= 2 && p1 - p0 <= 5, qPrintable(QStringLiteral("%1 %2").arg(p0).arg(p1)));
    QVERIFY(db.readSlot(p1).has_value());
    QVERIFY(db.readSlot(p1)->values[0] > 1500);
    QVERIFY(w.chartPanel().navigator().window().liveSlot > 241);
    QVERIFY(w.chartPanel().navigator().buffers().values[size_t(
                w.chartPanel().navigator().window().liveSlot)][0] > 1500);

    // The ruler reads back a stored record: turning it off reloads the live
    // window, which holds the few records of this fresh file in slots 1..n.
    for (int i = 0; i < 3; ++i)
        pressKey(&w, Qt::Key_F1);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(4));
    pressKey(&w, Qt::Key_F4);
    pressKey(&w, Qt::Key_F4);
    const int32_t stored = w.chartPanel().navigator().window().ringPos;
    QCOMPARE(w.chartPanel().navigator().buffers().values[size_t(stored + 1)][0], 0.0f);
    pressKey(&w, Qt::Key_F4);
    QVERIFY(w.chartPanel().rulerOn());
    child<QSlider>(&w, QStringLiteral("rulerSlider"))
        ->setValue(int(stored * w.chartPanel().navigator().window().xScale));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("reading%1").arg(0))->text(),
             singleText(db.readSlot(stored)->values[0]));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(),
             dateTimeText(db.readSlot(stored)->time));
    pressKey(&w, Qt::Key_F4);

    // A parameter written in the editor reaches the meter and comes back.
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("editorButton")), Qt::LeftButton);
    ParameterEditor* e = program.editor();
    QVERIFY(e && e->isVisible() && !w.isVisible());
    child<QTabBar>(e, QStringLiteral("tabStrip"))->setCurrentIndex(0);
    child<QLineEdit>(e, QStringLiteral("input4"))->setText(QStringLiteral("2450"));
    QTest::mouseClick(child<QPushButton>(e, QStringLiteral("writeButton4")), Qt::LeftButton);
    QVERIFY(waitFor(
        [&] {
            return child<QLabel>(e, QStringLiteral("valueField4"))->text() ==
                   QStringLiteral("2450");
        },
        3000));
    QTest::mouseClick(child<QPushButton>(e, QStringLiteral("backButton")), Qt::LeftButton);
    QVERIFY(waitFor(
        [&] {
            return w.isVisible() && child<QLabel>(&w, QStringLiteral("param%1").arg(4))->text() ==
                                        QStringLiteral("2450");
        },
        2000));

    // Esc ends the program from here.
    pressKey(&w, Qt::Key_Escape);
    QCOMPARE(exits, 1);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.loggingEnabled());
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
}

QTEST_MAIN(tst_e2e)
#include "tst_e2e.moc"
