// The window attached to a logger that holds the data folder, in one
// process: the logger stands in as a process that holds the folder's lock and
// has written its offer, its files made beforehand. The window reads them and
// never writes them, says who keeps the records, and once the logger has
// stopped asks whether to open the lines itself.
#include <QtTest>

#include <csignal>

#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "samplefile/SampleReader.h"
#include "station/AttachOffer.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/main/MainWindow.h"
#include "ui/main/OverviewWindow.h"
#include "ui/overview/LineOverview.h"

using namespace tr;
using namespace tr::test;

namespace {

// A process that holds the data folder's lock as a logger would, until it
// is killed.
struct FolderHolder {
    QProcess proc;
    explicit FolderHolder(const QString& folder)
    {
        QDir().mkpath(folder);
        const QString lock = DataFolderLock(folder).lockPath();
        proc.start(QStringLiteral("python3"), {"-c",
                                               "import fcntl, sys, time\n"
                                               "f = open(sys.argv[1], 'a')\n"
                                               "fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                               "print('held', flush=True)\n"
                                               "time.sleep(120)\n",
                                               lock});
        proc.waitForReadyRead(10000);
    }
    ~FolderHolder() { kill(); }
    bool holds() const { return proc.state() == QProcess::Running; }
    qint64 pid() const { return proc.processId(); }
    void kill()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(proc.processId()), SIGKILL);
        proc.waitForFinished(5000);
    }
};

QString meterDb(const DataDir& data, int address)
{
    return data.path() + QStringLiteral("/meters/com1-%1/Rdatabj.db").arg(address);
}

// The offer of a logger on port 1 with meters at addresses, each with its
// file under meters/ (one meter alone: the folder's own file).
AttachOffer offerOf(const DataDir& data, qint64 pid, const std::vector<int32_t>& addresses)
{
    AttachOffer o;
    o.program = QStringLiteral("tr8420p-logger");
    o.pid = pid;
    o.dataFolder = data.path();
    OfferedLine l;
    l.label = QStringLiteral("com1");
    l.socketPath = lineSocketPath(data.path(), 0);
    l.spec.port = 1;
    for (const int32_t a : addresses)
        l.meters.push_back({a, QStringLiteral("com1-%1").arg(a),
                            addresses.size() == 1 ? data.dbPath() : meterDb(data, a)});
    o.lines.push_back(l);
    return o;
}

QByteArray digestOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

int records(const QString& db)
{
    SampleReader r;
    if (!QFile::exists(db) || !r.open(db))
        return 0;
    return r.readPosition().value_or(0);
}

QString storeField(const MainWindow& w)
{
    return child<QLabel>(&w, QStringLiteral("storeStatus"))->text();
}

// The window of a logger that holds the folder with its offer written.
struct Attached {
    DataDir data;
    FolderHolder logger{data.path()};
    SystemClock clock;
    int exits = 0;
    std::unique_ptr<DesktopApp> program;

    // False, with why on standard error, when the offer cannot be had.
    bool start(const std::vector<int32_t>& addresses)
    {
        QString why;
        std::optional<AttachOffer> offer;
        if (writeOffer(offerOf(data, logger.pid(), addresses), &why))
            offer = readOffer(data.path(), &why);
        if (!offer) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        DesktopOptions o;
        o.attachTo = *offer;
        o.endProcess = [this] { ++exits; };
        program = std::make_unique<DesktopApp>(clock, std::move(o));
        program->handOver();
        return true;
    }
    // The logger stops, cleanly (its offer taken away) or killed (its offer
    // left); true once the window asks what to do.
    bool stopLogger(bool clean = true)
    {
        if (clean)
            removeOffer(data.path());
        logger.kill();
        return waitFor([&] { return program->loggerQuestion() != nullptr; },
                       3 * DesktopApp::LoggerCheckMs);
    }
    ~Attached()
    {
        if (!program)
            return;
        program->station().closeLines();
        program->station().beginStop();
        waitFor([&] { return program->station().unstoredRecords() == 0; }, 5000);
        program->station().finishStoring();
    }
};

} // namespace

class tst_attachedwindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpFonts(); }
    void historyFromTheLoggersFileReadOnly();
    void tilesSayWhoKeepsTheRecords();
    void loggerStopsAndTheWindowOpensTheLines_data();
    void loggerStopsAndTheWindowOpensTheLines();
    void answerNoKeepsTheWindowAttached();
    void loggerStartedAgainTakesTheQuestionAway();
    void folderTakenMeanwhileIsSaid();
    void refusedWithoutAnOfferNamingTheHolder_data();
    void refusedWithoutAnOfferNamingTheHolder();
};

