// The outbox without a broker: the side file, the order in which
// acknowledgements move it, the time with its UTC offset, and the reads of
// the records in time order as the JSON the export writes.
#include <QtTest>

#include <cmath>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "engine/export/ExportFixture.h"
#include "publish/Outbox.h"
#include "publish/OutboxReader.h"
#include "samplefile/SampleWriter.h"

using namespace tr;
using namespace tr::test;

// Lets a std::vector<int> travel in a test table: addColumn and QFETCH in ackWindow pass values
// through Qt's metatype system, which has to know the type.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// The inode tells a file rewritten in place, which keeps its number, from one replaced by a new
// file under the same name. Returns 0 when stat fails.
ino_t inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// tzset makes the C library take up the new TZ. The zone belongs to the whole process, so
// timeOffset and reusedOffsetsMatchEachRecords keep the old value and put it back before they
// compare.
void setZone(const QByteArray& tz)
{
    qputenv("TZ", tz);
    tzset();
}

// Runs statements on a plain read-write connection of its own.
bool execute(const QString& path, const QStringList& statements)
{
    return execSql(path, statements);
}

// "name":value pairs of a JSON object's text, values as written.
std::map<QString, QString> fieldTexts(const QByteArray& json)
{
    std::map<QString, QString> out;
    // A value is either a quoted string, kept with its quotes, or everything up to the next comma
    // or brace: {"slot":5,"link":"ok"} gives slot as 5 and link as "ok" in quotes. This suits flat
    // objects whose strings hold no escaped quote. Comparing text rather than parsed numbers also
    // catches a difference in how a number is written.
    static const QRegularExpression field(QStringLiteral("\"([a-z0-9]+)\":(\"[^\"]*\"|[^,}]*)"));
    auto it = field.globalMatch(QString::fromUtf8(json));
    while (it.hasNext()) {
        const auto m = it.next();
        out[m.captured(1)] = m.captured(2);
    }
    return out;
}

// The result of readAfter is dropped here, so callers check the number of records they get back.
// The default limit has to stay above the size of a full ring, since readsInTimeOrder expects a
// whole ring from one call.
std::vector<OutboxRecord> readAll(OutboxReader& r, const std::optional<OutboxKey>& after = {},
                                  int limit = 100000)
{
    std::vector<OutboxRecord> out;
    r.readAfter(after, limit, out);
    return out;
}

// A link field that names the slot's outage, and can fail.
class OutageColumn : public ExtraColumn {
public:
    bool failPrepare = false;
    // 0 matches no slot of the rings used here, whose slots start at 1, so by default no fill
    // fails.
    int32_t failAt = 0;
    // Calls counted so that linkColumn can check that prepare and finish come in pairs, even when
    // prepare fails.
    int prepared = 0, finished = 0;
    std::string name() const override { return "outage"; }
    bool prepare(sqlite3* db) override
    {
        ++prepared;
        return db && !failPrepare;
    }
    // Returning false leaves the cell untouched; the reader then has to write a null link and
    // still deliver the record.
    bool fill(const ExportedRecord& r, Cell& cell) override
    {
        if (r.slot == failAt)
            return false;
        cell.kind = Cell::Kind::Text;
        cell.text = r.slot % 2 ? "lost" : "ok";
        return true;
    }
    void finish() override { ++finished; }
    // The reader puts "link field: " in front of this text when it reports the problem, as
    // linkColumn checks.
    QString errorText() const override { return QStringLiteral("no link_log"); }
};

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name without it. A failed QVERIFY or QCOMPARE returns from its
// function at once, so anything that must be undone has to be undone before the checks.
class tst_outbox : public QObject {
    Q_OBJECT
private slots:
    void sideFileRoundTrip_data();
    void sideFileRoundTrip();
    void sideFileForms_data();
    void sideFileForms();
    void sideFileIsRewrittenInPlace();
    void sideFileNeverWritesThroughALink_data();
    void sideFileNeverWritesThroughALink();
    void ackWindow_data();
    void ackWindow();
    void timeOffset_data();
    void timeOffset();
    void reusedOffsetsMatchEachRecords_data();
    void reusedOffsetsMatchEachRecords();
    void readsInTimeOrder_data();
    void readsInTimeOrder();
    void readsAfterKeyInBatches();
    void clockSetBackKeepsTimeOrder();
    void followsTheStoreAsAFreshReaderReads();
    void fieldsMatchTheExport();
    void linkColumn();
    void readerNeverWrites();
    void missingFile();
};

