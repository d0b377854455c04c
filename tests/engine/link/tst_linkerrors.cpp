// What the link's state and last error say for each outcome the link library
// reports, and for a link library that cannot be loaded at all.
#include <QtTest>

#include "link/LinkLibrary.h"
#include "link/LinkMonitor.h"
#include "link/LinkWorker.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

Q_DECLARE_METATYPE(tr::LinkState)

namespace {

// A worker and a monitor wired as the engine wires them, on this thread.
struct Line {
    explicit Line(LinkLibrary& link) : worker(link), monitor(clock)
    {
        QObject::connect(&worker, &LinkWorker::exchanged, &monitor, &LinkMonitor::exchanged);
        QObject::connect(&worker, &LinkWorker::opened, &monitor,
                         [this](CallResult, LinkError e) { monitor.linkOpened(e); });
    }
    void openAndPoll(int polls)
    {
        worker.open(settings);
        for (int i = 0; i < polls; ++i)
            worker.poll(settings);
    }

    FixedClock clock;
    LinkWorker worker;
    LinkMonitor monitor;
    LinkSettings settings;
};

} // namespace

class tst_linkerrors : public QObject {
    Q_OBJECT
private slots:
    void libraryCodesAreNamed_data();
    void libraryCodesAreNamed();
    void missingLibrarySaysSoAndCountsNothing();
};

void tst_linkerrors::libraryCodesAreNamed_data()
{
    QTest::addColumn<int>("code"); // the library's MB485_ERR_*
    QTest::addColumn<LinkError>("error");
    QTest::addColumn<LinkState>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("badFrames");
    QTest::newRow("no answer") << 1 << LinkError::Timeout << LinkState::NotAnswering
                               << QStringLiteral("应答超时") << "timeout" << 0;
    QTest::newRow("bad checksum") << 2 << LinkError::BadFrame << LinkState::BadAnswers
                                  << QStringLiteral("校验错误") << "bad_checksum" << 4;
    QTest::newRow("no device") << 4 << LinkError::NoDevice << LinkState::DeviceGone
                               << QStringLiteral("端口不存在或已拔出") << "no_device" << 0;
    QTest::newRow("not a serial port") << 7 << LinkError::NotSerial << LinkState::DeviceGone
                                       << QStringLiteral("不是串口") << "not_serial" << 0;
    QTest::newRow("a reply to something else")
        << 8 << LinkError::WrongReply << LinkState::BadAnswers << QStringLiteral("应答不符")
        << "wrong_reply" << 4;
    QTest::newRow("a reply cut short") << 9 << LinkError::BrokenFrame << LinkState::BadAnswers
                                       << QStringLiteral("应答帧不完整") << "broken_frame" << 4;
}

void tst_linkerrors::libraryCodesAreNamed()
{
    QFETCH(int, code);
    QFETCH(LinkError, error);
    QFETCH(LinkState, state);
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(int, badFrames);
    RecordingLink link;
    link.readsFail = true;
    link.errorCode = code;
    Line line(link);
    line.openAndPoll(1);
    const LinkCounters& c = line.monitor.counters();
    QCOMPARE(line.monitor.state(), state);
    QCOMPARE(c.lastError, error);
    QCOMPARE(linkErrorText(c.lastError), text);
    QCOMPARE(QLatin1String(linkErrorKey(c.lastError)), key);
    QCOMPARE(c.requests, 4); // inputs, parameters, two relays
    QCOMPARE(c.badFrames, badFrames);
}

void tst_linkerrors::missingLibrarySaysSoAndCountsNothing()
{
    LinkLibrary missing(QStringLiteral("/nonexistent/libmodbus485.so"));
    QVERIFY(missing.isMissing());
    QVERIFY(!missing.loadError().isEmpty());
    Line line(missing);
    QCOMPARE(line.monitor.state(), LinkState::Closed);
    line.openAndPoll(8);
    const LinkCounters& c = line.monitor.counters();
    QCOMPARE(line.monitor.state(), LinkState::NoLibrary);
    QCOMPARE(linkStateText(line.monitor.state()), QStringLiteral("找不到通讯库"));
    QCOMPARE(c.lastError, LinkError::NoLibrary);
    QCOMPARE(linkErrorText(c.lastError), QStringLiteral("找不到通讯库"));
    QCOMPARE(c.requests, 0); // nothing went on the wire
    QCOMPARE(c.timeouts, 0);

    // A library that loads is not missing, and a recording fake is neither.
    LinkLibrary present(binDir() + QStringLiteral("/libmodbus485.so"));
    QVERIFY(!present.isMissing());
    RecordingLink fake;
    QVERIFY(!fake.isMissing());
}

QTEST_GUILESS_MAIN(tst_linkerrors)
#include "tst_linkerrors.moc"
