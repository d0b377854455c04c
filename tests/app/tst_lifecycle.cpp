// The splash and hand-over, the key table, the refused close, the exit and
// the main window's look, checked on real widgets.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "Helpers.h"
#include "Met1.h"
#include "PictureBox.h"
#include "TestSupport.h"
#include "frmSplash.h"
#include "mscom.h"
#include "ssqx.h"

using namespace tr;
using namespace tr::test;

namespace {

// The colour of the window's pixel at a place in twips.
QColor pixelAt(const QImage& img, int xTwips, int yTwips)
{
    return img.pixelColor(px(xTwips), px(yTwips));
}

// Notes what the program holds at the moment the main window is shown.
class ShowSpy : public QObject {
public:
    // A filter on the application object sees the events of all its widgets, so the spy needs no
    // pointer to the main window, which does not exist yet when the spy is made.
    explicit ShowSpy(Program& p) : m_p(p) { qApp->installEventFilter(this); }
    ~ShowSpy() override { qApp->removeEventFilter(this); }
    // Each flag starts at the value that would fail the test, so a spy that never saw the window
    // shown cannot pass by accident.
    bool seen = false, splashGone = false, loaded = false, met1Exists = true, logExists = true;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Only the first show of the main window counts. Later ones would find Met1 and the logger
        // in place and overwrite what was noted.
        if (e->type() == QEvent::Show && !seen && qobject_cast<ssqx*>(o)) {
            seen = true;
            splashGone = m_p.splash() == nullptr;
            // KeepOpen is the sign that loading is done: it is set in the loaded window and
            // cleared again by the exit command.
            loaded = isSet(static_cast<ssqx*>(o)->KeepOpen);
            met1Exists = m_p.met1() != nullptr;
            logExists = m_p.logger() != nullptr;
        }
        // Returning false passes the event on, so watching does not change how the window is
        // shown.
        return false;
    }

private:
    Program& m_p;
};

} // namespace

// Each test builds its own Harness, so no state passes from one to the next. With false as the
// second argument the harness stops short of the main window, and the test starts the program
// itself. The harness counts exits in h.exits instead of ending the process, which lets a test
// look at what is left afterwards.
class tst_lifecycle : public QObject {
    Q_OBJECT
private slots:
    void splashCountsSevenTicksThenHandsOver();
    void splashHandsOverInRealTime();
    void mainWindowStartState();
    void keyTable();
    void refusedCloseKeepsEverything();
    void exitCommandEndsTheProcess();
    void layoutIsDrawnAtItsPlaces();
    void controlsStayWhenResized();
};

// Walks the splash through its two timers: Timer2 counts seven ticks, then starts Timer1, whose
// single tick does the hand-over. The handlers are called directly, so the result does not depend
// on timing.
void tst_lifecycle::splashCountsSevenTicksThenHandsOver()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    h.program->start();
    frmSplash* s = h.program->splash();
    QVERIFY(s);
    QVERIFY(s->Timer2->isActive());
    QVERIFY(!s->Timer1->isActive());
    s->Timer2->stop(); // drive the ticks by hand

    for (int i = 1; i <= 6; ++i) {
        s->Timer2_Timer();
        QCOMPARE(int(s->SplashTicks), i);
    }
    QTest::keyClick(s, Qt::Key_Escape); // keys cannot skip the splash
    QTest::keyClick(s, Qt::Key_Return);
    QVERIFY(!h.program->mainWindow());
    QCOMPARE(int(s->SplashTicks), 6);

    // Timer2 was stopped above. It is started again so that the check after the seventh tick
    // proves the handler itself stopped it.
    s->Timer2->start();
    s->Timer2_Timer(); // the seventh
    // The seventh tick sets the count back to 0 and passes over to Timer1; the main window still
    // does not exist at this point.
    QCOMPARE(int(s->SplashTicks), 0);
    QVERIFY(!s->Timer2->isActive());
    QVERIFY(s->Timer1->isActive());
    QVERIFY(!h.program->mainWindow());

    // The spy is declared after the harness, so it is destroyed first and its reference to the
    // program stays valid for its whole life.
    ShowSpy spy(*h.program);
    s->Timer1_Timer();
    // The order of the hand-over: splash gone, main window loaded before it
    // shows, then Met1 and mscom.
    QVERIFY(spy.seen);
    QVERIFY(spy.splashGone);
    QVERIFY(spy.loaded);
    // Met1 and the logger must still be missing when the main window shows. The checks further
    // down find both of them created but hidden.
    QVERIFY(!spy.met1Exists);
    QVERIFY(!spy.logExists);
    QVERIFY(h.program->mainWindow());
    QVERIFY(h.program->mainWindow()->isVisible());
    QVERIFY(!h.program->splash());
    QVERIFY(h.program->met1());
    QVERIFY(!h.program->met1()->isVisible());
    QVERIFY(!h.program->met1()->Timer1->isActive());
    QVERIFY(h.program->logger());
    QVERIFY(!h.program->logger()->isVisible());
    QVERIFY(h.program->logger()->Timer1->isActive());
    QCOMPARE(h.program->logger()->Timer1->interval(), 100);
    QVERIFY(h.program->logger()->db().isOpen());
    // Closing the splash during the hand-over must not count as an exit of the program.
    QCOMPARE(h.exits, 0);
}