// Dates are day numbers, with 46378 for 2026-12-22, and times are fractions of a day: 52205 /
// 86400 is 14:30:05. Several rows have no exact short decimal form, so a writer that rounds its
// digits fails them.
void tst_outbox::sideFileRoundTrip_data()
{
    QTest::addColumn<double>("date");
    QTest::addColumn<double>("time");
    QTest::addColumn<qint64>("slot");
    QTest::newRow("a second of the day") << 46378.0 << 52205.0 / 86400 << qint64(5000);
    QTest::newRow("the last second") << 46378.0 << 86399.0 / 86400 << qint64(65500);
    QTest::newRow("midnight") << 46379.0 << 0.0 << qint64(1);
    // The sum is 0.30000000000000004 as a double, not 0.3; it takes 17 significant digits to get
    // the same double back.
    QTest::newRow("not a float") << 46378.0 << 0.1 + 0.2 << qint64(7);
    QTest::newRow("a third") << 1.0 / 3 << 2.0 / 3 << qint64(2);
    QTest::newRow("before day zero") << -5.0 << 0.5 << qint64(3);
}

void tst_outbox::sideFileRoundTrip()
{
    QFETCH(double, date);
    QFETCH(double, time);
    QFETCH(qint64, slot);
    QTemporaryDir dir;
    const QString path = ackedFilePath(dir.path() + QStringLiteral("/Rdatabj.db"));
    // The suffix is added to the full database name, .db included, so the side file lies next to
    // its database.
    QCOMPARE(path, dir.path() + QStringLiteral("/Rdatabj.db.mqtt-acked"));
    QVERIFY(writeAckedFile(path, OutboxKey{date, time, slot}));
    const AckedState st = readAckedFile(path);
    QCOMPARE(st.kind, AckedState::Kind::After);
    // Exactly the stored doubles, so the next read starts right after them.
    QVERIFY(st.key.date == date);
    // Compared with == because QCOMPARE allows doubles a small relative difference, which would
    // hide a lost last digit.
    QVERIFY(st.key.time == time);
    QCOMPARE(st.key.slot, int64_t(slot));
}

void tst_outbox::sideFileForms_data()
{
    QTest::addColumn<QByteArray>("text"); // "-": no file
    // The kind travels as an int, so the enum needs no metatype declaration of its own.
    QTest::addColumn<int>("kind");
    // The slot stays 0 in the rows where no whole key could be read.
    QTest::addColumn<qint64>("slot");
    using K = AckedState::Kind;
    QTest::newRow("no file") << QByteArray("-") << int(K::Missing) << qint64(0);
    // A file that says none is a state of its own, Everything, kept apart from Missing, where
    // there is no file at all.
    QTest::newRow("nothing acknowledged")
        << QByteArray("acked=none\n") << int(K::Everything) << qint64(0);
    QTest::newRow("as written")
        << QByteArray("acked=2026-12-22T14:30:05\nw_date=46378\nw_time=0.6042245370370371\n"
                      "w_id=5000\n")
        << int(K::After) << qint64(5000);
    // The keys may come in any order and with CRLF line ends, and the acked= line is not needed:
    // the position is taken from the three w_ values.
    QTest::newRow("without its time text")
        << QByteArray("w_id=9\r\nw_time=0.5\r\nw_date=46000\r\n") << int(K::After) << qint64(9);
    // Two of three values make no position. The slot expected is 0, so nothing of a half-read key
    // is passed on.
    QTest::newRow("a key missing")
        << QByteArray("w_date=46378\nw_time=0.5\n") << int(K::Unreadable) << qint64(0);
    QTest::newRow("not a number") << QByteArray("w_date=x\nw_time=0.5\nw_id=1\n")
                                  << int(K::Unreadable) << qint64(0);
    // Number parsers commonly accept "inf", so this row needs a check for finite values and not
    // just a successful parse.
    QTest::newRow("not finite") << QByteArray("w_date=inf\nw_time=0.5\nw_id=1\n")
                                << int(K::Unreadable) << qint64(0);
    // An existing but empty file is Unreadable, not Missing.
    QTest::newRow("empty") << QByteArray("") << int(K::Unreadable) << qint64(0);
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and E is one.
    QTest::newRow("other text") << QByteArray("\x7f"
                                              "ELF\x02\x01")
                                << int(K::Unreadable) << qint64(0);
}

void tst_outbox::sideFileForms()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(qint64, slot);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/db.mqtt-acked");
    if (text != "-") {
        // The file object closes at the end of this block, so the text is on disk before
        // readAckedFile opens the path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const AckedState st = readAckedFile(path);
    QCOMPARE(int(st.kind), kind);
    QCOMPARE(st.key.slot, int64_t(slot));
}

