// What the port panel's fields choose, through the real link library and the
// simulated meter: the config file's device picked from the port list opens
// that device, a device named by a digit never reads as a port number, and
// settings the library refuses are shown as the settings' fault, not the
// meter's.
#include <QtTest>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/Numbers.h"
#include "link/Line.h"
#include "link/LinkMonitor.h"
#include "support/UiTestSupport.h"
#include "ui/main/MainWindow.h"

using namespace tr;
using namespace tr::test;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

void typeInto(QComboBox* list, const QString& text)
{
    list->setFocus();
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
}

QString linkField(MainWindow& w)
{
    return child<QLabel>(&w, QStringLiteral("linkStatus"))->text();
}

} // namespace

class tst_portchoice : public QObject {
    Q_OBJECT
private slots:
    void pickingTheConfiguredDeviceOpensIt_data();
    void pickingTheConfiguredDeviceOpensIt();
    void aDeviceNamedByADigitIsNotThatPort();
    void settingsTheLibraryRefusesAreNotTheMetersFault_data();
    void settingsTheLibraryRefusesAreNotTheMetersFault();
};

void tst_portchoice::pickingTheConfiguredDeviceOpensIt_data()
{
    QTest::addColumn<bool>("byLink"); // named through a link of its own, as /dev/serial/by-id
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("pseudo-terminal by its path, Enter") << false << false;
    QTest::newRow("pseudo-terminal by its path, click") << false << true;
    QTest::newRow("adapter by a by-id name, Enter") << true << false;
    QTest::newRow("adapter by a by-id name, click") << true << true;
}

// The device's item is current from the start; choosing it again from the
// open list must leave its name in the field, and "打开" must open it.
void tst_portchoice::pickingTheConfiguredDeviceOpensIt()
{
    QFETCH(bool, byLink);
    QFETCH(bool, byMouse);
    Harness h(nullptr, false, true);
    Simulator sim;
    QVERIFY(sim.isReady());
    const QString pty = QFile::symLinkTarget(h.data.portLink(1));
    QVERIFY(pty.startsWith(QStringLiteral("/dev/pts/")));
    QString device = pty;
    if (byLink) {
        device = h.data.path() + QStringLiteral("/by-id/usb-1a86_USB_Single_Serial-if00");
        QVERIFY(QDir().mkpath(QFileInfo(device).path()));
        QVERIFY(QFile::link(pty, device));
    }
    QVERIFY(QFile::remove(h.data.portLink(1))); // port 1 reaches nothing: only the device answers
    writeFile(h.data.settingsPath(), "[link]\ndevice=" + device.toUtf8() + "\n");
    h.program->handOver();
    MainWindow& w = h.main();
    auto* ports = child<QComboBox>(&w, QStringLiteral("portList"));
    const int item = ports->findData(FirstBoundPort);
    QCOMPARE(ports->currentIndex(), item);
    const QString shown = ports->currentText();

    ports->showPopup();
    QAbstractItemView* view = ports->view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex index = view->model()->index(item, 0);
    view->setCurrentIndex(index);
    if (byMouse) {
        // The list ignores a release that comes too soon after it opened.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    } else {
        QTest::keyClick(view, Qt::Key_Return);
    }
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(ports->currentIndex(), item);
    QCOMPARE(ports->currentText(), shown);
    QVERIFY2(!startsWithNumber(ports->currentText()), qPrintable(ports->currentText()));

    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(linkField(w), QStringLiteral("通讯正常"), 10000);
    QCOMPARE(h.state().link.port, FirstBoundPort);
    QVERIFY(h.state().readings[2] > 4900 && h.state().readings[2] < 5100); // the frequency
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
}

// A device whose name is a digit shows by its path, and port 1 picked from
// the list is port 1, not the device /dev/pts/1.
void tst_portchoice::aDeviceNamedByADigitIsNotThatPort()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link, false);
    writeFile(h.data.settingsPath(), "[link]\ndevice=/dev/pts/1\n");
    h.program->handOver();
    MainWindow& w = h.main();
    auto* ports = child<QComboBox>(&w, QStringLiteral("portList"));
    QCOMPARE(ports->currentText(), QStringLiteral("/dev/pts/1 "));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QCOMPARE(link->named(QStringLiteral("openDevice /dev/pts/1")).size(), size_t(1));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);

    ports->setCurrentIndex(ports->findData(1));
    QCOMPARE(ports->currentText(), QStringLiteral("1 "));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    const auto opens = link->named(QStringLiteral("openPort"));
    QCOMPARE(opens.size(), size_t(1));
    QCOMPARE(opens.front().args, (std::vector<int32_t>{1, 1, 0}));
    QCOMPARE(link->named(QStringLiteral("openDevice /dev/pts/1")).size(), size_t(1));
    QCOMPARE(h.state().link.port, 1);
}

void tst_portchoice::settingsTheLibraryRefusesAreNotTheMetersFault_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::newRow("a port text without a number") << "COM3"
                                                  << "1";
    QTest::newRow("port 0") << "0"
                            << "1";
    QTest::newRow("address 0, a broadcast") << "1"
                                            << "0";
    QTest::newRow("address past 247") << "1"
                                      << "300";
}

// The meter is there and answers; the library sends nothing for the
// settings typed. The link field says so, and never "仪表无应答".
void tst_portchoice::settingsTheLibraryRefusesAreNotTheMetersFault()
{
    QFETCH(QString, port);
    QFETCH(QString, address);
    Harness h(nullptr, true, true);
    Simulator sim;
    QVERIFY(sim.isReady());
    MainWindow& w = h.main();
    typeInto(child<QComboBox>(&w, QStringLiteral("portList")), port);
    typeInto(child<QComboBox>(&w, QStringLiteral("addressList")), address);
    const LinkMonitor& m = h.program->station().line(0).line().linkMonitor();
    QSignalSpy states(&m, &LinkMonitor::stateChanged);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return m.counters().requests >= 8; }, 10000)); // two polls
    QCOMPARE(m.state(), LinkState::NotSent);
    QCOMPARE(m.counters().lastError, LinkError::Refused);
    QCOMPARE(m.counters().timeouts, 0);
    QCOMPARE(linkField(w), QStringLiteral("端口或地址无效，未发送"));
    for (const QList<QVariant>& change : states)
        QVERIFY(change.at(0).value<LinkState>() != LinkState::NotAnswering);
    // Settings that work afterwards: the meter answers.
    typeInto(child<QComboBox>(&w, QStringLiteral("portList")), QStringLiteral("1"));
    typeInto(child<QComboBox>(&w, QStringLiteral("addressList")), QStringLiteral("1"));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(linkField(w), QStringLiteral("通讯正常"), 10000);
}

QTEST_MAIN(tst_portchoice)
#include "tst_portchoice.moc"