void tst_lifecycle::splashHandsOverInRealTime()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    QElapsedTimer t;
    t.start();
    h.program->start();
    // Here the real timers run. The whole wait is 7 x 200 + 100 = 1500 ms; the lower bound of 1450
    // leaves 50 ms because Qt's coarse timers may fire slightly early.
    QVERIFY(waitFor([&] { return h.program->mainWindow() != nullptr; }, 5000));
    // Seven ticks of 200 ms and one of 100 ms.
    QVERIFY2(t.elapsed() >= 1450, qPrintable(QString::number(t.elapsed())));
}

void tst_lifecycle::mainWindowStartState()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    QCOMPARE(w.windowTitle(), QStringLiteral("TR8420P 系列交流电压电流表"));
    QCOMPARE(w.size(), QSize(1024, 761));
    // The trailing space belongs to the item's text, so a comparison with a plain "1" would fail.
    QCOMPARE(w.Combo1->currentText(), QStringLiteral("1 "));
    QCOMPARE(w.Combo2->currentText(), QStringLiteral("1 "));
    QCOMPARE(w.Combo1->count(), 20);
    QCOMPARE(w.Combo1->itemText(19), QStringLiteral("20 "));
    QCOMPARE(w.Combo2->count(), 16);
    QVERIFY(w.Option1(1)->isChecked());
    QVERIFY(w.Option2(0)->isChecked());
    QVERIFY(!w.Command21->isEnabled());
    QVERIFY(!w.Command3->isEnabled());
    QVERIFY(!w.Command7->isEnabled());
    QVERIFY(w.Command4->isEnabled());
    QVERIFY(w.Command8->isEnabled());
    QVERIFY(!w.Command2->isEnabled());
    QVERIFY(!w.Command6->isEnabled());
    // The slider belongs to the ruler and stays disabled until the ruler is switched on.
    QVERIFY(!w.hc->isEnabled());
    QCOMPARE(w.hc->value(), 0);
    QCOMPARE(h.state.YScaleMax, int16_t(6000));
    QVERIFY(isSet(h.state.LoggingEnabled));
    QVERIFY(isSet(w.KeepOpen));
    QCOMPARE(w.Label19->text(), QStringLiteral("12008"));
    QCOMPARE(w.Label20->text(), QStringLiteral("7508"));
    for (auto* t : {w.Timer1, w.Timer2, w.Timer3})
        QVERIFY(t->isActive());
    QCOMPARE(w.Timer1->interval(), 200);
    // One refresh by hand, so that the labels checked next do not depend on when the 200 ms timer
    // fires.
    w.Timer1_Timer();
    // Six labels divide the scale evenly: with a maximum of 6000 they read 1000, 2000 and so on up
    // to 6000.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(w.Label5(i)->text(), QString::number(1000 * (i + 1)));
    // The indexed accessors return null for a control that does not exist. Slots 10 to 12 are the
    // address, baud rate and parity, which have no field, while reading slot 3 has a field that is
    // hidden.
    QVERIFY(!w.Label5(6));
    QVERIFY(!w.D_4W(10) && !w.D_4W(11) && !w.D_4W(12));
    QVERIFY(w.D_3W(3) && !w.D_3W(3)->isVisible());
}

void tst_lifecycle::keyTable()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    ssqx& w = h.main();
    w.activateWindow();

    // F3 and F5, and the two disabled buttons, change nothing.
    const auto before = h.state.LinkSettings;
    pressKey(&w, Qt::Key_F3);
    pressKey(&w, Qt::Key_F5);
    QTest::mouseClick(w.Command2, Qt::LeftButton);
    QTest::mouseClick(w.Command6, Qt::LeftButton);
    QCOMPARE(w.win.ZoomLevel, int16_t(1));
    QCOMPARE(w.win.PanSteps, int16_t(0));
    QVERIFY(!isSet(w.RulerMode));
    QVERIFY(h.state.LinkSettings == before);
    // The recording link notes what it is asked to do; an empty list shows that none of these keys
    // and clicks reached the meter's link.
    QVERIFY(link->calls.empty());

    // F2 at level 1 does nothing; F1 zooms out, F2 back in; F1 stops at 4.
    pressKey(&w, Qt::Key_F2);
    QCOMPARE(w.win.ZoomLevel, int16_t(1));
    pressKey(&w, Qt::Key_F1);
    QCOMPARE(w.win.ZoomLevel, int16_t(2));
    pressKey(&w, Qt::Key_F2);
    QCOMPARE(w.win.ZoomLevel, int16_t(1));
    // Five presses from level 1 would lead to level 6 if there were no limit, so ending at 4 shows
    // that the surplus presses are ignored.
    for (int i = 0; i < 5; ++i)
        pressKey(&w, Qt::Key_F1);
    QCOMPARE(w.win.ZoomLevel, int16_t(4));

    // F6 on the live window does nothing; F7 moves back, F6 forward again.
    pressKey(&w, Qt::Key_F6);
    QCOMPARE(w.win.PanSteps, int16_t(0));
    pressKey(&w, Qt::Key_F7);
    QCOMPARE(w.win.PanSteps, int16_t(1));
    pressKey(&w, Qt::Key_F6);
    QCOMPARE(w.win.PanSteps, int16_t(0));

    // F4 switches the ruler on and off; Esc exits from any state.
    pressKey(&w, Qt::Key_F4);
    QVERIFY(isSet(w.RulerMode));
    QCOMPARE(w.Command5->text(), QStringLiteral("F4 复原"));
    // Moves the window with the ruler on, so that Esc is tried from a state far from the starting
    // one. The exit count is still 0 just before the key, so the 1 after it comes from Esc alone.
    pressKey(&w, Qt::Key_F7);
    QCOMPARE(h.exits, 0);
    pressKey(&w, Qt::Key_Escape);
    QCOMPARE(h.exits, 1);
}