void tst_outbox::sideFileIsRewrittenInPlace()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/db.mqtt-acked");
    QVERIFY(writeAckedFile(path, std::nullopt));
    QVERIFY(fileText(path).startsWith("acked=none\n"));
    // Even the short "none" form is padded to the full length, so that a later key of any length
    // fits over it without changing the file's size.
    QCOMPARE(QFileInfo(path).size(), qint64(AckedFileBytes));
    const ino_t first = inodeOf(path);
    // A long key, then a shorter one: the blanks cover what the long one
    // left, and the file is the same one throughout.
    QVERIFY(writeAckedFile(path, OutboxKey{46378, 0.6042245370370371, 65500}));
    QVERIFY(writeAckedFile(path, OutboxKey{46378, 0.5, 12}));
    const QByteArray text = fileText(path);
    // Day 46378 and the fraction 0.5 make noon of 2026-12-22 in the acked= line.
    const QByteArray written("acked=2026-12-22T12:00:00\nw_date=46378\nw_time=0.5\nw_id=12\n");
    QVERIFY(text.startsWith(written));
    // Whatever follows the last line has to be blank: a digit left over from slot 65500 or from
    // the longer time would show up here.
    QCOMPARE(text.mid(written.size()).trimmed(), QByteArray());
    QCOMPARE(text.size(), qsizetype(AckedFileBytes));
    // The same inode after three writes shows that none of them went through a new file renamed
    // into place.
    QCOMPARE(inodeOf(path), first);
    QCOMPARE(readAckedFile(path).key.slot, int64_t(12));
    // The folder holds nothing but the side file, so writing in place left no helper file behind.
    QCOMPARE(folderEntries(dir.path()), QStringList{"db.mqtt-acked"});

    // A side file of another length (an older program's) is replaced whole.
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("acked=none\n");
    }
    QVERIFY(writeAckedFile(path, OutboxKey{46378, 0.5, 13}));
    QCOMPARE(QFileInfo(path).size(), qint64(AckedFileBytes));
    QCOMPARE(readAckedFile(path).key.slot, int64_t(13));
    QCOMPARE(folderEntries(dir.path()), QStringList{"db.mqtt-acked"}); // no temporary left

    // A file that cannot be written, in a folder that cannot take the
    // temporary, keeps the old key, and the failure says so.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    // Creating or renaming a file takes write permission on its folder, so this blocks the way
    // round the read-only file. The execute bit stays, as without it the path could not be reached
    // at all.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString error;
    // The result is kept and checked after the permissions are back: a check failing here would
    // leave a folder that QTemporaryDir cannot empty.
    const bool wrote = writeAckedFile(path, OutboxKey{46378, 0.75, 14}, &error);
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) { // root writes anyway
        QVERIFY(!wrote);
        QVERIFY2(error.contains(path), qPrintable(error));
        QCOMPARE(readAckedFile(path).key.slot, int64_t(13));
    }
}

void tst_outbox::sideFileNeverWritesThroughALink_data()
{
    QTest::addColumn<QString>("link"); // symbolic, dangling or hard
    QTest::newRow("a link to a file elsewhere") << QStringLiteral("symbolic");
    QTest::newRow("a link to nothing") << QStringLiteral("dangling");
    QTest::newRow("a second name of a file elsewhere") << QStringLiteral("hard");
}

void tst_outbox::sideFileNeverWritesThroughALink()
{
    QFETCH(QString, link);
    // The file linked to lives in a second folder, so the check of the first folder's entries at
    // the end sees just the side file.
    QTemporaryDir dir, elsewhere;
    const QString path = dir.path() + QStringLiteral("/db.mqtt-acked");
    const QString target = elsewhere.path() + QStringLiteral("/precious");
    // Even one that reads as a side file, of the length written in place.
    if (link != QStringLiteral("dangling"))
        QVERIFY(writeAckedFile(target, std::nullopt));
    // In the dangling case there is no target to read, and this text is not compared later.
    const QByteArray before = fileText(target);
    // A hard link needs both folders on one file system, which two temporary folders made in the
    // same place give. It looks like an ordinary file when read, so the Unreadable check below
    // leaves it out.
    if (link == QStringLiteral("hard"))
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
                 0);
    else
        QVERIFY(QFile::link(target, path));
    // Read: a symbolic link is not followed, so not believed.
    if (link != QStringLiteral("hard"))
        QCOMPARE(int(readAckedFile(path).kind), int(AckedState::Kind::Unreadable));
    // Written: the name gets a side file of its own; what it named is not
    // touched, nor made.
    QVERIFY(writeAckedFile(path, OutboxKey{46378, 0.5, 12}));
    // The write has to replace the link itself. Were it followed, the name would still be a link
    // and the key would have landed in the target.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(readAckedFile(path).key.slot, int64_t(12));
    // Opening a dangling link for writing would normally create the file it points to, so the
    // target must still be absent.
    if (link == QStringLiteral("dangling"))
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(fileText(target), before);
    QCOMPARE(folderEntries(dir.path()), QStringList{"db.mqtt-acked"});
}

