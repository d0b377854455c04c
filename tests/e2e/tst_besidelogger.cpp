// The window beside a running logger, as a plant runs them: the simulated
// meters on a pseudo-terminal, the real tr8420p-logger on them, then the real
// tr8420p on the same data folder, and a window of this process built as it
// builds one, attached through the logger's sockets. The window shows the
// meters live, writes a parameter through the logger, stores nothing (each
// meter's file keeps one record a second, the logger's), and says so when
// the logger is stopped; then it opens the line itself.
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>

#include "samplefile/SampleReader.h"
#include "station/AttachOffer.h"
#include "support/UiTestSupport.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/main/OverviewWindow.h"
#include "ui/overview/LineOverview.h"

using namespace tr;
using namespace tr::test;

namespace {

constexpr int Meters = 3;

QString meterDb(const DataDir& data, int address)
{
    return data.path() + QStringLiteral("/meters/com1-%1/Rdatabj.db").arg(address);
}

// A meter's records by whole second: how many, how many distinct seconds,
// the first and the last.
struct Seconds {
    qint64 count = 0, distinct = 0, first = 0, last = 0;
};

Seconds secondsOf(const QString& db)
{
    SqlFile c(db);
    if (!c.isOpen())
        return {};
    const auto rows = c.rows(QStringLiteral(
        "WITH s AS (SELECT CAST(round((w_date + w_time) * 86400) AS INTEGER) AS t FROM pv_data "
        "WHERE w_date IS NOT NULL) SELECT count(*), count(DISTINCT t), min(t), max(t) FROM s"));
    if (rows.empty())
        return {};
    return {rows[0][0].toLongLong(), rows[0][1].toLongLong(), rows[0][2].toLongLong(),
            rows[0][3].toLongLong()};
}

} // namespace

class tst_besidelogger : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowProgramStartsAttached();
    void metersLiveThroughTheLogger();
    void editorWritesThroughTheLogger();
    void loggerStopIsSaid();
    void windowOpensTheLineItself();

private:
    const QByteArray& loggerErr()
    {
        m_logger.waitForReadyRead(50);
        m_loggerErr += m_logger.readAllStandardError();
        return m_loggerErr;
    }
    const QByteArray& windowErr()
    {
        m_window.waitForReadyRead(50);
        m_windowErr += m_window.readAllStandardError();
        return m_windowErr;
    }
    LineOverview& overview() const { return m_program->overviewWindow()->overview(); }

    std::unique_ptr<DataDir> m_data;
    std::unique_ptr<Simulator> m_sim;
    QProcess m_logger, m_window;
    QByteArray m_loggerErr, m_windowErr;
    SystemClock m_clock;
    std::unique_ptr<DesktopApp> m_program;
    int m_exits = 0;
    int32_t m_written = 0; // the value the editor wrote to meter 2's holding register 5
};

void tst_besidelogger::initTestCase()
{
    setUpFonts();
    m_data = std::make_unique<DataDir>();
    m_sim = std::make_unique<Simulator>(QStringList{"--address", "1-3"});
    QVERIFY(m_sim->isReady());
    m_logger.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                   {"--port", "1", "--address", "1-3", "--language", "en"});
    QVERIFY(m_logger.waitForStarted(5000));
    // Its offer once its sockets listen.
    QString why;
    QVERIFY2(waitFor([&] { return readOffer(m_data->path(), &why).has_value(); }, 15000),
             qPrintable(why + QStringLiteral("\n") + QString::fromUtf8(loggerErr())));
}

void tst_besidelogger::cleanupTestCase()
{
    m_program.reset();
    for (QProcess* p : {&m_window, &m_logger})
        if (p->state() != QProcess::NotRunning) {
            ::kill(pid_t(p->processId()), SIGKILL);
            p->waitForFinished(5000);
        }
}

// The window program on the logger's folder is not refused: it runs, and
// the logger keeps the folder.
void tst_besidelogger::windowProgramStartsAttached()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_window.setProcessEnvironment(env);
    m_window.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_window.start(binDir() + QStringLiteral("/tr8420p"), {"--language", "en"});
    QVERIFY(m_window.waitForStarted(5000));
    QVERIFY(!m_window.waitForFinished(5000));
    QVERIFY2(!windowErr().contains("tr8420p:"), windowErr().constData());
    QCOMPARE(m_logger.state(), QProcess::Running);
}

// A window built as the program builds one beside the logger: the overview of
// the logger's three meters, each live with its own values.
void tst_besidelogger::metersLiveThroughTheLogger()
{
    QString why;
    std::optional<AttachOffer> offer = readOffer(m_data->path(), &why);
    QVERIFY2(offer, qPrintable(why));
    QCOMPARE(offer->pid, m_logger.processId());
    DesktopOptions o;
    o.attachTo = *offer;
    o.endProcess = [this] { ++m_exits; };
    m_program = std::make_unique<DesktopApp>(m_clock, std::move(o));
    QCOMPARE(m_program->station().lockDataFolder(), DataFolderLock::Result::HeldByOther);
    m_program->handOver();
    QVERIFY(m_program->overviewWindow() && m_program->overviewWindow()->isVisible());
    QCOMPARE(overview().count(), Meters);
    QVERIFY(waitFor(
        [&] {
            for (int i = 0; i < Meters; ++i)
                if (!overview().look(i).answered || overview().look(i).stale)
                    return false;
            return true;
        },
        10000));
    for (int i = 0; i < Meters; ++i) {
        const MeterState& st = m_program->station().meter(i).meter().state();
        QCOMPARE(overview().look(i).meterId, QStringLiteral("com1-%1").arg(i + 1));
        QCOMPARE(int(st.readings[7]), i + 1); // input register 8: the meter's address
        QVERIFY(overview().look(i).value.endsWith(QStringLiteral(" V")));
        QCOMPARE(overview().look(i).store, QStringLiteral("由记录程序记录"));
    }
    // Live: each meter's readings keep coming through the logger.
    const auto at = m_program->station().meter(0).meter().state().readingsAt;
    QVERIFY(waitFor([&] { return m_program->station().meter(0).meter().state().readingsAt != at; },
                    3000));
}

