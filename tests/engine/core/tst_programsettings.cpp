// The one reader of the config file: its INI form (sections and keys given
// once, with their lines), the tables of [link], [chart] and [line.NAME], and
// the parsers of their values, whose rule the window and the headless logger
// share.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/DataPaths.h"
#include "core/ProgramSettings.h"

using namespace tr;

namespace {

using Value = std::optional<int32_t>;
// The empty optional stands for a value that is absent or refused. It has the type of the column,
// because a table row takes only data of exactly the type its column was declared with.
constexpr Value None = std::nullopt;
using Baud = std::optional<BaudCode>;
using Parity = std::optional<ParityCode>;
const Baud NoBaud;
const Parity NoParity;
using Addresses = std::vector<int32_t>;

// Parses a text held in memory. The path gives the messages their beginning, such as
// "/etc/tr8420p/plant.conf:5:", and the expected errors below are written with it.
std::optional<ConfigFile> parsed(const QByteArray& text, QString* error)
{
    return ConfigFile::parse(QStringLiteral("/etc/tr8420p/plant.conf"), text, error);
}

// A line as one text, so that a table row compares it whole.
QString describe(const LineSpec& l)
{
    QStringList addresses;
    for (const int32_t a : l.addresses)
        addresses << QString::number(a);
    // Each arg call fills the lowest-numbered markers still open, so the values must come in the
    // order of %1 to %9. A line b with port 2, addresses 3-4 and a timeout of 300 reads "b port=2
    // device= tcp=:502 9600 none [3,4] timeout=300".
    return QStringLiteral("%1 port=%2 device=%3 tcp=%4:%5 %6 %7 [%8] timeout=%9")
        .arg(l.name)
        .arg(l.port)
        .arg(l.device, l.tcpHost)
        .arg(l.tcpPort)
        .arg(baudText(l.baud), parityText(l.parity), addresses.join(u','))
        .arg(l.responseTimeoutMs);
}

} // namespace

// Makes the optional types known to Qt's meta-type system, which stores the table columns. The
// macro specialises a Qt template, so it must stand outside every namespace and before the first
// use of the types.
Q_DECLARE_METATYPE(std::optional<int32_t>)
Q_DECLARE_METATYPE(std::optional<tr::BaudCode>)
Q_DECLARE_METATYPE(std::optional<tr::ParityCode>)

class tst_programsettings : public QObject {
    Q_OBJECT
private slots:
    void onePathForEveryone();
    void theStateFile_data();
    void theStateFile();
    void linkTexts_data();
    void linkTexts();
    void linkSections_data();
    void linkSections();
    void iniForm_data();
    void iniForm();
    void unknownSectionsAndKeys_data();
    void unknownSectionsAndKeys();
    void addressLists_data();
    void addressLists();
    void tcpTargets_data();
    void tcpTargets();
    void lineSections_data();
    void lineSections();
    void aMissingFile();
};

void tst_programsettings::onePathForEveryone()
{
    QTemporaryDir dir;
    // Must come before the first configFilePath call, which builds the path from this variable.
    // The value stays set for the rest of the process; the later slots name their config files
    // themselves.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QCOMPARE(configFilePath(), dir.path() + QStringLiteral("/tr8420p/tr8420p.conf"));
    QVERIFY(ProgramSettings(configFilePath()).statePath().isEmpty()); // remembers nothing
    // Settings opened with the config path alone have no state path, so saving the chart reports
    // false. The check after it shows that none of these calls made the config file.
    QVERIFY(!ProgramSettings(configFilePath()).saveChart(2, 3000));
    QVERIFY(!QFile::exists(configFilePath()));
}

// Where the remembered settings go, by the XDG rule for state.
void tst_programsettings::theStateFile_data()
{
    QTest::addColumn<QByteArray>("stateHome"); // empty: unset
    QTest::addColumn<QString>("path");
    const QString home = QDir::homePath();
    QTest::newRow("set") << QByteArray("/var/tmp/state")
                         << QStringLiteral("/var/tmp/state/tr8420p/state.conf");
    QTest::newRow("unset") << QByteArray()
                           << home + QStringLiteral("/.local/state/tr8420p/state.conf");
    // The XDG rule takes absolute paths only, so "state" counts as unset and the folder under the
    // home directory is used.
    QTest::newRow("relative, ignored")
        << QByteArray("state") << home + QStringLiteral("/.local/state/tr8420p/state.conf");
}