void tst_outbox::ackWindow_data()
{
    QTest::addColumn<int>("sent");               // mids 1..sent, record slots 101..
    QTest::addColumn<std::vector<int>>("acks");  // in arrival order
    QTest::addColumn<std::vector<int>>("moves"); // slot moved to after each ack, 0: none
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("awaiting"); // of those left, not acknowledged
    QTest::newRow("in order") << 3 << std::vector<int>{1, 2, 3} << std::vector<int>{101, 102, 103}
                              << 0 << 0;
    // Acks 2 and 3 move nothing while 1 is open. Ack 1 then releases all three at once and the
    // position goes straight to 103; ack 4 moves it to 104.
    QTest::newRow("a gap holds the rest")
        << 4 << std::vector<int>{2, 3, 1, 4} << std::vector<int>{0, 0, 103, 104} << 0 << 0;
    // With 1 still open, the acknowledged 2 and 3 stay in the window behind it: three entries
    // left, one of them awaiting.
    QTest::newRow("last first") << 3 << std::vector<int>{3, 2} << std::vector<int>{0, 0} << 3 << 1;
    // 9 and 0 were never sent, and the second 1 comes after its entry has left the window. None of
    // them may move the position or disturb the ack of 2 that follows.
    QTest::newRow("unknown and repeated ids")
        << 2 << std::vector<int>{9, 1, 1, 0, 2} << std::vector<int>{0, 101, 0, 0, 102} << 0 << 0;
}

void tst_outbox::ackWindow()
{
    QFETCH(int, sent);
    QFETCH(std::vector<int>, acks);
    QFETCH(std::vector<int>, moves);
    QFETCH(int, left);
    QFETCH(int, awaiting);
    AckWindow w;
    // Slots are the message ids plus 100, so a window that returned the id in place of the
    // record's slot would be noticed. Times rise by a second per message.
    for (int mid = 1; mid <= sent; ++mid)
        w.sent(mid, OutboxKey{46378, mid / 86400.0, 100 + mid});
    QCOMPARE(w.size(), sent);
    QCOMPARE(w.awaiting(), sent);
    for (size_t i = 0; i < acks.size(); ++i) {
        const auto moved = w.acknowledged(acks[i]);
        // No record here has slot 0, so 0 can stand for an ack that moved nothing.
        QCOMPARE(moved ? int(moved->slot) : 0, moves[i]);
    }
    QCOMPARE(w.size(), left);
    // size counts every entry still held, acknowledged or not, while awaiting counts those without
    // an ack, so the two differ once an ack arrives out of order.
    QCOMPARE(w.awaiting(), awaiting);
    QCOMPARE(w.empty(), left == 0);
}

// The sign in a POSIX TZ string is the reverse of the one in the written offset: XST-8 lies east
// of Greenwich and gives +08:00. The rules are spelled out in the strings, so the rows do not
// depend on an installed zone database.
void tst_outbox::timeOffset_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("expected");
    QTest::newRow("eight hours east") << QByteArray("XST-8") << "2026-12-22T14:30:05"
                                      << "2026-12-22T14:30:05+08:00";
    // UTC is written as +00:00, not as Z.
    QTest::newRow("UTC") << QByteArray("UTC0") << "2026-12-22T00:00:00"
                         << "2026-12-22T00:00:00+00:00";
    QTest::newRow("half hour") << QByteArray("IST-5:30") << "2026-06-01T09:00:00"
                               << "2026-06-01T09:00:00+05:30";
    QTest::newRow("three quarters") << QByteArray("NPT-5:45") << "2026-06-01T09:00:00"
                                    << "2026-06-01T09:00:00+05:45";
    // The rule starts summer time on the second Sunday of March and ends it on the first Sunday of
    // November, so January has -05:00 and the same zone in July has -04:00.
    QTest::newRow("west, winter") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << "2026-01-15T12:00:00"
                                  << "2026-01-15T12:00:00-05:00";
    QTest::newRow("west, summer") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << "2026-07-15T12:00:00"
                                  << "2026-07-15T12:00:00-04:00";
}

void tst_outbox::timeOffset()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, local);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("TZ");
    setZone(zone);
    const auto when = RecordTime::parse(local);
    QVERIFY(when);
    std::string text;
    appendTimeWithOffset(text, *when);
    // An unset TZ and an empty one both come back as empty here; either way the variable is
    // removed.
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    // Compared after the old zone is back, so a wrong offset does not leave the test zone in force
    // for the tests that follow.
    QCOMPARE(QString::fromStdString(text), expected);
}

