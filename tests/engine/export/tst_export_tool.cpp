// The tr8420p-export program run as a child process: its default database,
// options, output file, exit codes and messages, and failures that leave no
// file behind.
#include <QtTest>

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/export/ExportFixture.h"
#include "samplefile/LinkLog.h"

using namespace tr;
using namespace tr::test;

namespace {

// What one run of the program left behind. finished has to be looked at first: it is false when
// the run timed out or never started, and the exit code and status say nothing then.
struct Outcome {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out, err;
};

// Runs the program to its end and collects what it said. The child takes over this process's
// environment as it is at the start, so a test that needs its own data folder must have its
// DataDir before calling. With standardOutput given, the output goes to that file and out stays
// empty.
Outcome runTool(const QStringList& args, const QString& standardOutput = {})
{
    QProcess p;
    if (!standardOutput.isEmpty())
        p.setStandardOutputFile(standardOutput);
    p.start(binDir() + QStringLiteral("/tr8420p-export"), args);
    Outcome o;
    // The wait also takes in what the child writes, so a long export does not stall on a full
    // pipe. Two minutes bound a run that hangs.
    o.finished = p.waitForFinished(120000);
    o.status = p.exitStatus();
    o.code = p.exitCode();
    o.out = p.readAllStandardOutput();
    o.err = p.readAllStandardError();
    return o;
}

// A ring of 2000 across midnight and the wrap, in the program's own file.
const Ring Default{2000, 500, at(QStringLiteral("2026-12-22T00:10:00"))};

} // namespace

class tst_export_tool : public QObject {
    Q_OBJECT
private slots:
    void helpAndVersion();
    void defaultDatabaseToStandardOutput();
    void optionsAndOutputFile_data();
    void optionsAndOutputFile();
    void badArguments_data();
    void badArguments();
    void fileFailures_data();
    void fileFailures();
    void outputThatIsTheDatabaseIsRefused();
    void standardOutputFailureExitsNonZero();
    void fifoOutputIsWrittenInPlace();
    void fullDeviceOutputFailsAndStaysADevice();
    void linkColumnNamesTheOutages();
    void dataFolderOfAService_data();
    void dataFolderOfAService();
};

// No DataDir is made here, as neither answer depends on a database.
void tst_export_tool::helpAndVersion()
{
    const Outcome help = runTool({QStringLiteral("--help")});
    QVERIFY(help.finished);
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith("usage: tr8420p-export [--db FILE] [--from TIME] [--to TIME]"));
    // Each option must start a line of its own, indented by two blanks and followed by one. Its
    // mention in the usage line does not match, since no line feed stands before it there.
    for (const char* option : {"--db", "--from", "--to", "--format", "--output", "--version"})
        QVERIFY2(help.out.contains(QByteArray("\n  ") + option + ' '), option);
    QCOMPARE(help.err, QByteArray());
    const Outcome h = runTool({QStringLiteral("-h")});
    QCOMPARE(h.code, 0);
    QCOMPARE(h.out, help.out);

    const Outcome version = runTool({QStringLiteral("--version")});
    QCOMPARE(version.code, 0);
    // The whole output is compared, so one more line or a word after the version fails.
    QCOMPARE(version.out, QByteArray("tr8420p-export " TR8420P_VERSION "\n"));
}

// With no arguments at all the program has to find the file by itself, choose its format and write
// to standard output.
void tst_export_tool::defaultDatabaseToStandardOutput()
{
    DataDir data; // the child inherits XDG_DATA_HOME
    writeRing(data.dbPath(), Default);
    const Outcome o = runTool({});
    QVERIFY(o.finished);
    QCOMPARE(o.status, QProcess::NormalExit);
    QCOMPARE(o.code, 0);
    QCOMPARE(o.err, QByteArray());
    const QList<QByteArray> lines = csvLines(o.out);
    // 2000 records and the header line make 2001 lines.
    QCOMPARE(lines.size(), Default.count + 1);
    QVERIFY(lines[0].startsWith("time,measured,retransmission,frequency,input4,"));
    // The local time with its UTC offset by default.
    QVERIFY(lines[1].startsWith(isoText(Default.timeAt(0)).toLatin1()));
    // A time like 2026-12-21T23:36:41 has 19 characters, so index 19 is the sign of the offset.
    // The seven characters from there are a text like +01:00 and the comma after it.
    QVERIFY2(lines[1].mid(19, 7).contains(':') && QByteArray("+-").contains(lines[1][19]),
             lines[1].constData());
    // The newest record lies in slot 500 and the oldest in slot 64001, so this holds only when the
    // rows are ordered by time and not by slot.
    QVERIFY(lines.last().startsWith(isoText(Default.newest).toLatin1()));
    // The same export made in this process, with the link column and the default form switched on
    // by the last two arguments, must match byte for byte.
    QCOMPARE(o.out, exported(data.dbPath(), {}, nullptr, true, true));
}