// The editor of meter 2 writes holding register 5; the logger puts it on
// the wire and names the window as the writer; the window reads it back.
void tst_besidelogger::editorWritesThroughTheLogger()
{
    QVERIFY(m_program);
    const size_t slot = 4; // holding register 5, the editor's field input4
    const Meter& meter = m_program->station().meter(1).meter();
    QVERIFY(waitFor([&] { return meter.state().paramRegs[slot] != 0; }, 15000));
    const int32_t value = meter.state().paramRegs[slot] == 2450 ? 2460 : 2450;
    m_program->chooseMeter(1);
    MainWindow* w = m_program->mainWindow();
    QVERIFY(w && w->isVisible());
    QCOMPARE(child<QLabel>(w, QStringLiteral("storeStatus"))->text(),
             QStringLiteral("由记录程序记录"));
    QTest::mouseClick(child<QPushButton>(w, QStringLiteral("editorButton")), Qt::LeftButton);
    ParameterEditor* e = m_program->editor();
    QVERIFY(e && e->isVisible());
    child<QTabBar>(e, QStringLiteral("tabStrip"))->setCurrentIndex(0);
    child<QLineEdit>(e, QStringLiteral("input4"))->setText(QString::number(value));
    QTest::mouseClick(child<QPushButton>(e, QStringLiteral("writeButton4")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return meter.state().paramRegs[slot] == value; }, 15000));
    m_written = value;
    // The logger names the writer by its process (this test's, here).
    const QByteArray peer =
        " pid " + QByteArray::number(QCoreApplication::applicationPid()) + " to com1-2 ";
    QVERIFY2(waitFor([&] { return loggerErr().contains(peer); }, 5000), loggerErr().constData());
    pressKey(e, Qt::Key_Escape);
    QVERIFY(waitFor([&] { return w->isVisible(); }, 2000));
    pressKey(w, Qt::Key_Escape);
    QVERIFY(m_program->overviewWindow()->isVisible());
}

// The logger stopped: both windows say so; until then every meter's file
// kept one record each second, the logger's alone.
void tst_besidelogger::loggerStopIsSaid()
{
    QVERIFY(m_program);
    const qint64 pid = m_logger.processId();
    ::kill(pid_t(pid), SIGTERM);
    QVERIFY(m_logger.waitForFinished(15000));
    QVERIFY(waitFor([&] { return m_program->loggerQuestion() != nullptr; },
                    3 * DesktopApp::LoggerCheckMs));
    QVERIFY(waitFor([&] { return overview().look(0).store == QStringLiteral("记录程序已停止"); },
                    2000));
    const QByteArray said =
        "tr8420p: the logger tr8420p-logger (pid " + QByteArray::number(pid) + ") has stopped";
    QVERIFY2(waitFor([&] { return windowErr().contains(said); }, 5000), windowErr().constData());
    for (int a = 1; a <= Meters; ++a) {
        const Seconds s = secondsOf(meterDb(*m_data, a));
        const QString what = QStringLiteral("meter %1: %2 records, %3 seconds, %4..%5")
                                 .arg(a)
                                 .arg(s.count)
                                 .arg(s.distinct)
                                 .arg(s.first)
                                 .arg(s.last);
        QVERIFY2(s.count >= 5, qPrintable(what));
        QVERIFY2(s.distinct == s.count, qPrintable(what));           // no second writer
        QVERIFY2(s.last - s.first + 1 == s.count, qPrintable(what)); // no gap
    }
}

// Yes: the window takes the folder and the line, its meters' records go on
// in the same files, and meter 2, read directly, has the value written.
void tst_besidelogger::windowOpensTheLineItself()
{
    QVERIFY(m_program && m_program->loggerQuestion());
    // The window program was asked too; it goes, so that the folder is free.
    ::kill(pid_t(m_window.processId()), SIGKILL);
    QVERIFY(m_window.waitForFinished(5000));
    Seconds before[Meters];
    for (int a = 1; a <= Meters; ++a)
        before[a - 1] = secondsOf(meterDb(*m_data, a));
    m_program->loggerQuestion()->button(QMessageBox::Yes)->click();
    QVERIFY(waitFor([&] { return !m_program->attached(); }, 5000));
    QVERIFY(m_program->station().dataFolderLock().isHeld());
    QVERIFY(waitFor(
        [&] {
            for (int a = 1; a <= Meters; ++a)
                if (secondsOf(meterDb(*m_data, a)).count < before[a - 1].count + 3)
                    return false;
            return true;
        },
        15000));
    QCOMPARE(overview().look(0).store, QStringLiteral("记录存储中"));
    // Read from the meter itself now: the write through the logger is in it.
    const Meter& meter2 = m_program->station().meter(1).meter();
    QVERIFY(waitFor([&] { return meter2.state().paramRegs[4] != 0; }, 15000));
    QCOMPARE(meter2.state().paramRegs[4], m_written);
    for (int a = 1; a <= Meters; ++a) {
        const Seconds s = secondsOf(meterDb(*m_data, a));
        QCOMPARE(s.distinct, s.count);
    }
}

QTEST_MAIN(tst_besidelogger)
#include "tst_besidelogger.moc"