void tst_programsettings::theStateFile()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, path);
    // The path is fetched first and compared last, because a failing QCOMPARE leaves the slot at
    // once and would skip the restoring. qgetenv gives an empty text for unset and for empty
    // alike, so both come back as unset.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    if (stateHome.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome);
    const QString got = stateFilePath();
    if (saved.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
    QCOMPARE(got, path);
}

// The texts as the file or the command line gives them.
void tst_programsettings::linkTexts_data()
{
    // Each text goes through all four parsers, so a row also states which of them refuse it: 20 is
    // a port and an address, 21 only an address, 248 neither.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Value>("port");
    QTest::addColumn<Value>("address");
    QTest::addColumn<Baud>("baud");
    QTest::addColumn<Parity>("parity");

    QTest::newRow("1") << "1" << Value(1) << Value(1) << NoBaud << NoParity;
    QTest::newRow("20") << "20" << Value(20) << Value(20) << NoBaud << NoParity;
    QTest::newRow("21") << "21" << None << Value(21) << NoBaud << NoParity;
    QTest::newRow("247") << "247" << None << Value(247) << NoBaud << NoParity;
    QTest::newRow("248") << "248" << None << None << NoBaud << NoParity;
    QTest::newRow("0") << "0" << None << None << NoBaud << NoParity;
    QTest::newRow("-1") << "-1" << None << None << NoBaud << NoParity;
    QTest::newRow("blanks") << " 7 " << Value(7) << Value(7) << NoBaud << NoParity;
    // Only a plain decimal number counts, with blanks around it allowed; a prefix, trailing
    // letters or a fraction refuses the whole text.
    QTest::newRow("hex") << "0x10" << None << None << NoBaud << NoParity;
    QTest::newRow("trailing letters") << "7x" << None << None << NoBaud << NoParity;
    QTest::newRow("fraction") << "2.5" << None << None << NoBaud << NoParity;
    QTest::newRow("4800") << "4800" << None << None << Baud(BaudCode::Baud4800) << NoParity;
    QTest::newRow("9600") << "9600" << None << None << Baud(BaudCode::Baud9600) << NoParity;
    QTest::newRow("19200") << "19200" << None << None << Baud(BaudCode::Baud19200) << NoParity;
    QTest::newRow("38400") << "38400" << None << None << NoBaud << NoParity;
    QTest::newRow("none") << "none" << None << None << NoBaud << Parity(ParityCode::None);
    QTest::newRow("Odd") << "Odd" << None << None << NoBaud << Parity(ParityCode::Odd);
    QTest::newRow("EVEN") << "EVEN" << None << None << NoBaud << Parity(ParityCode::Even);
    QTest::newRow("None blank") << " None " << None << None << NoBaud << Parity(ParityCode::None);
    QTest::newRow("mark") << "mark" << None << None << NoBaud << NoParity;
    QTest::newRow("empty") << "" << None << None << NoBaud << NoParity;
}

void tst_programsettings::linkTexts()
{
    QFETCH(QString, text);
    QFETCH(Value, port);
    QFETCH(Value, address);
    QFETCH(Baud, baud);
    QFETCH(Parity, parity);
    // Comparing optionals covers both whether there is a value and which one, so no row needs a
    // check before the value is read.
    QCOMPARE(parseLinkPort(text), port);
    QCOMPARE(parseLinkAddress(text), address);
    QCOMPARE(parseLinkBaud(text), baud);
    QCOMPARE(parseLinkParity(text), parity);
}