// An empty cell means that the option is left out of the call, so those rows also test what the
// program does without it.
void tst_export_tool::optionsAndOutputFile_data()
{
    QTest::addColumn<QString>("from"); // empty: not given
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("records");
    QTest::newRow("everything as CSV") << ""
                                       << ""
                                       << "csv" << 2000;
    QTest::newRow("everything as JSON Lines") << ""
                                              << ""
                                              << "jsonl" << 2000;
    // A date alone stands for its midnight. From 00:00:00 to the newest record at 00:10:00 there
    // are 600 seconds, and with both ends counted 601 records.
    QTest::newRow("from a date alone") << "2026-12-22"
                                       << ""
                                       << "" << 601;
    // Ten records from 23:59:50 to 23:59:59 and ten from 00:00:00 to 00:00:09. Leaving out either
    // end would give 19.
    QTest::newRow("both ends included") << "2026-12-21T23:59:50"
                                        << "2026-12-22T00:00:09"
                                        << "" << 20;
    // The range starts after the newest record. JSON Lines has no header, so the expected output
    // has no bytes at all, yet the run succeeds and the output file is made.
    QTest::newRow("nothing in the range") << "2026-12-23"
                                          << ""
                                          << "jsonl" << 0;
}

// Builds the arguments and the matching ExportOptions side by side, takes the export made in this
// process as the expected text, then runs the program twice: to standard output and to a file.
void tst_export_tool::optionsAndOutputFile()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, format);
    QFETCH(int, records);
    DataDir data;
    writeRing(data.dbPath(), Default);
    // Given another file with --db; the default one stays empty.
    const QString db = data.path() + QStringLiteral("/other.db");
    QVERIFY(QFile::rename(data.dbPath(), db));

    QStringList args = {QStringLiteral("--db"), db};
    ExportOptions options;
    if (!from.isEmpty()) {
        args << QStringLiteral("--from") << from;
        options.from = RecordTime::parse(from);
    }
    if (!to.isEmpty()) {
        args << QStringLiteral("--to") << to;
        options.to = RecordTime::parse(to);
    }
    if (!format.isEmpty())
        args << QStringLiteral("--format") << format;
    // Both "csv" and an empty format leave the default in options, which is therefore CSV. Only
    // JSON Lines has to be set.
    if (format == QLatin1String("jsonl"))
        options.format = ExportFormat::JsonLines;
    ExportResult r;
    const QByteArray expected = exported(db, options, &r, true, true); // the tool's defaults
    QVERIFY(r.ok());
    // The count comes from the table, not from the exporter, so a mistake that the program and the
    // exporter share still shows here.
    QCOMPARE(r.records, qint64(records));
    // One line for each record, and in CSV one more for the header: 20 records give 21 line feeds.
    QCOMPARE(expected.count('\n'), records + (options.format == ExportFormat::Csv ? 1 : 0));

    const Outcome toStdout = runTool(args);
    QCOMPARE(toStdout.code, 0);
    QCOMPARE(toStdout.err, QByteArray());
    QCOMPARE(toStdout.out, expected);

    const QString out = data.path() + QStringLiteral("/out.txt");
    // With --output the same bytes go to the file, and standard output must stay empty.
    const Outcome toFile = runTool(args + QStringList{QStringLiteral("--output"), out});
    QCOMPARE(toFile.code, 0);
    QCOMPARE(toFile.err, QByteArray());
    QCOMPARE(toFile.out, QByteArray());
    QCOMPARE(fileText(out), expected);
    // The exact list shows that no temporary file stays behind. outputsIn leaves out the database
    // under its default name, but other.db is listed because it was renamed.
    QCOMPARE(outputsIn(data.path()),
             (QStringList{QStringLiteral("other.db"), QStringLiteral("out.txt")}));
}