// The chart shows the logger's records from its file; the file, written by
// another connection while the window reads it, is never written by the
// window: its bytes stay, and a writer takes the write lock beside it.
void tst_attachedwindow::historyFromTheLoggersFileReadOnly()
{
    Attached f;
    QVERIFY(f.logger.holds());
    // The logger's file: 600 records, value 0 of slot s is s, in WAL mode.
    const QString db = f.data.dbPath();
    const double start = 45000.5;
    fillRing(
        db, 600, 600, [&](int s) { return start + s / 86400.0; },
        [](int s, int k) { return k == 0 ? float(s) : 1.0f; });
    QVERIFY(execSql(db, {QStringLiteral("PRAGMA journal_mode=WAL")}));
    const QByteArray before = digestOf(db);
    QVERIFY(f.start({1}));
    MainWindow& w = *f.program->mainWindow();
    QVERIFY(w.isVisible());
    QVERIFY(f.program->attached());
    QCOMPARE(f.program->meter().sampleDbPath(), db);
    QCOMPARE(storeField(w), QStringLiteral("由记录程序记录"));
    // The live window ends with the logger's newest record.
    const ChartNavigator& nav = w.chartPanel().navigator();
    QCOMPARE(nav.window().ringPos, 600);
    const int live = nav.window().liveSlot;
    QCOMPARE(nav.buffers().values[size_t(live)][0], 600.0f);
    // Back a whole window: the logger's older records.
    w.chartPanel().panOlder();
    QVERIFY(nav.window().windowEnd < 600);
    QCOMPARE(nav.buffers().values[size_t(nav.window().windowLen)][0],
             float(nav.window().windowEnd));
    // A writer beside the window's reader takes the write lock and commits.
    QVERIFY(execSql(db, {QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("COMMIT")}));
    QTest::qWait(2500); // the window's records of these seconds go nowhere
    QCOMPARE(records(db), 600);
    QVERIFY(!QFile::exists(db + QStringLiteral("-journal")));
    f.program->station().closeLines();
    w.unload();
    QVERIFY(execSql(db, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")}));
    QCOMPARE(digestOf(db), before);
}

// A line of three: each tile's store line says the logger keeps the
// records, no file is made for a meter whose file is not there yet, and the
// exit has nothing to wait for.
void tst_attachedwindow::tilesSayWhoKeepsTheRecords()
{
    Attached f;
    QVERIFY(f.start({1, 2, 3}));
    OverviewWindow* o = f.program->overviewWindow();
    QVERIFY(o && o->isVisible());
    QTest::qWait(1500);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(o->overview().look(i).store, QStringLiteral("由记录程序记录"));
    QVERIFY(!QFileInfo::exists(f.data.path() + QStringLiteral("/meters")));
    QVERIFY(!f.program->loggerStopped());
    // No record waits here: the exit command ends the program at once.
    f.program->exitProgram();
    QCOMPARE(f.exits, 1);
}

void tst_attachedwindow::loggerStopsAndTheWindowOpensTheLines_data()
{
    QTest::addColumn<bool>("cleanStop");
    QTest::newRow("stopped, its offer taken away") << true;
    QTest::newRow("killed, its offer left") << false;
}

// The logger stops: the tiles say so, the question comes, and yes builds
// the logger's own line here, with the lock, the meters storing their own
// records in the files the logger kept.
void tst_attachedwindow::loggerStopsAndTheWindowOpensTheLines()
{
    QFETCH(bool, cleanStop);
    Attached f;
    Simulator sim{{QStringLiteral("--address"), QStringLiteral("1-3")}};
    QVERIFY(sim.isReady());
    QVERIFY(f.start({1, 2, 3}));
    QVERIFY(!f.program->loggerQuestion());
    QVERIFY(f.stopLogger(cleanStop));
    QVERIFY(f.program->loggerStopped());
    LineOverview& overview = f.program->overviewWindow()->overview();
    QVERIFY(
        waitFor([&] { return overview.look(0).store == QStringLiteral("记录程序已停止"); }, 2000));
    QVERIFY(f.program->loggerQuestion()->text().contains(QStringLiteral("tr8420p-logger")));
    QVERIFY(!QFileInfo::exists(meterDb(f.data, 1)));

    f.program->loggerQuestion()->button(QMessageBox::Yes)->click();
    QVERIFY(waitFor([&] { return !f.program->attached(); }, 3000));
    QVERIFY(f.program->station().dataFolderLock().isHeld());
    OverviewWindow* o = f.program->overviewWindow();
    QVERIFY(o && o->isVisible());
    QCOMPARE(f.program->station().line(0).settings().port, 1);
    // Its own records now, in the logger's files, from the meters' answers.
    QVERIFY(waitFor(
        [&] {
            for (int a = 1; a <= 3; ++a)
                if (records(meterDb(f.data, a)) < 2)
                    return false;
            return true;
        },
        10000));
    QCOMPARE(o->overview().look(0).store, QStringLiteral("记录存储中"));
}

// No: the window stays attached to nothing, its meters not answering and
// its files untouched.
void tst_attachedwindow::answerNoKeepsTheWindowAttached()
{
    Attached f;
    QVERIFY(f.start({1}));
    MainWindow& w = *f.program->mainWindow();
    QVERIFY(f.stopLogger());
    QCOMPARE(storeField(w), QStringLiteral("记录程序已停止"));
    f.program->loggerQuestion()->button(QMessageBox::No)->click();
    QTest::qWait(2 * DesktopApp::LoggerCheckMs);
    QVERIFY(f.program->attached());
    QVERIFY(!f.program->loggerQuestion()); // asked once
    QVERIFY(!f.program->station().dataFolderLock().isHeld());
    QVERIFY(!QFile::exists(f.data.dbPath()));
    QVERIFY(f.program->linkMonitor().state() != LinkState::Answering);
}

// The logger is started again on the same lines before the operator
// answers: the question goes, and the logger keeps the records again.
void tst_attachedwindow::loggerStartedAgainTakesTheQuestionAway()
{
    Attached f;
    QVERIFY(f.start({1}));
    MainWindow& w = *f.program->mainWindow();
    QVERIFY(f.stopLogger());
    FolderHolder again(f.data.path());
    QVERIFY(again.holds());
    QString why;
    QVERIFY2(writeOffer(offerOf(f.data, again.pid(), {1}), &why), qPrintable(why));
    QVERIFY(waitFor([&] { return !f.program->loggerQuestion(); }, 3 * DesktopApp::LoggerCheckMs));
    QVERIFY(!f.program->loggerStopped());
    QVERIFY(f.program->attached());
    QCOMPARE(storeField(w), QStringLiteral("由记录程序记录"));
}

// Another program took the folder between the logger's stop and the
// answer: the window says so and stays as it was.
void tst_attachedwindow::folderTakenMeanwhileIsSaid()
{
    Attached f;
    QVERIFY(f.start({1}));
    QVERIFY(f.stopLogger());
    FolderHolder other(f.data.path());
    QVERIFY(other.holds());
    const QString refused = f.program->openLoggerLines();
    QVERIFY2(refused.contains(f.data.path()), qPrintable(refused));
    QVERIFY(f.program->attached());
    QVERIFY(!QFile::exists(f.data.dbPath()));
    QVERIFY(waitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w);
                    box && box->isVisible() && box->text().contains(refused))
                    return true;
            return false;
        },
        2000));
}