// The rejected column lists, as section/key, the keys that are present but cannot be read; a key
// that is missing is left empty without being listed. Each key is judged alone, so a bad port does
// not spoil a good address beside it.
void tst_programsettings::linkSections_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Value>("port");
    QTest::addColumn<Value>("address");
    QTest::addColumn<Value>("baud");
    QTest::addColumn<Value>("parity");
    QTest::addColumn<QStringList>("rejected");

    QTest::newRow("as the window writes it")
        << QByteArray("[link]\nport=3\naddress=7\nbaud=19200\nparity=even\n") << Value(3)
        << Value(7) << Value(2) << Value(2) << QStringList{};
    QTest::newRow("names in any case")
        << QByteArray("[link]\nport=1\naddress=1\nbaud=4800\nparity=None\n") << Value(1) << Value(1)
        << Value(0) << Value(0) << QStringList{};
    QTest::newRow("missing keys") << QByteArray("[link]\nport=2\n") << Value(2) << None << None
                                  << None << QStringList{};
    QTest::newRow("no section") << QByteArray("[mqtt]\nport=3\n") << None << None << None << None
                                << QStringList{};
    QTest::newRow("out of range")
        << QByteArray("[link]\nport=21\naddress=0\nbaud=1200\nparity=mark\n") << None << None
        << None << None << QStringList{"link/port", "link/address", "link/baud", "link/parity"};
    // Codes are not accepted in the file: 2 is the code of even, yet parity=2 is rejected.
    QTest::newRow("baud and parity as codes")
        << QByteArray("[link]\nport=1\naddress=1\nbaud=1\nparity=2\n") << Value(1) << Value(1)
        << None << None << QStringList{"link/baud", "link/parity"};
    QTest::newRow("lists") << QByteArray("[link]\nport=1,2\naddress=5\nparity=odd,even\n") << None
                           << Value(5) << None << None << QStringList{"link/port", "link/parity"};
    // A key with nothing after the equals sign counts as given, so it is rejected and not treated
    // as missing.
    QTest::newRow("empty values") << QByteArray("[link]\nport=\naddress=9\n") << None << Value(9)
                                  << None << None << QStringList{"link/port"};
    // The first in the order of the text is taken, not the lowest: 4 and not 2.
    QTest::newRow("an address list: the window takes the first")
        << QByteArray("[link]\nport=1\naddress=4,2,7-9\n") << Value(1) << Value(4) << None << None
        << QStringList{};
    QTest::newRow("unknown keys are the start-up check's")
        << QByteArray("[link]\nprot=1\nport=2\n") << Value(2) << None << None << None
        << QStringList{};
}

void tst_programsettings::linkSections()
{
    QFETCH(QByteArray, file);
    QFETCH(Value, port);
    QFETCH(Value, address);
    QFETCH(Value, baud);
    QFETCH(Value, parity);
    QFETCH(QStringList, rejected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tr8420p.conf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(file), qint64(file.size()));
    // Closing writes out what QFile still buffers; load opens the path for itself and might
    // otherwise find less than the whole text.
    f.close();
    const SavedSettings saved = ProgramSettings(path).load();
    QCOMPARE(saved.port, port);
    QCOMPARE(saved.address, address);
    // Turns the enumeration into its number, so that the table can state codes in the same column
    // type as port and address; an empty optional stays empty.
    QCOMPARE(saved.baud ? Value(int32_t(*saved.baud)) : None, baud);
    QCOMPARE(saved.parity ? Value(int32_t(*saved.parity)) : None, parity);
    QCOMPARE(saved.rejected, rejected);
}

// The INI form: what a line may be, and the sections and keys that the form
// would merge or take silently.
void tst_programsettings::iniForm_data()
{
    // A row fills either read or error, and iniForm takes an empty error to mean that the text
    // must parse.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("read");  // section:key=value;... as read, when it is read
    QTest::addColumn<QString>("error"); // the one line, when it is refused

    // Blanks around the section name, key and value are dropped, and so is the carriage return.
    // The quotes go as well, but the blank between them stays, as in /dev/a b.
    QTest::newRow("comments, blanks, quotes, CRLF")
        << QByteArray("# a comment\r\n; another\r\n\r\n [link] \r\n port = 1 \r\n"
                      "device=\"/dev/a b\"\r\n")
        << "link:port=1;link:device=/dev/a b;"
        << "";
    QTest::newRow("a list stays one text")
        << QByteArray("[line.a]\naddresses=1, 2,5-8\n") << "line.a:addresses=1, 2,5-8;"
        << "";
    QTest::newRow("a slash in a name stays in it")
        << QByteArray("[line.a/b]\nport=1\n") << "line.a/b:port=1;"
        << "";
    QTest::newRow("an empty value") << QByteArray("[link]\nport=\n") << "link:port=;"
                                    << "";
    QTest::newRow("a repeated section names both lines")
        << QByteArray("[line.a]\nport=1\naddresses=1\n\n[line.a]\nport=2\naddresses=2\n") << ""
        << "/etc/tr8420p/plant.conf:5: [line.a] is given again (first at line 1)";
    // Refused although the two parts share no key and another section stands between them. The
    // rule holds for any section name, also for one that the key tables do not know.
    QTest::newRow("a repeated [mqtt]")
        << QByteArray("[mqtt]\nhost=a\n[link]\nport=1\n[mqtt]\nport=1884\n") << ""
        << "/etc/tr8420p/plant.conf:5: [mqtt] is given again (first at line 1)";
    QTest::newRow("a repeated key names both lines")
        << QByteArray("[link]\nport=1\naddress=1\nport=2\n") << ""
        << "/etc/tr8420p/plant.conf:4: [link] port is given again (first at line 2)";
    QTest::newRow("a key before any section")
        << QByteArray("port=1\n[link]\n") << ""
        << "/etc/tr8420p/plant.conf:1: port: a key before the first [section]";
    QTest::newRow("a line that is neither")
        << QByteArray("[link]\nport 1\n") << ""
        << "/etc/tr8420p/plant.conf:2: \"port 1\" is neither [section] nor key=value";
    QTest::newRow("an open bracket") << QByteArray("[link\nport=1\n") << ""
                                     << "/etc/tr8420p/plant.conf:1: [link: a section";
    QTest::newRow("no name") << QByteArray("[]\n") << ""
                             << "/etc/tr8420p/plant.conf:1: []: a section needs a name";
}