// The message column holds how the error text begins. badArguments() compares only that much, so a
// row may stop before the end of the sentence.
void tst_export_tool::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
    // Minutes without seconds are a time now; an hour alone is not.
    QTest::newRow("hour without minutes")
        << QStringList{"--from", "2026-12-21T10"}
        << "--from: '2026-12-21T10' is not a time like 2026-12-21T10:00:00, "
           "2026-12-21 10:00+01:00 or 2026-12-21";
    QTest::newRow("hour 24") << QStringList{"--to", "2026-12-21T24:00:00"}
                             << "--to: '2026-12-21T24:00:00' is not a time";
    // The bare date is shown as its midnight in the message. The two ends are one second apart,
    // the smallest step by which a range can be reversed.
    QTest::newRow("from after to")
        << QStringList{"--from", "2026-12-22", "--to", "2026-12-21T23:59:59"}
        << "the range starts at 2026-12-22T00:00:00, after its end 2026-12-21T23:59:59";
    QTest::newRow("unknown format")
        << QStringList{"--format", "xml"} << "--format: 'xml' is neither csv nor jsonl";
    // The option comes last in the call, so nothing follows that could be taken for its value.
    QTest::newRow("missing value") << QStringList{"--db"} << "Missing value after '--db'";
    QTest::newRow("argument without option")
        << QStringList{"extra"} << "unexpected argument 'extra'";
    // badArguments() has already put a good --output in front, so the empty name is the second one
    // given and must still be refused.
    QTest::newRow("empty output name") << QStringList{"--output", ""} << "--output: no file named";
    QTest::newRow("empty database name") << QStringList{"--db", ""} << "--db: no file named";
}

// Every row is a call the program must refuse with exit code 2 and one line on standard error,
// without touching the database or making an output file.
void tst_export_tool::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    DataDir data;
    writeRing(data.dbPath(), Default);
    const QByteArray before = fileHash(data.dbPath());
    const QString out = data.path() + QStringLiteral("/out.csv");
    // The valid --output comes first, so that a run which went ahead in spite of the bad argument
    // would give itself away by leaving out.csv.
    const Outcome o = runTool(QStringList{QStringLiteral("--output"), out} + args);
    QVERIFY(o.finished);
    QCOMPARE(o.status, QProcess::NormalExit);
    QCOMPARE(o.code, 2);
    QCOMPARE(o.out, QByteArray());
    QVERIFY2(o.err.startsWith("tr8420p-export: " + message.toUtf8()), o.err.constData());
    // Just one line feed, at the very end: no usage text follows the message.
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY(o.err.endsWith('\n'));
    QCOMPARE(outputsIn(data.path()), QStringList());
    QCOMPARE(fileHash(data.dbPath()), before);
}

// An empty reason marks the row where the output is at fault and not the database. fileFailures()
// then expects the output's name in the message and leaves the system's wording open.
void tst_export_tool::fileFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("outputExisted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing database") << "missing" << false << "no such file";
    QTest::newRow("missing database, output there") << "missing" << true << "no such file";
    QTest::newRow("not a database") << "text" << false << "file is not a database";
    QTest::newRow("not a database, output there") << "text" << true << "file is not a database";
    QTest::newRow("a folder") << "folder" << false << "is a folder";
    // SQLite takes a file of no bytes for an empty database, so opening it works and the failure
    // comes only when the table is looked for.
    QTest::newRow("empty file") << "empty" << false << "no such table: pv_data";
    QTest::newRow("output folder missing") << "no output folder" << false << "";
}

