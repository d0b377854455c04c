// The port list says beside each number what the port reaches; the number
// alone is what is chosen.
#include <QtTest>

#include <QComboBox>

#include "link/PortNames.h"
#include "support/UiTestSupport.h"
#include "ui/main/PortPanel.h"

using namespace tr;
using namespace tr::test;

// Lays out a small imitation of /dev and /sys in a temporary folder, points a PortPanel at it, and
// checks the text of the list's items. It then picks ports in the list and through showPort, and
// checks that the closed field and the chosen settings follow with the number alone. The files and
// links must exist before setPortFolders names their folders.
class tst_portlist : public QObject {
    Q_OBJECT
private slots:
    void itemsSayWhatThePortsReach();
};

namespace {

void makeFile(const QString& path, const QByteArray& content = {})
{
    // A failed QVERIFY returns from this helper alone: the test is marked as failed but runs on.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

void makeLink(const QString& target, const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(QFile::link(target, path));
}

} // namespace

void tst_portlist::itemsSayWhatThePortsReach()
{
    setUpFonts();
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // An FTDI adapter as ttyUSB0 and a CDC adapter as ttyACM1, as sysfs shows
    // them.
    makeFile(root + QStringLiteral("/dev/ttyUSB0"));
    makeFile(root + QStringLiteral("/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0/uevent"));
    makeFile(root + QStringLiteral("/sys/devices/usb1/1-1/1-1:1.0/interface"), "FT232R USB UART\n");
    // A relative target counts from the folder of the link: three steps up from
    // sys/class/tty/ttyUSB0 is sys. It ends one folder below the one with the interface text,
    // while the link for ttyACM1 ends at the interface folder itself, one below product.
    makeLink(QStringLiteral("../../../devices/usb1/1-1/1-1:1.0/ttyUSB0"),
             root + QStringLiteral("/sys/class/tty/ttyUSB0/device"));
    makeFile(root + QStringLiteral("/dev/ttyACM1"));
    makeFile(root + QStringLiteral("/sys/devices/usb1/1-2/1-2:1.0/uevent"));
    makeFile(root + QStringLiteral("/sys/devices/usb1/1-2/product"), "USB Single Serial\n");
    makeLink(QStringLiteral("../../../devices/usb1/1-2/1-2:1.0"),
             root + QStringLiteral("/sys/class/tty/ttyACM1/device"));

    QWidget host;
    PortPanel panel(&host);
    panel.fillLists();
    panel.setPortFolders({root + QStringLiteral("/data"), root + QStringLiteral("/dev"),
                          root + QStringLiteral("/sys")});
    QCOMPARE(panel.portItemText(1), QStringLiteral("1  FT232R USB UART (ttyUSB0)"));
    QCOMPARE(panel.portItemText(2), QStringLiteral("2  USB Single Serial (ttyACM1)"));
    // No third adapter exists, so the number stands alone with its trailing space.
    QCOMPARE(panel.portItemText(3), QStringLiteral("3 "));

    // Picked, the field shows the number and the number is the setting.
    auto* list = panel.findChild<QComboBox*>(QStringLiteral("portList"));
    QVERIFY(list);
    QCOMPARE(list->currentText(), QStringLiteral("1 "));
    // Indexes count from 0, so index 1 is port 2.
    list->setCurrentIndex(1);
    QCOMPARE(list->currentText(), QStringLiteral("2 "));
    QCOMPARE(panel.chosenSettings(LinkSettings{}).port, 2);
    panel.showPort(1);
    QCOMPARE(list->currentText(), QStringLiteral("1 "));
    QCOMPARE(panel.chosenSettings(LinkSettings{}).port, 1);
}

QTEST_MAIN(tst_portlist)
#include "tst_portlist.moc"
