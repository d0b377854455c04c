// What each line opens, by the link library's rule for numbered ports, the
// real paths of devices and the addresses of gateways, and the refusal of
// two lines that reach one adapter by two names. The folders are made here:
// a data folder with ports/comN links and a device folder with files that
// stand for ttyUSB0 and ttyS1.
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "link/LineAdapters.h"

using namespace tr;

namespace {

// Checks what adapterNames() calls the adapters a line opens, and when linesSharingAnAdapter()
// turns down a set of lines, against a small tree in a temporary folder. initTestCase() builds
// that tree once, before the rows run, and stores its three roots in m_folders, which both tests
// pass on. The rows write the device folder as @DEV@; the test bodies put its canonical path in
// place of it, in the input devices and in the expected text alike.
LineSpec portLine(const char* name, int port)
{
    LineSpec l;
    l.name = QString::fromLatin1(name);
    l.port = port;
    return l;
}

LineSpec deviceLine(const char* name, const QString& device)
{
    LineSpec l;
    l.name = QString::fromLatin1(name);
    l.device = device;
    return l;
}

LineSpec tcpLine(const char* name, const char* host, int port)
{
    LineSpec l;
    l.name = QString::fromLatin1(name);
    l.tcpHost = QString::fromLatin1(host);
    l.tcpPort = port;
    return l;
}

} // namespace

class tst_lineadapters : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void names_data();
    void names();
    void sharing_data();
    void sharing();

private:
    // Deletes the whole tree when the test object is destroyed, so the paths in m_folders hold for
    // every row.
    QTemporaryDir m_dir;
    PortFolders m_folders;
};

void tst_lineadapters::initTestCase()
{
    // The third folder is named but not created, so the expected names must come out without it.
    m_folders = {m_dir.filePath(QStringLiteral("data")), m_dir.filePath(QStringLiteral("dev")),
                 m_dir.filePath(QStringLiteral("sys"))};
    QVERIFY(QDir().mkpath(m_folders.dataDir + QStringLiteral("/ports")));
    QVERIFY(QDir().mkpath(m_folders.devDir + QStringLiteral("/serial/by-id")));
    for (const char* name : {"ttyUSB0", "ttyS1", "ttyACM3"}) {
        QFile f(m_folders.devDir + u'/' + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // canonicalFilePath() is empty for a path that does not exist, so the folder has to be made
    // first.
    const QString dev = QFileInfo(m_folders.devDir).canonicalFilePath();
    QVERIFY(QFile::link(dev + QStringLiteral("/ttyACM3"),
                        m_folders.dataDir + QStringLiteral("/ports/com5")));
    // Nothing creates "gone". The link can still be made, since a symbolic link does not need its
    // target.
    QVERIFY(QFile::link(dev + QStringLiteral("/gone"),
                        m_folders.dataDir + QStringLiteral("/ports/com6")));
    // A relative target counts from the link's own folder: two levels up from dev/serial/by-id is
    // dev, which gives dev/ttyUSB0.
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"),
                        m_folders.devDir + QStringLiteral("/serial/by-id/usb-FTDI-if00")));
}

void tst_lineadapters::names_data()
{
    QTest::addColumn<LineSpec>("line");
    QTest::addColumn<QStringList>("names"); // @DEV@: the device folder's real path
    QTest::newRow("port 1: ttyUSB0") << portLine("a", 1) << QStringList{"@DEV@/ttyUSB0"};
    QTest::newRow("port 2: ttyS1") << portLine("a", 2) << QStringList{"@DEV@/ttyS1"};
    QTest::newRow("port 5: its link's target") << portLine("a", 5) << QStringList{"@DEV@/ttyACM3"};
    QTest::newRow("port 6: a dangling link, its target")
        << portLine("a", 6) << QStringList{"@DEV@/gone"};
    // With neither a com9 link nor a device file to find, the name carries the port number itself.
    QTest::newRow("port 9: nothing") << portLine("a", 9) << QStringList{"port:9"};
    QTest::newRow("a by-id name") << deviceLine("a", "@DEV@/serial/by-id/usb-FTDI-if00")
                                  << QStringList{"@DEV@/ttyUSB0"};
    // The doubled slash is tidied even though the path leads nowhere.
    QTest::newRow("a device that is not there")
        << deviceLine("a", "/dev/nothing//here") << QStringList{"/dev/nothing/here"};
    QTest::newRow("a gateway by address")
        << tcpLine("a", "127.0.0.1", 502) << QStringList{"tcp:127.0.0.1:502"};
}

void tst_lineadapters::names()
{
    QFETCH(LineSpec, line);
    QFETCH(QStringList, names);
    const QString dev = QFileInfo(m_folders.devDir).canonicalFilePath();
    line.device.replace(QStringLiteral("@DEV@"), dev);
    names.replaceInStrings(QStringLiteral("@DEV@"), dev);
    QCOMPARE(adapterNames(line, m_folders), names);
}

void tst_lineadapters::sharing_data()
{
    QTest::addColumn<std::vector<LineSpec>>("lines");
    QTest::addColumn<QString>("error"); // how it begins; empty: accepted
    QTest::newRow("two ports") << std::vector<LineSpec>{portLine("a", 1), portLine("b", 2)} << "";
    QTest::newRow("one port twice") << std::vector<LineSpec>{portLine("a", 1), portLine("b", 1)}
                                    << "lines a and b reach one adapter, @DEV@/ttyUSB0";
    QTest::newRow("a port and its by-id name")
        << std::vector<LineSpec>{portLine("a", 1),
                                 deviceLine("b", "@DEV@/serial/by-id/usb-FTDI-if00")}
        << "lines a and b reach one adapter, @DEV@/ttyUSB0";
    // The clash is between lines that are not neighbours: b lies between them and must not be
    // named.
    QTest::newRow("a port and its link's target, third and first")
        << std::vector<LineSpec>{portLine("a", 5), portLine("b", 2),
                                 deviceLine("c", "@DEV@/ttyACM3")}
        << "lines a and c reach one adapter, @DEV@/ttyACM3";
    // Both reach nothing, yet this is no clash: names such as port:8 and port:9 keep their numbers
    // and differ.
    QTest::newRow("two ports that reach nothing")
        << std::vector<LineSpec>{portLine("a", 8), portLine("b", 9)} << "";
    // The TCP port is part of the adapter, so 502 and 503 on one host stay apart.
    QTest::newRow("one gateway, two ports of it")
        << std::vector<LineSpec>{tcpLine("a", "127.0.0.1", 502), tcpLine("b", "127.0.0.1", 503)}
        << "";
    QTest::newRow("a gateway by address and by name")
        << std::vector<LineSpec>{tcpLine("a", "127.0.0.1", 502), tcpLine("b", "localhost", 502)}
        << "lines a and b reach one adapter, 127.0.0.1:502";
}

void tst_lineadapters::sharing()
{
    QFETCH(std::vector<LineSpec>, lines);
    QFETCH(QString, error);
    const QString dev = QFileInfo(m_folders.devDir).canonicalFilePath();
    for (LineSpec& l : lines)
        l.device.replace(QStringLiteral("@DEV@"), dev);
    error.replace(QStringLiteral("@DEV@"), dev);
    const QString got = linesSharingAnAdapter(lines, m_folders);
    // Every string starts with an empty one, so the accepted rows need their own check;
    // startsWith() would let any message through.
    if (error.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.startsWith(error), qPrintable(got));
}

QTEST_GUILESS_MAIN(tst_lineadapters)
#include "tst_lineadapters.moc"