// Sets up one broken input or output, runs the program, and checks exit code 1, the file named in
// the message, and a folder that looks as it did before.
void tst_export_tool::fileFailures()
{
    QFETCH(QString, kind);
    QFETCH(bool, outputExisted);
    QFETCH(QString, reason);
    DataDir data;
    // The rows with a bad database do not call writeRing(), so the folder has to be made here. For
    // "missing" nothing more is done.
    QVERIFY(QDir().mkpath(data.path()));
    QString db = data.path() + QStringLiteral("/in.db");
    QString out = data.path() + QStringLiteral("/out.csv");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(db));
    } else if (kind == QLatin1String("text") || kind == QLatin1String("empty")) {
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // For "empty" the open alone has made the file, with no bytes in it. The text is 15 bytes
        // repeated 300 times, 4500 in all, so the file is not refused merely for being short.
        if (kind == QLatin1String("text"))
            f.write(QByteArray("not a database\n").repeated(300));
    } else if (kind == QLatin1String("no output folder")) {
        writeRing(db, Default);
        out = data.path() + QStringLiteral("/missing/out.csv");
    }
    // An earlier export under the same name has to outlive a failed one.
    if (outputExisted) {
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the last export\n");
    }
    // Taken after the setup and just before the run. A temporary file, or a database created by
    // opening a missing one, would make the later list differ.
    const QStringList before = folderEntries(data.path());

    const Outcome o = runTool({QStringLiteral("--db"), db, QStringLiteral("--output"), out});
    QVERIFY(o.finished);
    QCOMPARE(o.status, QProcess::NormalExit);
    QCOMPARE(o.code, 1);
    QCOMPARE(o.out, QByteArray());
    const QString named = reason.isEmpty() ? out : db;
    QVERIFY2(o.err.startsWith("tr8420p-export: " + named.toUtf8() + ": " + reason.toUtf8()),
             o.err.constData());
    QCOMPARE(o.err.count('\n'), 1);
    QCOMPARE(folderEntries(data.path()), before);
    // fileText() gives no bytes for a file that is not there, so one comparison serves the rows
    // with and without an earlier export.
    QCOMPARE(fileText(out), outputExisted ? QByteArray("the last export\n") : QByteArray());

    if (reason.isEmpty())
        return;
    // The same failure on standard output.
    const Outcome toStdout = runTool({QStringLiteral("--db"), db});
    QCOMPARE(toStdout.code, 1);
    QCOMPARE(toStdout.out, QByteArray());
    // The database is to blame in both runs, so the message must not depend on where the output
    // was meant to go.
    QCOMPARE(toStdout.err, o.err);
}

// Exit code 2, as for a wrong argument, and not 1: the call itself asks for something that is
// refused, before a byte is written.
void tst_export_tool::outputThatIsTheDatabaseIsRefused()
{
    DataDir data;
    writeRing(data.dbPath(), Default);
    const QByteArray before = fileHash(data.dbPath());
    const Outcome o = runTool({QStringLiteral("--output"), data.dbPath()});
    QCOMPARE(o.code, 2);
    QVERIFY2(o.err.contains(": is the database or one of its files\n"), o.err.constData());
    QCOMPARE(fileHash(data.dbPath()), before);
    // The file is also read once more, to show that its 2000 records can still be exported.
    QCOMPARE(csvLines(exported(data.dbPath(), {}, nullptr, true)).size(), Default.count + 1);
}

// Writing to /dev/full fails as on a disk with no space left. Such an error may come as late as
// the last flush, and the program must still report it and exit with 1.
void tst_export_tool::standardOutputFailureExitsNonZero()
{
    DataDir data;
    writeRing(data.dbPath(), Default);
    const Outcome o = runTool({}, QStringLiteral("/dev/full"));
    QVERIFY(o.finished);
    QCOMPARE(o.status, QProcess::NormalExit);
    QCOMPARE(o.code, 1);
    QVERIFY2(o.err.startsWith("tr8420p-export: standard output: "), o.err.constData());
    QCOMPARE(o.err.count('\n'), 1);
}

