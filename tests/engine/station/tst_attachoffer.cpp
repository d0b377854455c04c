// The logger's offer file: written and read back whole, and refused when it
// is malformed, another user's, or open to others; the folder it lives in.
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "station/AttachOffer.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// Gives one TCP line with two meters and one serial line with one, so a round trip passes through
// both kinds of line spec. What is not set here, such as spec.device or the gateway's baud, keeps
// its default, and roundTrip compares those fields too.
AttachOffer twoLines(const QString& dataFolder)
{
    AttachOffer offer;
    offer.program = QStringLiteral("tr8420p-logger");
    offer.pid = 4321;
    offer.dataFolder = dataFolder;
    OfferedLine gw;
    gw.label = QStringLiteral("gw");
    gw.socketPath = lineSocketPath(dataFolder, 0);
    gw.spec.name = QStringLiteral("gw");
    gw.spec.tcpHost = QStringLiteral("127.0.0.1");
    gw.spec.tcpPort = 1502;
    gw.spec.responseTimeoutMs = 700;
    gw.spec.addresses = {1, 7};
    gw.meters = {{1, QStringLiteral("gw-1"), dataFolder + QStringLiteral("/meters/gw-1/a.db")},
                 {7, QStringLiteral("gw-7"), dataFolder + QStringLiteral("/meters/gw-7/a.db")}};
    OfferedLine serial;
    // The serial spec gets a label but no name, so a reader that filled one from the other would
    // fail the comparison in roundTrip.
    serial.label = QStringLiteral("com3");
    serial.socketPath = lineSocketPath(dataFolder, 1);
    serial.spec.port = 3;
    serial.spec.baud = BaudCode::Baud19200;
    serial.spec.parity = ParityCode::Even;
    serial.spec.addresses = {2};
    serial.meters = {{2, QStringLiteral("com3-2"), dataFolder + QStringLiteral("/Rdatabj.db")}};
    offer.lines = {gw, serial};
    return offer;
}

// A failed check in here marks the test as failed but returns from this helper alone; the calling
// test goes on.
void writeRaw(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // The mode is set by chmod after writing, because truncating an existing file keeps its old
    // mode and the umask would trim the mode of a new one.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Looks at the entry itself, not at what a link points to. The mask drops the file type bits: a
// regular file's 0100600 becomes 0600. If lstat fails, the zeroed struct gives 0, which matches
// neither mode the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class TstAttachOffer : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void refusesAnotherUsersFile();
    void longFolderUsesRuntimeFolder();
    void removedOfferIsMissing();
};