void tst_lifecycle::refusedCloseKeepsEverything()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    QVERIFY(w.db().isOpen());
    // close() returns false when the window rejects the close event. The checks after it make sure
    // that nothing was shut down before the refusal: the database is open and logging is still on.
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QVERIFY(w.db().isOpen());
    QVERIFY(isSet(h.state.LoggingEnabled));
    QCOMPARE(h.exits, 0);
}

// The button's way out, unlike a plain close, goes through: it hides the window, closes the
// database and clears both the logging flag and KeepOpen.
void tst_lifecycle::exitCommandEndsTheProcess()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QCOMPARE(h.exits, 1);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.db().isOpen());
    QVERIFY(!isSet(h.state.LoggingEnabled));
    QVERIFY(!isSet(w.KeepOpen));
}

void tst_lifecycle::layoutIsDrawnAtItsPlaces()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    w.Timer1_Timer();
    // grab() renders the window with its children into a picture, so other windows on the screen
    // cannot cover the probed places.
    const QImage img = w.grab().toImage();
    QCOMPARE(img.size(), QSize(1024, 761));
    struct Probe {
        const char* what;
        int x, y; // twips in the client area
        uint32_t color;
    };
    // Each place is a sum of the container's origin, the control's place in it and an offset into
    // the control. For D_3W(0) this gives x = -30 + 1110 + 700 = 1780 and y = 630 + 210 + 140 =
    // 980. If a control moves, its probe has to move too.
    const Probe probes[] = {
        // Frame4 at (-30, 630); value labels inside it, 1500 x 285.
        {"D_3W(0) background", -30 + 1110 + 700, 630 + 210 + 140, 0xFFC0FF},
        {"D_4W(15) background", -30 + 11190 + 700, 630 + 960 + 140, 0xFFC0FF},
        {"clock date background", 12750 + 60, 30 + 60, 0x80FF80},
        {"clock time background", 14010 + 1200, 30 + 200, 0x80FF80},
        {"model field background", 14400 + 600, 390 + 200, 0xFFC0FF},
        {"relay 1 open", 210 + 30, 10830 + 40, 0xC0FFFF},
        {"relay 2 open", 1320 + 970, 10830 + 240, 0xC0FFFF},
        {"pt0 frame above pt", 1620 + 6000, 2310 + 10, 0xC0C0FF},
        {"chart background", 1620 + 200, 2310 + 30 + 200, 0xC0FFC0},
        {"long tick bottom", 1650, 9900, 0xC00000},
        {"long tick left", 1480, 2340, 0xC00000},
        {"short tick right", 13700, 2940, 0x0000FF},
    };
    // The comparison is exact. On failure the message gives the probe's name and the colour found
    // there, which tells a moved control from a recoloured one.
    for (const Probe& p : probes)
        QVERIFY2(pixelAt(img, p.x, p.y) == rgb(p.color),
                 qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(p.what),
                                                         pixelAt(img, p.x, p.y).name())));
    // Red text of the Y-axis labels lies in their box, right-aligned.
    const QRect yLabel(px(60 + 90), px(2010 + 210), px(1080), px(285));
    bool red = false;
    for (int x = yLabel.left(); x <= yLabel.right(); ++x)
        for (int y = yLabel.top(); y <= yLabel.bottom(); ++y) {
            // Smoothed text blends with its background, so a range of reds is accepted instead of
            // one exact colour. A single such pixel in the box is enough.
            const QColor c = img.pixelColor(x, y);
            red |= c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    QVERIFY(red);
}

void tst_lifecycle::controlsStayWhenResized()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    const QRect before = w.Command1->geometry();
    const QRect chart = w.pt0->geometry();
    // Smaller than the 1024 x 761 start size, so a layout that followed the window would have to
    // move or shrink something. Events are processed before the check to let any pending layout
    // work run.
    w.resize(600, 400);
    QCoreApplication::processEvents();
    QCOMPARE(w.Command1->geometry(), before);
    QCOMPARE(w.pt0->geometry(), chart);
}

// QTEST_MAIN supplies main() with an application object, which widgets need. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_lifecycle)
#include "tst_lifecycle.moc"