void tst_programsettings::iniForm()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, read);
    QFETCH(QString, error);
    QString e;
    const auto file = parsed(text, &e);
    QCOMPARE(bool(file), error.isEmpty());
    if (!file) {
        // Only the beginning of the message is compared, so its wording may go on after the
        // expected text.
        QVERIFY2(e.startsWith(error), qPrintable(e));
        return;
    }
    // Writes the file back as one text, in the order of its sections and entries, so that a wrong
    // order shows as well as a wrong value.
    QString got;
    for (const ConfigSection& section : file->sections())
        for (const ConfigEntry& entry : section.entries)
            got += section.name + u':' + entry.key + u'=' + entry.value + u';';
    QCOMPARE(got, read);
}

// Sections and keys against the tables, as the programs check a file at
// start: each refused naming the file, the line, the section and the key.
void tst_programsettings::unknownSectionsAndKeys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // empty: known

    // This check looks at names alone: port and tcp stand together in [line.a] here, a mix that
    // loadLineSections refuses.
    QTest::newRow("every key of the tables")
        << QByteArray("[link]\nport=1\ndevice=/dev/x\naddress=1\nbaud=9600\nparity=none\n"
                      "[chart]\nzoom=1\nyscale=100\n[line.a]\nport=1\ndevice=/d\ntcp=h\n"
                      "baud=9600\nparity=odd\naddresses=1\nresponse_timeout_ms=300\n")
        << "";
    // Names are compared with their case. To the parser [LINK] is a second section and not a
    // repeat of [link], so the text gets as far as this check.
    QTest::newRow("a section in capitals")
        << QByteArray("[link]\nport=1\n[LINK]\nport=1\n")
        << "/etc/tr8420p/plant.conf:3: [LINK]: not a section of the config file ([link], "
           "[chart], [line.NAME])";
    QTest::newRow("line. without a name")
        << QByteArray("[line.]\nport=1\n") << "/etc/tr8420p/plant.conf:1: [line.]: not a section";
    QTest::newRow("a key in capitals")
        << QByteArray("[link]\nPort=1\n")
        << "/etc/tr8420p/plant.conf:2: [link] Port: not a key of [link] (port, device, "
           "address, baud, parity)";
    // address is a key of [link], but a line takes addresses. The message names the place as
    // written, [line.a], and the table by its pattern, [line.NAME].
    QTest::newRow("a misspelt key of a line")
        << QByteArray("[line.a]\nport=1\naddress=1\n")
        << "/etc/tr8420p/plant.conf:3: [line.a] address: not a key of [line.NAME]";
}

void tst_programsettings::unknownSectionsAndKeys()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QString e;
    const auto file = parsed(text, &e);
    QVERIFY2(file, qPrintable(e));
    const std::vector<ConfigSectionDoc> tables = {linkSectionDoc(), chartSectionDoc(),
                                                  lineSectionDoc()};
    const QString got = checkConfigKeys(*file, tables);
    // Every text starts with the empty one, so startsWith alone would pass any message in a row
    // that expects none.
    if (error.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.startsWith(error), qPrintable(got));
}