void TstAttachOffer::roundTrip()
{
    DataDir dir;
    QVERIFY(QDir().mkpath(dir.path())); // the logger holds it, so it is there
    const AttachOffer offer = twoLines(dir.path());
    QString why;
    QVERIFY2(writeOffer(offer, &why), qPrintable(why));
    // A short data folder holds the attach folder inside itself; longFolderUsesRuntimeFolder
    // covers the other choice.
    QCOMPARE(attachFolder(dir.path()), dir.path() + QStringLiteral("/logger"));
    QCOMPARE(modeOf(attachFolder(dir.path())), mode_t(0700));
    QCOMPARE(modeOf(offerPath(dir.path())), mode_t(0600));
    // After a successful write nothing may remain under the .new name beside the offer.
    QVERIFY(!QFile::exists(offerPath(dir.path()) + QStringLiteral(".new")));

    const auto back = readOffer(dir.path(), &why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(back->program, offer.program);
    QCOMPARE(back->pid, offer.pid);
    QCOMPARE(back->dataFolder, offer.dataFolder);
    // Sizes are compared before the elements: a mismatch leaves the test here, so the indexing of
    // back->lines below stays in range. The same holds for the meters.
    QCOMPARE(back->lines.size(), offer.lines.size());
    for (size_t i = 0; i < offer.lines.size(); ++i) {
        const OfferedLine& a = offer.lines[i];
        const OfferedLine& b = back->lines[i];
        QCOMPARE(b.label, a.label);
        QCOMPARE(b.socketPath, a.socketPath);
        QCOMPARE(b.spec.name, a.spec.name);
        QCOMPARE(b.spec.port, a.spec.port);
        QCOMPARE(b.spec.device, a.spec.device);
        QCOMPARE(b.spec.tcpHost, a.spec.tcpHost);
        QCOMPARE(b.spec.tcpPort, a.spec.tcpPort);
        QCOMPARE(b.spec.rtuOverTcp, a.spec.rtuOverTcp);
        QCOMPARE(b.spec.baud, a.spec.baud);
        QCOMPARE(b.spec.parity, a.spec.parity);
        QCOMPARE(b.spec.responseTimeoutMs, a.spec.responseTimeoutMs);
        QCOMPARE(b.spec.addresses, a.spec.addresses);
        QCOMPARE(b.meters.size(), a.meters.size());
        for (size_t m = 0; m < a.meters.size(); ++m) {
            QCOMPARE(b.meters[m].address, a.meters[m].address);
            QCOMPARE(b.meters[m].id, a.meters[m].id);
            QCOMPARE(b.meters[m].sampleDbPath, a.meters[m].sampleDbPath);
        }
    }

    // A second offer replaces the first whole.
    AttachOffer one = offer;
    // Drops the serial line, so the second offer is shorter than the first; anything left over
    // from the first would show as a size of 2 or as unreadable text.
    one.lines.pop_back();
    QVERIFY(writeOffer(one, &why));
    QCOMPARE(readOffer(dir.path(), &why)->lines.size(), size_t(1));
}

void TstAttachOffer::refusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("says");
    // The first two rows share these bytes and differ in mode alone; both must be refused for the
    // mode, whatever the content.
    const QByteArray good = R"({"program":"tr8420p-logger","pid":9,"dataFolder":"/d","lines":[]})";
    QTest::newRow("group may read") << good << 0640 << "readable by others";
    QTest::newRow("all may read") << good << 0644 << "readable by others";
    // The first 30 bytes end inside the key "pid", right after its p, so the JSON object is never
    // closed.
    QTest::newRow("cut short") << good.left(30) << 0600 << "not an offer";
    QTest::newRow("not json") << QByteArray("line-0.sock\n") << 0600 << "not an offer";
    QTest::newRow("no pid") << QByteArray(R"({"program":"x","dataFolder":"/d","lines":[]})") << 0600
                            << "not an offer";
    // The socket path lacks its leading slash, while baud and parity are values that the next row
    // uses too.
    QTest::newRow("relative socket")
        << QByteArray(R"({"program":"x","pid":9,"dataFolder":"/d","lines":[{"socket":"a.sock",)"
                      R"("spec":{"baud":9600,"parity":"none"},"meters":[]}]})")
        << 0600 << "not an offer";
    QTest::newRow("address 0")
        << QByteArray(R"({"program":"x","pid":9,"dataFolder":"/d","lines":[{"socket":"/a.sock",)"
                      R"("spec":{"baud":9600,"parity":"none"},"meters":[{"address":0,)"
                      R"("sampleDb":"/a.db"}]}]})")
        << 0600 << "not an offer";
    // Differs from the relative socket row in having an absolute path and a baud of 1200 in place
    // of 9600, so the baud is what gets it refused.
    QTest::newRow("baud unknown")
        << QByteArray(R"({"program":"x","pid":9,"dataFolder":"/d","lines":[{"socket":"/a.sock",)"
                      R"("spec":{"baud":1200,"parity":"none"},"meters":[]}]})")
        << 0600 << "not an offer";
}

// A proper offer is written first so that the attach folder exists; its file is then overwritten
// with the row's bytes and mode. Checking the text in why as well keeps a row from passing through
// a refusal for some other reason.
void TstAttachOffer::refusesBadFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, mode);
    QFETCH(QString, says);
    DataDir dir;
    QVERIFY(QDir().mkpath(dir.path())); // the logger holds it, so it is there
    QString why;
    QVERIFY(writeOffer(twoLines(dir.path()), &why));
    writeRaw(offerPath(dir.path()), bytes, mode_t(mode));
    QVERIFY(!readOffer(dir.path(), &why));
    QVERIFY2(why.contains(says), qPrintable(why));
}

