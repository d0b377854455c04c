// The names the logger makes inside its data folder are never followed when
// they are symbolic links: a meter's folder, meters/ and a database that
// lead elsewhere are refused, as the lock is, while a data folder reached
// through a link (as a service's state folder is) is written.
#include <QtTest>

#include <csignal>

#include <QProcess>

#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

class tst_ownpaths : public QObject {
    Q_OBJECT
private slots:
    void linksInsideTheDataFolder_data();
    void linksInsideTheDataFolder();
};

void tst_ownpaths::linksInsideTheDataFolder_data()
{
    QTest::addColumn<QString>("link"); // under the data folder, to a folder or file elsewhere
    QTest::addColumn<bool>("refused"); // com1-2's records are refused (else stored elsewhere)
    QTest::newRow("a meter's folder") << "meters/com1-2" << true;
    QTest::newRow("meters/") << "meters" << true;
    QTest::newRow("a meter's database") << "meters/com1-2/Rdatabj.db" << true;
    QTest::newRow("the data folder itself") << "" << false;
}

// Two meters on port 1 (no device: a record a second all the same); the
// link named leads to a folder outside, which holds a database already where
// the link is to a file.
void tst_ownpaths::linksInsideTheDataFolder()
{
    QFETCH(QString, link);
    QFETCH(bool, refused);
    QTemporaryDir home, elsewhere, devices;
    QString data = home.path() + QStringLiteral("/tr8420p");
    const QString target = elsewhere.path() + QStringLiteral("/target");
    QString xdgDataHome = home.path();
    if (link.isEmpty()) {
        // XDG_DATA_HOME is a link to a real folder.
        QVERIFY(QDir().mkpath(target));
        xdgDataHome = home.path() + QStringLiteral("/state");
        QVERIFY(QFile::link(target, xdgDataHome));
        data = xdgDataHome + QStringLiteral("/tr8420p");
    } else if (link.endsWith(QLatin1String(".db"))) {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/meters/com1-2")));
        makeSampleFile(target); // a database of another meter
        QVERIFY(QFile::link(target, data + u'/' + link));
    } else {
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(QFileInfo(data + u'/' + link).absolutePath()));
        QVERIFY(QFile::link(target, data + u'/' + link));
    }
    const qint64 targetSize = QFileInfo(target).size();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
    env.insert(QStringLiteral("TR8420P_DEVICE_DIR"), devices.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(binDir() + QStringLiteral("/tr8420p-logger"),
            {"--language", "en", "--port", "1", "--address", "1,2"});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    // com1-1 logs beside the link, unless the link is meters/ itself.
    const bool besideTheLink = link != QLatin1String("meters");
    const QString own = data + QStringLiteral("/meters/com1-1/Rdatabj.db");
    const bool stored =
        !besideTheLink ||
        waitFor(
            [&] {
                err += p.readAllStandardError();
                SqlFile f(own);
                return QFileInfo::exists(own) &&
                       f.value(QStringLiteral("SELECT COUNT(*) FROM pv_data")).toInt() >= 2;
            },
            10000);
    if (refused)
        QVERIFY2(waitFor(
                     [&] {
                         err += p.readAllStandardError();
                         return err.contains("com1-2: store failing: ") &&
                                (besideTheLink || err.contains("com1-1: store failing: "));
                     },
                     10000),
                 err.constData());
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(20000));
    err += p.readAllStandardError();
    QVERIFY2(stored, err.constData());
    if (refused) {
        // Nothing written through the link; the meter beside it logs.
        QCOMPARE(p.exitCode(), 3); // com1-2's records could not be stored
        if (link.endsWith(QLatin1String(".db"))) {
            SqlFile f(target);
            QCOMPARE(f.value(QStringLiteral("SELECT COUNT(*) FROM pv_data")).toInt(), 0);
            QCOMPARE(QFileInfo(target).size(), targetSize);
        } else {
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList());
        }
    } else {
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/tr8420p/meters/com1-2/Rdatabj.db")));
    }
}

QTEST_GUILESS_MAIN(tst_ownpaths)
#include "tst_ownpaths.moc"