// A temporary file renamed over the name would put a plain file where the FIFO was, and its reader
// would get nothing. The rows must go into the FIFO itself.
void tst_export_tool::fifoOutputIsWrittenInPlace()
{
    DataDir data;
    writeRing(data.dbPath(), Default);
    const QString fifo = data.path() + QStringLiteral("/to-reader");
    const QByteArray name = QFile::encodeName(fifo);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    const QStringList before = folderEntries(data.path());
    // A reader on the far side, as a pipeline would have.
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the open return although no writer is there yet. It must come before the
    // program starts, whose own open for writing could otherwise wait for a reader.
    QVERIFY(reader != -1);
    // runTool() will not do here, since it only waits. 2000 rows of at least 70 bytes are over
    // 140000 bytes, more than the 65536 a Linux pipe holds by default, so the program would block
    // unless someone reads meanwhile.
    QProcess p;
    p.start(binDir() + QStringLiteral("/tr8420p-export"), {QStringLiteral("--output"), fifo});
    QByteArray got;
    char buf[65536];
    // Takes what is there and returns. read() gives -1 when the FIFO is empty but still has a
    // writer, and 0 when it has none; both end the loop.
    const auto drain = [&] {
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, n);
    };
    QElapsedTimer guard;
    guard.start();
    // Reading and short waits take turns: the wait lets QProcess notice the exit, the reading
    // keeps the program from blocking. The guard ends the loop after a minute.
    while (p.state() != QProcess::NotRunning && guard.elapsed() < 60000) {
        drain();
        p.waitForFinished(5);
    }
    // What was written between the last reading and the exit is still in the FIFO, as this end is
    // open.
    drain();
    ::close(reader);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardError(), QByteArray());
    // Every row came through the FIFO, which is still one, with nothing left
    // beside it.
    QCOMPARE(got, runTool({}).out);
    // Rules out that the two outputs were equal only because both were empty.
    QCOMPARE(csvLines(got).size(), Default.count + 1);
    struct stat st;
    // lstat() does not follow links, so a symbolic link put in the FIFO's place would be noticed.
    QCOMPARE(::lstat(name.constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QCOMPARE(folderEntries(data.path()), before);
}

// The same device named with --output. It must be opened and written to as it is, and the error
// must name the path instead of standard output.
void tst_export_tool::fullDeviceOutputFailsAndStaysADevice()
{
    DataDir data;
    writeRing(data.dbPath(), Default);
    struct stat st;
    QCOMPARE(::lstat("/dev/full", &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
    // The device number, compared again after the run, tells that the node is the same device and
    // not just some character device.
    const dev_t device = st.st_rdev;
    const Outcome o = runTool({QStringLiteral("--output"), QStringLiteral("/dev/full")});
    QVERIFY(o.finished);
    QCOMPARE(o.status, QProcess::NormalExit);
    QCOMPARE(o.code, 1);
    QVERIFY2(o.err.startsWith("tr8420p-export: /dev/full: "), o.err.constData());
    QCOMPARE(o.err.count('\n'), 1);
    QCOMPARE(::lstat("/dev/full", &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
    QCOMPARE(st.st_rdev, device);
}

// The last column says whether each record fell in a period of link_log.
void tst_export_tool::linkColumnNamesTheOutages()
{
    DataDir data;
    // Twenty records from 10:00:00 to 10:00:19, so row i is second i and the rows below can be
    // counted in seconds.
    const Ring ring{20, 20, at(QStringLiteral("2026-12-22T10:00:19"))};
    writeRing(data.dbPath(), ring);
    {
        // The block ends the log's life before the program runs. A note with a reason begins a
        // period and one with an empty text ends it, which gives timeout for rows 5 to 7 and
        // no_device from row 15 on.
        LinkLog log(data.dbPath());
        log.note(dayNumber(ring.timeAt(5)), QStringLiteral("timeout"));
        log.note(dayNumber(ring.timeAt(7)), QString());
        log.note(dayNumber(ring.timeAt(15)), QStringLiteral("no_device")); // still going on
    }
    const Outcome o = runTool({QStringLiteral("--db"), data.dbPath()});
    QCOMPARE(o.code, 0);
    const QList<QByteArray> lines = csvLines(o.out);
    QCOMPARE(lines.size(), 21);
    // link, then frequency_hz at the end: the register's hundredths in
    // hertz, empty where the readings are.
    QVERIFY2(lines[0].endsWith(",link,frequency_hz"), lines[0].constData());
    // The column is found by its name, so the test does not depend on its position.
    const int frequency = int(lines[0].split(',').indexOf("frequency"));
    QVERIFY(frequency > 0);
    int scaled = 0;
    for (int row = 0; row < 20; ++row) {
        // Row 7 carries the time at which the first period ended and still counts as inside it.
        const QByteArray expected = row >= 5 && row <= 7 ? "timeout"
                                    : row >= 15          ? "no_device"
                                                         : "ok";
        const QList<QByteArray> f = lines[row + 1].split(',');
        QCOMPARE(f[f.size() - 2], expected);
        if (expected != "ok") {
            QCOMPARE(f.last(), QByteArray());
            continue;
        }
        QVERIFY2(!f[frequency].isEmpty(), lines[row + 1].constData());
        // The fixture's readings are not whole: the field is the stored
        // double divided, the reading its shortest float form.
        QVERIFY2(std::abs(f.last().toDouble() - f[frequency].toDouble() / 100) < 1e-6,
                 lines[row + 1].constData());
        // Counts the rows whose frequency is not zero. Zero divided by any number is zero, so such
        // rows could not tell a wrong divisor.
        scaled += f[frequency].toDouble() != 0;
    }
    QVERIFY(scaled > 0); // frequencies that a wrong scale would show
}

// DIR and OWN are replaced by the real folders when the test runs. The meters have 7, 3, 12 and 5
// records, so the number of rows alone tells which database was read.
void tst_export_tool::dataFolderOfAService_data()
{
    QTest::addColumn<QString>("folder");   // lines: "one", "line", "state" (a service's, lines)
    QTest::addColumn<QStringList>("args"); // DIR: the folder
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("records");  // with code 0
    QTest::addColumn<QString>("said"); // with another code
    QTest::newRow("one meter's data folder")
        << "one" << QStringList{"--data-dir", "DIR"} << 0 << 7 << "";
    QTest::newRow("a meter of a line")
        << "line" << QStringList{"--data-dir", "DIR", "--meter", "com1-2"} << 0 << 12 << "";
    QTest::newRow("a meter in a service's state folder")
        << "state" << QStringList{"--data-dir", "DIR", "--meter", "gw-5"} << 0 << 5 << "";
    QTest::newRow("a line's folder without --meter")
        << "line" << QStringList{"--data-dir", "DIR"} << 2 << 0
        << "DIR keeps the records of several meters: give --meter with one of com1-1, com1-2, "
           "gw-5";
    QTest::newRow("a meter that is not there")
        << "state" << QStringList{"--data-dir", "DIR", "--meter", "com1-3"} << 2 << 0
        << "--meter com1-3: no such meter in DIR/tr8420p; the meters there: com1-1, com1-2, gw-5";
    // No service folder is filled in this row, and without --data-dir the program looks in the
    // caller's own folder, which has com1-1 only.
    QTest::newRow("--meter in the caller's own data folder")
        << "" << QStringList{"--meter", "com1-3"} << 2 << 0
        << "--meter com1-3: no such meter in OWN; the meters there: com1-1";
    QTest::newRow("--meter where one meter is kept")
        << "one" << QStringList{"--data-dir", "DIR", "--meter", "com1-2"} << 2 << 0
        << "--meter com1-2: DIR keeps the records of one meter, not under meters/: leave "
           "--meter out";
    // No x.db is made, so the clash of the two options has to be told before the file is looked
    // for.
    QTest::newRow("--db and --data-dir")
        << "one" << QStringList{"--db", "x.db", "--data-dir", "DIR"} << 2 << 0
        << "--db names the file itself: give it without --data-dir";
    QTest::newRow("a folder that is not there") << "one" << QStringList{"--data-dir", "DIR/none"}
                                                << 2 << 0 << "--data-dir: DIR/none is not a folder";
}

// The folders a service keeps: one meter's Rdatabj.db, or meters/<id>/ for a
// line; a service's state folder holds the data folder as tr8420p/.
void tst_export_tool::dataFolderOfAService()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(int, records);
    QFETCH(QString, said);
    DataDir data; // the caller's own data folder keeps one meter of a line
    writeRing(data.path() + QStringLiteral("/meters/com1-1/Rdatabj.db"),
              Ring{3, 3, at(QStringLiteral("2026-12-22T10:00:00"))});
    QTemporaryDir dir;
    QString dataFolder = dir.path();
    // n records, one a second, in slots 1 to n and ending at 10:00:00.
    const auto ring = [](int n) { return Ring{n, n, at(QStringLiteral("2026-12-22T10:00:00"))}; };
    if (folder == QLatin1String("one")) {
        writeRing(dataFolder + QStringLiteral("/Rdatabj.db"), ring(7));
    } else if (!folder.isEmpty()) {
        // Only the place where the files are written moves down. DIR still stands for the folder
        // above, so the program has to find tr8420p/ in it by itself.
        if (folder == QLatin1String("state"))
            dataFolder += QStringLiteral("/tr8420p");
        writeRing(dataFolder + QStringLiteral("/meters/com1-1/Rdatabj.db"), ring(3));
        writeRing(dataFolder + QStringLiteral("/meters/com1-2/Rdatabj.db"), ring(12));
        writeRing(dataFolder + QStringLiteral("/meters/gw-5/Rdatabj.db"), ring(5));
        QVERIFY(
            QDir().mkpath(dataFolder + QStringLiteral("/meters/empty"))); // no file: not a meter
    }
    for (QString& a : args)
        a.replace(QStringLiteral("DIR"), dir.path());
    const Outcome o = runTool(args);
    QVERIFY(o.finished);
    QCOMPARE(o.code, code);
    if (code == 0) {
        // The header adds one line to the records.
        QCOMPARE(int(csvLines(o.out).size()), records + 1);
        return;
    }
    said.replace(QStringLiteral("DIR"), dir.path()).replace(QStringLiteral("OWN"), data.path());
    // The whole message is compared here, not just its beginning. trimmed() takes off the line
    // feed at its end.
    QCOMPARE(QString::fromUtf8(o.err).trimmed(), QStringLiteral("tr8420p-export: ") + said);
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(tst_export_tool)
#include "tst_export_tool.moc"