// One bad item refuses the whole list: "1,248" gives nothing, not the 1 alone.
void tst_programsettings::addressLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Addresses>("addresses");
    QTest::newRow("one") << "7" << true << Addresses{7};
    QTest::newRow("list and range") << "1,2,5-8" << true << Addresses{1, 2, 5, 6, 7, 8};
    // The list starts with 9, then takes 3 and 4 from the range; the later 3 and 9 are already in
    // it and are dropped. Nothing is sorted.
    QTest::newRow("order kept, each once") << "9,3-4,3,9" << true << Addresses{9, 3, 4};
    QTest::newRow("blanks") << " 1 , 2 - 3 " << true << Addresses{1, 2, 3};
    QTest::newRow("a range of one") << "5-5" << true << Addresses{5};
    QTest::newRow("the ends") << "1,247" << true << Addresses{1, 247};
    QTest::newRow("0") << "0" << false << Addresses{};
    QTest::newRow("248") << "1,248" << false << Addresses{};
    // A range must not run downwards; it is refused, not turned round. Equal ends are allowed and
    // give one address, as in 5-5.
    QTest::newRow("backwards") << "5-2" << false << Addresses{};
    QTest::newRow("two dashes") << "1-2-3" << false << Addresses{};
    QTest::newRow("empty") << "" << false << Addresses{};
    QTest::newRow("empty item") << "1,,2" << false << Addresses{};
    QTest::newRow("open range") << "3-" << false << Addresses{};
    QTest::newRow("not a number") << "a" << false << Addresses{};
    QTest::newRow("plus sign") << "+3" << false << Addresses{};
}

void tst_programsettings::addressLists()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(Addresses, addresses);
    const auto got = parseAddressList(text);
    QCOMPARE(bool(got), ok);
    if (ok)
        QCOMPARE(*got, addresses);
}

void tst_programsettings::tcpTargets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    // Without a port the target gets 502. The row "gw:" below shows that a colon with nothing
    // after it is refused and does not fall back to 502.
    QTest::newRow("host") << "gw.plant"
                          << "gw.plant" << 502;
    QTest::newRow("host and port") << "gw.plant:1502"
                                   << "gw.plant" << 1502;
    QTest::newRow("address") << "127.0.0.1:5020"
                             << "127.0.0.1" << 5020;
    QTest::newRow("blanks") << " gw:1 "
                            << "gw" << 1;
    QTest::newRow("highest port") << "gw:65535"
                                  << "gw" << 65535;
    QTest::newRow("port 0") << "gw:0"
                            << "" << 0;
    QTest::newRow("port too large") << "gw:65536"
                                    << "" << 0;
    QTest::newRow("empty port") << "gw:"
                                << "" << 0;
    QTest::newRow("no host") << ":502"
                             << "" << 0;
    QTest::newRow("empty") << ""
                           << "" << 0;
    QTest::newRow("a URL") << "tcp://gw"
                           << "" << 0;
    QTest::newRow("blank inside") << "g w"
                                  << "" << 0;
    QTest::newRow("leading dash") << "-gw"
                                  << "" << 0;
}

void tst_programsettings::tcpTargets()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto got = parseTcpTarget(text);
    // An empty host in the table means refused; the port 0 in those rows is a filler and is not
    // compared.
    QCOMPARE(bool(got), !host.isEmpty());
    if (got) {
        QCOMPARE(got->first, host);
        QCOMPARE(got->second, port);
    }
}