void tst_outbox::reusedOffsetsMatchEachRecords_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("fixed") << QByteArray("XST-8");
    QTest::newRow("UTC") << QByteArray("UTC0");
    QTest::newRow("US rules") << QByteArray("EST5EDT,M3.2.0,M11.1.0");
    QTest::newRow("southern, half hour")
        << QByteArray("ACST-9:30ACDT,M10.1.0,M4.1.0/3"); // summer across the new year
    // The change falls in the last hour of a Sunday, so an offset found once and kept for the
    // whole calendar day would be wrong for part of it.
    QTest::newRow("change at 23:00") << QByteArray("XST-1XDT,M3.5.0/23,M10.5.0/23");
}

void tst_outbox::reusedOffsetsMatchEachRecords()
{
    // Every 7 minutes over two years, forward and then one backward jump:
    // the offset found once for a stretch is the one each record gets.
    QFETCH(QByteArray, zone);
    const QByteArray saved = qgetenv("TZ");
    setZone(zone);
    const auto first = RecordTime::parse(QStringLiteral("2025-12-30T00:00:00"));
    QVERIFY(first);
    const double start = dayNumber(QDateTime(first->date(), first->time()));
    LocalOffsets offsets;
    int mismatches = 0, seen = 0;
    QString firstMismatch;
    // 2 * 366 * 1440 minutes in steps of 7 make 150582 records, enough to pass every change of the
    // rules in both years.
    for (int step = 0; step < 2 * 366 * 24 * 60 / 7; ++step) {
        // Step 999 stands 6993 minutes after the start, nearly five days in. Step 1000 falls back
        // to the start and step 1001 goes on as before, so the kept offset has to hold for a time
        // before its stretch as well.
        const double t = step == 1000 ? start : start + step * 7.0 / 1440;
        // A stored time is a whole day number and a fraction of a day; floor splits the sum back
        // into the two.
        const auto when = RecordTime::fromStored(std::floor(t), t - std::floor(t));
        QVERIFY(when);
        std::string each, reused;
        appendTimeWithOffset(each, *when);
        // The same record is written twice, once finding its own offset and once with the one from
        // LocalOffsets, which lives through the whole loop.
        appendTimeWithOffset(reused, *when, offsets.at(*when));
        ++seen;
        // The count goes up only when the texts differ, and the first differing pair is kept for
        // the message. Checking once at the end lets the zone be restored first.
        if (each != reused && mismatches++ == 0)
            firstMismatch = QString::fromStdString(each + " / " + reused);
    }
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    QVERIFY2(mismatches == 0, qPrintable(firstMismatch));
    // Guards against a loop that ran too few steps to prove anything.
    QVERIFY(seen > 100000);
}

void tst_outbox::readsInTimeOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("last");
    QTest::newRow("some of the ring") << 50 << 50;
    // The newest of 50 records is in slot 20, so at least 30 older ones lie in higher slots, and
    // reading by slot number would give the wrong order.
    QTest::newRow("wrapped") << 50 << 20;
    QTest::newRow("full, wrapped") << RingSlots << 777;
}

void tst_outbox::readsInTimeOrder()
{
    QFETCH(int, count);
    QFETCH(int, last);
    DataDir data;
    const Ring ring{count, last, at(QStringLiteral("2026-12-22T14:30:05"))};
    writeRing(data.dbPath(), ring);
    OutboxReader reader(data.dbPath());
    std::optional<OutboxKey> newest;
    QVERIFY(reader.newest(newest));
    QVERIFY(newest);
    QCOMPARE(newest->slot, int64_t(last));
    QCOMPARE(reader.countAfter(std::nullopt), std::optional<int64_t>(count));
    const auto all = readAll(reader);
    QCOMPARE(int(all.size()), count);
    // A full ring is sampled at every 997th record to keep the JSON parsing short; the small rings
    // are checked in full.
    for (int i = 0; i < count; i += (count > 100 ? 997 : 1)) {
        QCOMPARE(all[size_t(i)].key.slot, int64_t(ring.slotAt(i)));
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(all[size_t(i)].payload)).object();
        QCOMPARE(o.value("slot").toInt(), ring.slotAt(i));
        // The first 19 characters are the date and time to the second; the offset after them
        // depends on the machine's zone.
        QCOMPARE(o.value("time").toString().left(19), isoText(ring.timeAt(i)));
    }
    // newest and the last record of a full read must agree on the whole key, since a reader
    // started from newest would otherwise repeat or skip records.
    QCOMPARE(all.back().key, *newest);
}