void tst_attachedwindow::refusedWithoutAnOfferNamingTheHolder_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("a window") << QStringLiteral("tr8420p");
    QTest::newRow("a program that offers nothing") << QStringLiteral("logchild");
}

// The folder is held and nobody offers lines: the window program is refused
// as before, and says who holds the folder.
void tst_attachedwindow::refusedWithoutAnOfferNamingTheHolder()
{
    QFETCH(QString, holder);
    DataDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(env);
    if (holder == QLatin1String("logchild")) {
        first.start(binDir() + QStringLiteral("/logchild"),
                    {QStringLiteral("holdlock"), data.path(), QStringLiteral("60000")});
        QVERIFY(first.waitForReadyRead(5000));
        QCOMPARE(first.readLine().trimmed(), QByteArray("held"));
    } else {
        first.start(binDir() + QStringLiteral("/tr8420p"), QStringList{});
        QVERIFY(waitFor([&] { return QFile::exists(data.dbPath()); }, 10000));
    }
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(binDir() + QStringLiteral("/tr8420p"), {QStringLiteral("--language"), "en"});
    QVERIFY(second.waitForStarted(5000));
    const QByteArray said =
        "is held by " + holder.toUtf8() + " (pid " + QByteArray::number(first.processId()) + ")";
    QByteArray err;
    QVERIFY2(waitFor(
                 [&] {
                     second.waitForReadyRead(50);
                     err += second.readAllStandardError();
                     return err.contains(said);
                 },
                 10000),
             err.constData());
    QVERIFY(err.contains("no logger offers its lines there"));
    for (QProcess* p : {&second, &first}) {
        p->kill();
        p->waitForFinished(5000);
    }
}

QTEST_MAIN(tst_attachedwindow)
#include "tst_attachedwindow.moc"