void tst_programsettings::lineSections_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines"); // as describe() writes them
    QTest::addColumn<QString>("error");     // how the one line begins

    const QString file = QStringLiteral("/etc/tr8420p/plant.conf:");
    QTest::newRow("none") << QByteArray("[link]\nport=1\n") << QStringList{} << "";
    // Lines come out in the order of the file, b before a. Where a key is missing the text shows
    // the default: port 0, TCP port 502 with no host, 9600 baud, no parity and timeout 0.
    QTest::newRow("two, in the order of the file")
        << QByteArray("[line.b]\nport=2\naddresses=3-4\nresponse_timeout_ms=300\n"
                      "[line.a]\ntcp=gw:1502\nbaud=19200\nparity=even\naddresses=1,2\n")
        << QStringList{"b port=2 device= tcp=:502 9600 none [3,4] timeout=300",
                       "a port=0 device= tcp=gw:1502 19200 even [1,2] timeout=0"}
        << "";
    QTest::newRow("a device")
        << QByteArray("[line.usb_1]\ndevice= /dev/serial/by-id/x \naddresses=5\n")
        << QStringList{"usb_1 port=0 device=/dev/serial/by-id/x tcp=:502 9600 none [5] timeout=0"}
        << "";
    QTest::newRow("no port") << QByteArray("[line.a]\naddresses=1\n") << QStringList{}
                             << file +
                                    "1: [line.a]: port, device, tcp or rtu_over_tcp must be given";
    QTest::newRow("port and tcp")
        << QByteArray("[line.a]\nport=1\ntcp=h\naddresses=1\n") << QStringList{}
        << file + "1: [line.a]: port, device, tcp or rtu_over_tcp must be given";
    QTest::newRow("no addresses") << QByteArray("[line.a]\nport=1\n") << QStringList{}
                                  << file + "1: [line.a]: addresses must be given";
    // The limits here are wider than in [link], where parseLinkPort ends at 20.
    QTest::newRow("port 256") << QByteArray("[line.a]\nport=256\naddresses=1\n") << QStringList{}
                              << file + "2: [line.a] port=256: must be 1..255";
    QTest::newRow("backward range")
        << QByteArray("[line.a]\nport=1\naddresses=5-2\n") << QStringList{}
        << file + "3: [line.a] addresses=5-2: must be addresses";
    QTest::newRow("baud") << QByteArray("[line.a]\nport=1\naddresses=1\nbaud=1200\n")
                          << QStringList{} << file + "4: [line.a] baud=1200: must be 4800";
    QTest::newRow("parity") << QByteArray("[line.a]\nport=1\naddresses=1\nparity=mark\n")
                            << QStringList{} << file + "4: [line.a] parity=mark: must be none";
    QTest::newRow("tcp port") << QByteArray("[line.a]\ntcp=gw:70000\naddresses=1\n")
                              << QStringList{} << file + "2: [line.a] tcp=gw:70000: must be HOST";
    QTest::newRow("relative device")
        << QByteArray("[line.a]\ndevice=tty0\naddresses=1\n") << QStringList{}
        << file + "2: [line.a] device=tty0: must be an absolute path";
    // An explicit 0 is refused, so a timeout of 0 in a loaded line means that the file gave none.
    QTest::newRow("timeout 0") << QByteArray(
                                      "[line.a]\nport=1\naddresses=1\nresponse_timeout_ms=0\n")
                               << QStringList{}
                               << file + "4: [line.a] response_timeout_ms=0: must be 1..60000";
    // loadLineSections checks the keys itself, without a call of checkConfigKeys before it. Its
    // message names the section as written, not as [line.NAME].
    QTest::newRow("unknown key") << QByteArray("[line.a]\nport=1\naddresses=1\nspeed=9600\n")
                                 << QStringList{}
                                 << file + "4: [line.a] speed: not a key of [line.a]";
    // The name is all that follows "line.", here a.b, and a dot in it is refused, while the
    // underscore of usb_1 above is accepted.
    QTest::newRow("a name with a dot")
        << QByteArray("[line.a.b]\nport=1\naddresses=1\n") << QStringList{}
        << file + "1: [line.a.b]: the name after \"line.\" must be";
    // The INI form of old made [line.a/b] a section [line.a] with keys b/...
    QTest::newRow("a name with a slash is named as written")
        << QByteArray("[line.a/b]\nport=1\naddresses=1\n") << QStringList{}
        << file + "1: [line.a/b]: the name after \"line.\" must be";
}

void tst_programsettings::lineSections()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QFETCH(QString, error);
    QString e;
    const auto file = parsed(text, &e);
    QVERIFY2(file, qPrintable(e));
    const auto got = loadLineSections(*file, &e);
    QCOMPARE(bool(got), error.isEmpty());
    if (!got) {
        QVERIFY2(e.startsWith(error), qPrintable(e));
        return;
    }
    QStringList described;
    for (const LineSpec& l : *got)
        described << describe(l);
    QCOMPARE(described, lines);
}

// A file that is not there: nothing for the default path, an error naming it
// for a path that was given.
void tst_programsettings::aMissingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nothing.conf"));
    QString e;
    // The second argument says whether the file must exist. With false a missing file gives a
    // ConfigFile without sections whose exists() is false, so a caller can go on and still see
    // that there was no file.
    const auto optional = ConfigFile::read(path, false, &e);
    QVERIFY(optional);
    QVERIFY(optional->sections().empty());
    QVERIFY(!optional->exists());
    // With true the same missing file is an error: no ConfigFile comes back and e names the path.
    QVERIFY(!ConfigFile::read(path, true, &e));
    QCOMPARE(e, QStringLiteral("the config file %1 does not exist").arg(path));
}

QTEST_GUILESS_MAIN(tst_programsettings)
#include "tst_programsettings.moc"
