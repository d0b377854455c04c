// What the port list says a port reaches, from a made-up /dev, /sys and
// data folder laid out as the kernel and udev lay out the real ones.
#include <QtTest>

#include "link/PortNames.h"

using namespace tr;

// Checks the text shown beside a port number, using a small copy of the system's device folders in
// a temporary folder. Each row lists files and links as strings; the test creates them, hands the
// three folders to portDescription() and compares the result. usbAdapter() writes the entries for
// one USB adapter, so that rows differ just in the strings the adapter offers. Together the rows
// fix an order: a link in the data folder decides which device is meant, then the adapter's own
// strings go before the by-id name, and the bare device name comes last.
class tst_portnames : public QObject {
    Q_OBJECT
private slots:
    void describesWhatThePortReaches_data();
    void describesWhatThePortReaches();
};

namespace {

// A USB serial adapter's sysfs: the tty's device is a child of the
// interface (usb-serial: ttyUSB) or the interface itself (cdc-acm: ttyACM);
// the USB device above holds product and manufacturer.
QStringList usbAdapter(const QString& tty, const QString& usb, const QString& interface,
                       const QString& product, const QString& manufacturer)
{
    const QString dev = QStringLiteral("sys/devices/pci0000:00/usb1/") + usb;
    // sysfs names an interface after its device, configuration and number, so device 1-1 has the
    // interface 1-1:1.0.
    const QString intf = dev + u'/' + usb + QStringLiteral(":1.0");
    const bool acm = tty.startsWith(QLatin1String("ttyACM"));
    // Three steps up from sys/class/tty/ttyUSB0 lead to sys, so mid(4) takes "sys/" off the
    // target, which then begins with devices/. The uevent entry is there to make the folder that
    // the link points to.
    QStringList tree{QStringLiteral("dev/") + tty + u'=',
                     QStringLiteral("sys/class/tty/") + tty + QStringLiteral("/device->../../../") +
                         (acm ? intf : intf + u'/' + tty).mid(4),
                     (acm ? intf : intf + u'/' + tty) + QStringLiteral("/uevent=")};
    // An empty string leaves the file out altogether, as for an adapter without that string. The
    // line feed at the end is how sysfs writes such values, and it must not show in the
    // description.
    if (!interface.isEmpty())
        tree << intf + QStringLiteral("/interface=") + interface + u'\n';
    if (!product.isEmpty())
        tree << dev + QStringLiteral("/product=") + product + u'\n';
    if (!manufacturer.isEmpty())
        tree << dev + QStringLiteral("/manufacturer=") + manufacturer + u'\n';
    return tree;
}

} // namespace

void tst_portnames::describesWhatThePortReaches_data()
{
    // The tree: "path=content" is a file, "path->target" a link (<root> is
    // the tree's folder); then the port and what the list says beside it.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");
    const QStringList ftdi =
        usbAdapter("ttyUSB0", "1-1", "FT232R USB UART", "FT232R USB UART", "FTDI");
    QTest::newRow("a USB serial adapter: its interface string")
        << ftdi << 1 << "FT232R USB UART (ttyUSB0)";
    // Without a link in the data folder, port 2 is the adapter numbered one lower, ttyUSB1.
    QTest::newRow("no interface string: the product")
        << usbAdapter("ttyUSB1", "1-2", "", "USB Serial", "") << 2 << "USB Serial (ttyUSB1)";
    QTest::newRow("only a manufacturer")
        << usbAdapter("ttyUSB0", "1-2", "", "", "Prolific Technology Inc.") << 1
        << "Prolific Technology Inc. (ttyUSB0)";
    QTest::newRow("a CDC adapter") << usbAdapter("ttyACM0", "1-3", "", "USB Single Serial", "WCH")
                                   << 1 << "USB Single Serial (ttyACM0)";
    // Both devices could be port 1, and the ttyUSB one is taken.
    QTest::newRow("ttyUSB before ttyACM")
        << ftdi + usbAdapter("ttyACM0", "1-3", "", "USB Single Serial", "") << 1
        << "FT232R USB UART (ttyUSB0)";
    // The tree has no sys folder, so the name of the link that leads to the device is all there is
    // to show.
    QTest::newRow("sysfs says nothing: the by-id name")
        << QStringList{"dev/ttyUSB0=",
                       "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0->../../ttyUSB0"}
        << 1 << "usb-1a86_USB_Serial-if00-port0 (ttyUSB0)";
    // With nothing to say about the device, its name stands alone and without parentheses.
    QTest::newRow("the built-in port") << QStringList{"dev/ttyS0="} << 1 << "ttyS0";
    // Port 3 would be ttyUSB2, and the tree has just ttyUSB0.
    QTest::newRow("nothing there") << ftdi << 3 << "";
    // Two links are followed, from com5 to the by-id name and on to ttyUSB3. The interface string
    // is then preferred to the by-id name that was passed on the way.
    QTest::newRow("the port's link to a by-id name")
        << usbAdapter("ttyUSB3", "1-4", "CP2102 USB to UART Bridge Controller", "", "") +
               QStringList{
                   "dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0->../../ttyUSB3",
                   "data/ports/com5-><root>/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"}
        << 5 << "CP2102 USB to UART Bridge Controller (ttyUSB3)";
    QTest::newRow("the link wins over the fallback")
        << ftdi + QStringList{"dev/ttyS7=", "data/ports/com1-><root>/dev/ttyS7"} << 1 << "ttyS7";
    // ttyUSB0 is there and would serve as port 1, but a link that exists is binding even when its
    // target is gone.
    QTest::newRow("a link that names nothing reaches nothing")
        << ftdi + QStringList{"data/ports/com1-><root>/dev/serial/by-id/gone"} << 1 << "";
    // The device lies outside the dev folder, so its full path is shown and not just its last
    // part.
    QTest::newRow("a pseudo-terminal, by its path")
        << QStringList{"pts/3=", "data/ports/com2-><root>/pts/3"} << 2 << "<root>/pts/3";
}

void tst_portnames::describesWhatThePortReaches()
{
    QFETCH(QStringList, tree);
    QFETCH(int, port);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Temporary folders may themselves be reached through a link. Resolved here, the path matches
    // what following a port's link gives.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const QString& entry : tree) {
        const qsizetype arrow = entry.indexOf(QLatin1String("->"));
        const qsizetype equals = entry.indexOf(u'=');
        // Whichever mark comes first decides, so the content of a file may itself contain an
        // arrow.
        const bool isLink = arrow >= 0 && (equals < 0 || arrow < equals);
        const QString path = root + u'/' + entry.left(isLink ? arrow : equals);
        // Rows name just files and links, so the folders above them are made as needed.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (isLink) {
            QString target = entry.mid(arrow + 2);
            target.replace(QLatin1String("<root>"), root);
            // A link may be made before its target exists. The adapter's device link relies on
            // this, and so does the row whose target is gone.
            QVERIFY2(QFile::link(target, path), qPrintable(path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(entry.mid(equals + 1).toUtf8());
        }
    }
    // The order is data, dev, sys; all three are plain strings, so the compiler would not notice a
    // swap.
    const PortFolders folders{root + QStringLiteral("/data"), root + QStringLiteral("/dev"),
                              root + QStringLiteral("/sys")};
    QCOMPARE(portDescription(port, folders),
             QString(expected).replace(QLatin1String("<root>"), root));
}

QTEST_GUILESS_MAIN(tst_portnames)
#include "tst_portnames.moc"
