// The traffic monitor: opened by a double click on the link's state, it
// lists the frames of the open line; pause, clear and save; the last frames
// only.
#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include "link/Poller.h"
#include "support/UiTestSupport.h"
#include "ui/main/BottomRow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/TrafficMonitor.h"

using namespace tr;
using namespace tr::test;

namespace {

// The column of every row.
QStringList column(const TrafficModel& m, int c)
{
    // Entry i of the result is the display text of row i, so the tests can index the list like the
    // rows themselves.
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r, c), Qt::DisplayRole).toString();
    return out;
}

} // namespace

// The first test drives the main window against a simulator; the second feeds a bare model and
// needs neither window nor link.
class tst_trafficmonitor : public QObject {
    Q_OBJECT
private slots:
    void framesOfTheOpenLine();
    void keepsTheLastFrames();
};

void tst_trafficmonitor::framesOfTheOpenLine()
{
    Harness h;
    // Every second request is answered with an exception.
    Simulator sim({QStringLiteral("--fault"), QStringLiteral("exception"),
                   QStringLiteral("--every"), QStringLiteral("2")});
    QVERIFY(sim.isReady());
    MainWindow& w = h.main();
    w.show();
    // The monitor does not exist until it is first asked for, so the pointer is null here.
    QVERIFY(!w.trafficMonitor());
    QTest::mouseDClick(child<QLabel>(&w, QStringLiteral("linkStatus")), Qt::LeftButton);
    TrafficMonitor* m = w.trafficMonitor();
    QVERIFY(m);
    QVERIFY(m->isVisible());
    QCOMPARE(m->windowTitle(), QStringLiteral("通讯监视"));

    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    Poller& poll = *h.program->line().poller();
    // Polling and draining are called by hand, so the rows are in the model before they are read
    // and no timer has to fire.
    poll.pollOnce();
    m->drain();
    const TrafficModel& model = m->model();
    const QStringList meanings = column(model, TrafficModel::Meaning);
    // Two request and answer pairs make four rows. The check also guards the indexing below, since
    // a failing QVERIFY2 leaves the function.
    QVERIFY2(meanings.size() >= 4, qPrintable(meanings.join(u',')));
    QCOMPARE(meanings.mid(0, 2), (QStringList{"请求", "应答"}));
    QCOMPARE(meanings[2], QStringLiteral("请求"));
    // Row 3 answers the second request, the one that the simulator faults. The pattern wants a
    // code after the text, and one that does not begin with 0.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^异常应答 [1-9]\\d*$")).match(meanings[3]).hasMatch(),
        qPrintable(meanings[3]));
    QCOMPARE(column(model, TrafficModel::Direction).mid(0, 4),
             (QStringList{"发送", "接收", "发送", "接收"}));
    QCOMPARE(column(model, TrafficModel::Bytes)[0], QStringLiteral("01 04 00 00 00 08 F1 CC"));
    QCOMPARE(column(model, TrafficModel::Meter).mid(0, 4), (QStringList{"1", "1", "1", "1"}));
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
    for (const QString& t : column(model, TrafficModel::Time))
        QVERIFY2(time.match(t).hasMatch(), qPrintable(t));

    // Paused, the list stands still; resumed, it grows again.
    auto* pause = child<QPushButton>(m, QStringLiteral("pause"));
    // The button's caption names what the next click does, so it changes to the word for resuming
    // while the list is paused.
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    const int rows = model.rowCount();
    poll.pollOnce();
    // Draining goes on during the pause, which shows that the pause itself holds the rows back and
    // not a missing drain.
    m->drain();
    QCOMPARE(model.rowCount(), rows);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    poll.pollOnce();
    m->drain();
    // The count before the pause is the baseline. A fresh poll was made after resuming, so this
    // does not settle what becomes of frames traced during the pause.
    QVERIFY(model.rowCount() > rows);

    // Saved as text, one line each, as the logger's --trace writes them.
    const QString path = h.data.path() + QStringLiteral("/frames.txt");
    QVERIFY(m->saveTo(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the one after a final line break, which would otherwise make the
    // count one larger than the rows.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), model.rowCount());
    QVERIFY2(
        lines[0].endsWith(QStringLiteral(" port 1 out request address 1: 01 04 00 00 00 08 F1 CC")),
        qPrintable(lines[0]));
    QVERIFY2(lines[3].contains(QStringLiteral(" port 1 in exception ")), qPrintable(lines[3]));

    QTest::mouseClick(child<QPushButton>(m, QStringLiteral("clear")), Qt::LeftButton);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(child<QLabel>(m, QStringLiteral("count"))->text(), QStringLiteral("0 帧"));

    // Closed, the link traces nothing.
    m->close();
    poll.pollOnce();
    // The queue is read directly, because an unchanged list would not show whether frames were
    // still being collected behind the closed window.
    QVERIFY(TraceQueue::instance().take().empty());
    QTest::mouseDClick(child<QLabel>(&w, QStringLiteral("linkStatus")), Qt::LeftButton);
    // The pointer from the first opening is used again, as is the model reference, so closing must
    // hide the monitor and not delete it.
    QVERIFY(m->isVisible());
    poll.pollOnce();
    m->drain();
    QVERIFY(model.rowCount() >= 2);
}

void tst_trafficmonitor::keepsTheLastFrames()
{
    TrafficModel model;
    for (int batch = 0; batch < 3; ++batch) {
        // Three batches of 4000 make 12000 frames. The first two fit within the limit, and the
        // third goes over it.
        std::vector<TraceFrame> frames(4000);
        // The stamps run on across the batches, from 0 to 11999, so a stamp tells which frame was
        // kept.
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].msSinceEpoch = qint64(batch) * 4000 + qint64(i);
        model.append(std::move(frames));
    }
    QCOMPARE(model.rowCount(), int(TrafficModel::MaxFrames));
    // With 10000 kept out of 12000, stamps 0 to 1999 are gone and 2000 is the oldest. The cut
    // falls inside the first batch, and the order stays oldest first.
    QCOMPARE(model.frames().front().msSinceEpoch, qint64(12000 - 10000));
    QCOMPARE(model.frames().back().msSinceEpoch, qint64(11999));
}

QTEST_MAIN(tst_trafficmonitor)
#include "tst_trafficmonitor.moc"