void TstAttachOffer::refusesAnotherUsersFile()
{
    DataDir dir;
    QVERIFY(QDir().mkpath(dir.path())); // the logger holds it, so it is there
    QString why;
    QVERIFY(writeOffer(twoLines(dir.path()), &why));
    const QByteArray path = QFile::encodeName(offerPath(dir.path()));
    // Without root the owner cannot be changed, so this branch tests the link alone and returns.
    // The real file keeps its owner and mode under the name .real; the link is the one difference.
    if (::geteuid() != 0) {
        // Only root can give a file away; a link to one is refused as well.
        QVERIFY(QFile::rename(offerPath(dir.path()), offerPath(dir.path()) + ".real"));
        QVERIFY(QFile::link(offerPath(dir.path()) + ".real", offerPath(dir.path())));
        QVERIFY(!readOffer(dir.path(), &why));
        return;
    }
    // Null if the system has no such account, which fails the test here rather than in chown.
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    QCOMPARE(::chown(path.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    // The mode is still 0600 and root could read the file, so the owner has to be the reason, as
    // the text confirms.
    QVERIFY(!readOffer(dir.path(), &why));
    QVERIFY2(why.contains(QStringLiteral("not this user's")), qPrintable(why));
    // Nor is a symbolic link to the user's own offer followed.
    QCOMPARE(::chown(path.constData(), ::geteuid(), ::getegid()), 0);
    // Ownership was given back just above; otherwise the refusal could come from the owner instead
    // of the link.
    QVERIFY(QFile::rename(offerPath(dir.path()), offerPath(dir.path()) + ".real"));
    QVERIFY(QFile::link(offerPath(dir.path()) + ".real", offerPath(dir.path())));
    QVERIFY(!readOffer(dir.path(), &why));
}

void TstAttachOffer::longFolderUsesRuntimeFolder()
{
    DataDir dir;
    QVERIFY(QDir().mkpath(dir.path())); // the logger holds it, so it is there
    QTemporaryDir runtime;
    // Must be set before the first attachFolder call below, which is expected to choose a folder
    // under it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Adds 101 characters to the path, too many for a socket path inside it, yet each folder name
    // stays within the usual 255 byte limit.
    const QString deep = dir.path() + QStringLiteral("/") + QString(100, u'd');
    QVERIFY(QDir().mkpath(deep));
    const QString folder = attachFolder(deep);
    QVERIFY2(folder.startsWith(runtime.path() + QStringLiteral("/tr8420p-logger-")),
             qPrintable(folder));
    QVERIFY(lineSocketPath(deep, 999).toLocal8Bit().size() < 108);
    QVERIFY(attachFolder(deep + QStringLiteral("x")) != folder); // one folder per data folder
    QString why;
    QVERIFY2(writeOffer(twoLines(deep), &why), qPrintable(why));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QVERIFY(readOffer(deep, &why));
    // The variable holds for the whole process and names a folder that is deleted with runtime, so
    // the next test must not see it.
    qunsetenv("XDG_RUNTIME_DIR");
}

void TstAttachOffer::removedOfferIsMissing()
{
    DataDir dir;
    QVERIFY(QDir().mkpath(dir.path())); // the logger holds it, so it is there
    QString why;
    // The data folder is there but no offer was ever written: the reader gives nothing and must
    // say why.
    QVERIFY(!readOffer(dir.path(), &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(writeOffer(twoLines(dir.path()), &why));
    removeOffer(dir.path());
    QVERIFY(!QFile::exists(offerPath(dir.path())));
    QVERIFY(!readOffer(dir.path(), &why));
}

QTEST_GUILESS_MAIN(TstAttachOffer)
#include "tst_attachoffer.moc"