void tst_outbox::readsAfterKeyInBatches()
{
    DataDir data;
    const Ring ring{40, 15, at(QStringLiteral("2026-12-22T23:59:40"))};
    writeRing(data.dbPath(), ring);
    // A record without a time has no place in time order.
    QVERIFY(execute(data.dbPath(), {"UPDATE pv_data SET w_date = NULL WHERE w_id = 3"}));
    OutboxReader reader(data.dbPath());
    std::optional<OutboxKey> from;
    std::vector<int> seen;
    // 39 records with a time come as five batches of 7 and one of 4, and the seventh read is
    // empty. The bound of 20 ends the loop if the key ever failed to advance.
    for (int round = 0; round < 20; ++round) {
        std::vector<OutboxRecord> batch;
        QVERIFY(reader.readAfter(from, 7, batch));
        QVERIFY(batch.size() <= 7);
        if (batch.empty())
            break;
        for (const auto& r : batch)
            seen.push_back(int(r.key.slot));
        // Each batch starts after the last key of the one before. The empty batch leaves it at the
        // last record, which is why nothing is counted after it below.
        from = batch.back().key;
    }
    std::vector<int> expected;
    for (int i = 0; i < ring.count; ++i)
        if (ring.slotAt(i) != 3)
            expected.push_back(ring.slotAt(i));
    QCOMPARE(seen, expected);
    // After the 10th record: the other 29 (one has no time).
    const auto tenth = readAll(reader, std::nullopt, 10).back().key;
    QCOMPARE(reader.countAfter(tenth), std::optional<int64_t>(29));
    QCOMPARE(int(readAll(reader, tenth).size()), 29);
    QCOMPARE(reader.countAfter(from), std::optional<int64_t>(0));
}

void tst_outbox::clockSetBackKeepsTimeOrder()
{
    // Slots 1..6 stored in this order, the clock set back an hour after slot 3;
    // two records share a time, and the slot orders them.
    DataDir data;
    const double base = dayNumber(at(QStringLiteral("2026-12-22T10:00:00")));
    const std::vector<double> times = {base + 3.0 / 86400, base + 4.0 / 86400,
                                       base + 5.0 / 86400, base - 3600.0 / 86400,
                                       base + 4.0 / 86400, base - 3599.0 / 86400};
    fillRing(
        data.dbPath(), 6, 6, [&](int slot) { return times[size_t(slot - 1)]; }, ringValue);
    OutboxReader reader(data.dbPath());
    std::vector<int> order;
    for (const auto& r : readAll(reader))
        order.push_back(int(r.key.slot));
    // The two records from an hour earlier come first, 4 before 6 by one second. Then slot 1 at +3
    // s, slots 2 and 5 sharing +4 s in slot order, and slot 3 at +5 s.
    QCOMPARE(order, (std::vector<int>{4, 6, 1, 2, 5, 3}));
    std::optional<OutboxKey> newest;
    QVERIFY(reader.newest(newest));
    // The newest is the latest in time, not the last one stored: slot 6 was written last but
    // carries a time about an hour earlier.
    QCOMPARE(newest->slot, int64_t(3));
}

// A reader that stays open follows what the store writes into a full ring
// (its oldest records overwritten, labels and parameters changing, the clock
// set back once) and gives every batch as a reader opened anew gives it.
void tst_outbox::followsTheStoreAsAFreshReaderReads()
{
    DataDir data;
    const double base = dayNumber(at(QStringLiteral("2026-12-22T10:00:00")));
    // Slot 5000 gets the base time and each slot before it one second less, wrapping at the ring's
    // end, so slot 5001 holds the oldest record and is the next to be overwritten.
    fillRing(
        data.dbPath(), RingSlots, 5000,
        [&](int slot) { return base - ((5000 - slot + RingSlots) % RingSlots) / 86400.0; },
        ringValue);
    // Both readers get the same kind of link column, each its own instance, so their payloads can
    // be compared byte for byte.
    auto withLabels = [](OutboxReader& r) { r.setLinkColumn(std::make_shared<LinkColumn>()); };
    OutboxReader live(data.dbPath());
    withLabels(live);
    std::optional<OutboxKey> after;
    // Starting from the newest record leaves the live reader just what the writer adds from here
    // on.
    QVERIFY(live.newest(after));
    QCOMPARE(after->slot, int64_t(5000));
    QVERIFY(readAll(live, after).empty());

    SampleWriter writer;
    QCOMPARE(writer.open(data.dbPath()).fault, DbFault::None);
    double t = base;
    int n = 0;
    // Batches of different sizes, 20 records in all: 12 before the clock goes back and 8 after it.
    const std::vector<int> rounds = {1, 3, 1, 7, 2, 1, 5};
    for (size_t round = 0; round < rounds.size(); ++round) {
        std::deque<PendingRecord> records;
        for (int i = 0; i < rounds[round]; ++i, ++n) {
            // Round 4 is taken after the clock went back ten minutes.
            t += (round == 4 && i == 0 ? -600.0 : 1.0) / 86400;
            PendingRecord r;
            const StoredTime st = StoredTime::split(t);
            r.date = st.date;
            r.time = st.time;
            r.month = 12;
            r.values[0] = float(n);
            // Every fourth record carries a label and the others a null one, so labels change
            // within a batch as well as between batches.
            r.link = n % 4 == 3 ? QStringLiteral("timeout") : QString();
            r.inputType = 1;
            // The decimals change every five records, 0, 1, 2 and 0 again, so a live reader that
            // held on to old parameters would format a later record differently from the fresh
            // one.
            r.decimals = n / 5 % 3;
            records.push_back(r);
        }
        QCOMPARE(writer.store(records, int(records.size())).fault, DbFault::None);
        // Opened after the store, so it has nothing kept from earlier rounds and serves as the
        // measure for the live reader.
        OutboxReader fresh(data.dbPath());
        withLabels(fresh);
        const auto got = readAll(live, after);
        const auto expected = readAll(fresh, after);
        QCOMPARE(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].key.slot, expected[i].key.slot);
            QCOMPARE(QByteArray::fromStdString(got[i].payload),
                     QByteArray::fromStdString(expected[i].payload));
        }
        // After the clock went back, the records are older than the last
        // one read: none comes after it.
        QCOMPARE(int(got.size()), round < 4 ? rounds[round] : 0);
        // An empty batch has no last key, so the position stays at the last record of round 3 for
        // the rounds after the clock change.
        if (!got.empty())
            after = got.back().key;
        // From the start as well: the whole ring in the same order.
        if (round == rounds.size() - 1) {
            const auto all = readAll(live);
            const auto allFresh = readAll(fresh);
            QCOMPARE(all.size(), allFresh.size());
            for (size_t i = 0; i < all.size(); ++i)
                QCOMPARE(all[i].key.slot, allFresh[i].key.slot);
        }
    }
}

void tst_outbox::fieldsMatchTheExport()
{
    // Fixes the offset that the export's times are checked for below.
    setZone("XST-8");
    DataDir data;
    const Ring ring{25, 10, at(QStringLiteral("2026-12-22T14:30:05"))};
    writeRing(data.dbPath(), ring);
    // Values of every kind the file may hold: a null, an infinity, a double
    // that is no float, whole and tiny numbers.
    QVERIFY(execute(data.dbPath(),
                    {"UPDATE pv_data SET v0 = NULL, v1 = 1e999, v2 = 0.1 WHERE w_id = 5",
                     "UPDATE pv_data SET v0 = 2205, v1 = 1e-40, v2 = -0.0 WHERE w_id = 6"}));
    ExportOptions jsonLines;
    jsonLines.format = ExportFormat::JsonLines;
    // The export's own default form: the time with its offset, lean readings.
    const QList<QByteArray> exported =
        tr::test::exported(data.dbPath(), jsonLines, nullptr, false, true).split('\n');
    OutboxReader reader(data.dbPath());
    const auto records = readAll(reader);
    QCOMPARE(int(records.size()), ring.count);
    QCOMPARE(exported.size(), ring.count + 1); // and the last line end
    for (int i = 0; i < ring.count; ++i) {
        const QByteArray payload = QByteArray::fromStdString(records[size_t(i)].payload);
        // A line break would split the object when payloads are kept one to a line, as the export
        // keeps its records.
        QVERIFY2(!payload.contains('\n'), payload.constData());
        QVERIFY(QJsonDocument::fromJson(payload).isObject());
        auto mine = fieldTexts(payload);
        const auto theirs = fieldTexts(exported[i]);
        QVERIFY(theirs.at("time").endsWith(QStringLiteral("+08:00\"")));
        QCOMPARE(mine["slot"], QString::number(ring.slotAt(i)));
        QCOMPARE(mine["link"], QStringLiteral("\"ok\""));
        QVERIFY(!theirs.count("reading8"));
        // Every field of the export must be in the payload with the very same text. A missing one
        // is read as an empty string and fails here.
        for (const auto& [n, text] : theirs)
            QCOMPARE(mine[n], text);
        // With all the export's fields matched, the payload may hold exactly two more.
        QCOMPARE(mine.size(), theirs.size() + 2);
    }
    // rowOf turns a slot into its place in time order, which is how the records are indexed.
    const auto odd = fieldTexts(QByteArray::fromStdString(records[size_t(ring.rowOf(5))].payload));
    // JSON has neither NULL columns nor infinities: the missing value and the 1e999 that overflows
    // to infinity both come out as null.
    QCOMPARE(odd.at("measured"), QStringLiteral("null"));
    QCOMPARE(odd.at("retransmission"), QStringLiteral("null"));
    // The double 0.1 keeps its short form, without the extra digits that a trip through float
    // would bring.
    QCOMPARE(odd.at("frequency"), QStringLiteral("0.1"));
    const auto whole =
        fieldTexts(QByteArray::fromStdString(records[size_t(ring.rowOf(6))].payload));
    // A whole number is written without a decimal point.
    QCOMPARE(whole.at("measured"), QStringLiteral("2205"));
}

void tst_outbox::linkColumn()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{6, 6, at(QStringLiteral("2026-12-22T10:00:00"))});
    OutboxReader reader(data.dbPath());
    auto column = std::make_shared<OutageColumn>();
    column->failAt = 4;
    reader.setLinkColumn(column);
    auto records = readAll(reader);
    QCOMPARE(int(records.size()), 6);
    // One prepare and one finish serve the whole batch of six, not one pair for each record.
    QCOMPARE(column->prepared, 1);
    QCOMPARE(column->finished, 1);
    for (const auto& r : records) {
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(r.payload)).object();
        const QJsonValue link = o.value("link");
        // The failed fill costs this record its link and nothing else; slots 5 and 6 after it are
        // still filled.
        if (r.key.slot == 4)
            QVERIFY(link.isNull());
        else
            QCOMPARE(link.toString(), QString::fromLatin1(r.key.slot % 2 ? "lost" : "ok"));
    }
    // Taking the problem also clears it, so the second call returns an empty text and one failure
    // is reported once.
    QCOMPARE(reader.takeLinkProblem(), QStringLiteral("link field: no link_log"));
    QCOMPARE(reader.takeLinkProblem(), QString());

    // With prepare failing, all six records still come, each with a null link: the readings do not
    // depend on the link column.
    column->failPrepare = true;
    records = readAll(reader);
    QCOMPARE(int(records.size()), 6);
    for (const auto& r : records)
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(r.payload))
                    .object()
                    .value("link")
                    .isNull());
    QCOMPARE(column->finished, 2); // also after a failed prepare()
    QVERIFY(!reader.takeLinkProblem().isEmpty());
}

void tst_outbox::readerNeverWrites()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{100, 60, at(QStringLiteral("2026-12-22T10:00:00"))});
    // Hash of the whole file, so that any byte changed by the full read, newest or countAfter
    // shows up.
    const QByteArray before = fileHash(data.dbPath());
    OutboxReader reader(data.dbPath());
    QCOMPARE(int(readAll(reader).size()), 100);
    std::optional<OutboxKey> newest;
    QVERIFY(reader.newest(newest));
    QCOMPARE(reader.countAfter(std::nullopt), std::optional<int64_t>(100));
    QCOMPARE(fileHash(data.dbPath()), before);
    // The logger goes on writing while the reader stays open between reads.
    QVERIFY(execute(data.dbPath(), {"UPDATE pv_data SET v0 = 1 WHERE w_id = 1"}));
    // The update changed a value and no time, so nothing comes after the newest key. The write
    // after this read succeeds too, which shows that a finished read leaves no lock behind.
    QCOMPARE(int(readAll(reader, newest).size()), 0);
    QVERIFY(execute(data.dbPath(), {"UPDATE pv_data SET v0 = 2 WHERE w_id = 1"}));
    QCOMPARE(fileRows(data.dbPath()).at(1).values[0].toInt(), 2);
}

void tst_outbox::missingFile()
{
    // A DataDir starts without a database; writeRing makes one further down.
    DataDir data;
    OutboxReader reader(data.dbPath());
    std::optional<OutboxKey> newest;
    QVERIFY(!reader.newest(newest));
    QVERIFY2(reader.errorText().contains(QStringLiteral("no such file")),
             qPrintable(reader.errorText()));
    // SQLite creates a missing database by default when it opens one for writing, so the reader
    // must not leave an empty file where the logger's belongs.
    QVERIFY(!QFile::exists(data.dbPath())); // not created by a reader
    // Once the file is there, the same reader reads it.
    writeRing(data.dbPath(), Ring{3, 3, at(QStringLiteral("2026-12-22T10:00:00"))});
    // The earlier failure must not stick: the reader tries the file again at this call and needs
    // no reopening by its owner.
    QVERIFY(reader.newest(newest));
    QCOMPARE(newest->slot, int64_t(3));
}

// The guiless main sets up a QCoreApplication, so the tests run on a machine without a display.
QTEST_GUILESS_MAIN(tst_outbox)
#include "tst_outbox.moc"
