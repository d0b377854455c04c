// The one reader of the config file's [link] and [chart] sections, whose
// rule the window and the headless logger share.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/DataPaths.h"
#include "core/ProgramSettings.h"

using namespace tr;

namespace {

using Value = std::optional<int32_t>;
// Tests how the saved link settings are found, parsed and reported. Path cases steer the XDG
// variables and compare the resulting file names. Text cases give one string to all four link
// parsers, and section cases write a whole config file to a temporary directory and load it back.
// A setting that is absent or refused comes back as nullopt, and only the refused ones are also
// listed by key.
constexpr Value None = std::nullopt;

} // namespace

// Needed for the optional columns; Value is only another name for this type, so one declaration
// covers both spellings.
Q_DECLARE_METATYPE(std::optional<int32_t>)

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
};

void tst_programsettings::onePathForEveryone()
{
    QTemporaryDir dir;
    // Points the config directory at an empty temporary one, so the test neither reads nor touches
    // the user's own file.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QCOMPARE(configFilePath(), dir.path() + QStringLiteral("/tr8420p/tr8420p.conf"));
    QCOMPARE(ProgramSettings::defaultPath(), configFilePath());
    // Without a path argument the settings use the same file as the free function, which keeps the
    // readers on one path.
    QCOMPARE(ProgramSettings().path(), configFilePath());
    QVERIFY(ProgramSettings().statePath().isEmpty()); // a reader remembers nothing
    // With no state path there is nowhere to save, so saveChart has to report false. The next
    // check makes sure it did not fall back to writing the config file.
    QVERIFY(!ProgramSettings().saveChart(2, 3000));
    QVERIFY(!QFile::exists(configFilePath()));
}

// Where the remembered settings go, by the XDG rule for state.
void tst_programsettings::theStateFile_data()
{
    QTest::addColumn<QByteArray>("stateHome"); // empty: unset
    QTest::addColumn<QString>("path");
    // The fallback is built from the home directory of whoever runs the test, so no user name is
    // fixed in the table.
    const QString home = QDir::homePath();
    QTest::newRow("set") << QByteArray("/var/tmp/state")
                         << QStringLiteral("/var/tmp/state/tr8420p/state.conf");
    QTest::newRow("unset") << QByteArray()
                           << home + QStringLiteral("/.local/state/tr8420p/state.conf");
    // A relative directory is treated as if the variable were unset, otherwise the file would
    // depend on the working directory.
    QTest::newRow("relative, ignored")
        << QByteArray("state") << home + QStringLiteral("/.local/state/tr8420p/state.conf");
}

void tst_programsettings::theStateFile()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, path);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    if (stateHome.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome);
    // The result is kept and the variable restored before comparing, because a failed QCOMPARE
    // returns at once and would skip the restoring.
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
    QTest::addColumn<QString>("text");
    QTest::addColumn<Value>("port");
    QTest::addColumn<Value>("address");
    QTest::addColumn<Value>("baud");
    QTest::addColumn<Value>("parity");

    // Each text goes through all four parsers. "1" is a valid port and address but no baud rate
    // and no parity: those are given as a rate or a word, not as a code.
    QTest::newRow("1") << "1" << Value(1) << Value(1) << None << None;
    QTest::newRow("20") << "20" << Value(20) << Value(20) << None << None;
    // Ports run from 1 to 20 and addresses from 1 to 247, so 21 is refused only as a port and 248
    // as both.
    QTest::newRow("21") << "21" << None << Value(21) << None << None;
    QTest::newRow("247") << "247" << None << Value(247) << None << None;
    QTest::newRow("248") << "248" << None << None << None << None;
    QTest::newRow("0") << "0" << None << None << None << None;
    QTest::newRow("-1") << "-1" << None << None << None << None;
    // Blanks around the text are dropped, but the rest must be a plain decimal number. "7x" is
    // refused as a whole, not read as 7.
    QTest::newRow("blanks") << " 7 " << Value(7) << Value(7) << None << None;
    QTest::newRow("hex") << "0x10" << None << None << None << None;
    QTest::newRow("trailing letters") << "7x" << None << None << None << None;
    QTest::newRow("fraction") << "2.5" << None << None << None << None;
    // A rate is returned as its code, 0 to 2, and not as the rate itself.
    QTest::newRow("4800") << "4800" << None << None << Value(0) << None;
    QTest::newRow("9600") << "9600" << None << None << Value(1) << None;
    QTest::newRow("19200") << "19200" << None << None << Value(2) << None;
    QTest::newRow("38400") << "38400" << None << None << None << None;
    QTest::newRow("none") << "none" << None << None << None << Value(0);
    // Parity words are accepted in any mixture of capitals and become 0 for none, 1 for odd and 2
    // for even.
    QTest::newRow("Odd") << "Odd" << None << None << None << Value(1);
    QTest::newRow("EVEN") << "EVEN" << None << None << None << Value(2);
    QTest::newRow("None blank") << " None " << None << None << None << Value(0);
    QTest::newRow("mark") << "mark" << None << None << None << None;
    QTest::newRow("empty") << "" << None << None << None << None;
}

void tst_programsettings::linkTexts()
{
    QFETCH(QString, text);
    QFETCH(Value, port);
    QFETCH(Value, address);
    QFETCH(Value, baud);
    QFETCH(Value, parity);
    QCOMPARE(parseLinkPort(text), port);
    QCOMPARE(parseLinkAddress(text), address);
    QCOMPARE(parseLinkBaud(text), baud);
    QCOMPARE(parseLinkParity(text), parity);
}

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
    // A key that is not there is no error: its value stays empty and it does not appear among the
    // rejected.
    QTest::newRow("missing keys") << QByteArray("[link]\nport=2\n") << Value(2) << None << None
                                  << None << QStringList{};
    // The same key under another section must not be taken for the link's port.
    QTest::newRow("no section") << QByteArray("[mqtt]\nport=3\n") << None << None << None << None
                                << QStringList{};
    // The rejected keys are compared as a list, so their order matters: port, address, baud,
    // parity.
    QTest::newRow("out of range")
        << QByteArray("[link]\nport=21\naddress=0\nbaud=1200\nparity=mark\n") << None << None
        << None << None << QStringList{"link/port", "link/address", "link/baud", "link/parity"};
    // The numbers 1 and 2 would be valid codes inside the program, but the file has to name the
    // rate and the parity. The good port and address are still taken.
    QTest::newRow("baud and parity as codes")
        << QByteArray("[link]\nport=1\naddress=1\nbaud=1\nparity=2\n") << Value(1) << Value(1)
        << None << None << QStringList{"link/baud", "link/parity"};
    // A value with a comma is refused whole; its first item is not used.
    QTest::newRow("lists") << QByteArray("[link]\nport=1,2\naddress=5\nparity=odd,even\n") << None
                           << Value(5) << None << None << QStringList{"link/port", "link/parity"};
    // A key that is present but empty is rejected, in contrast to the missing baud and parity,
    // which are passed over silently.
    QTest::newRow("empty values") << QByteArray("[link]\nport=\naddress=9\n") << None << Value(9)
                                  << None << None << QStringList{"link/port"};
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
    // Closing flushes the buffered bytes to disk; the settings open the file on their own and
    // could otherwise find it empty.
    f.close();
    // The path is passed in, so this load does not depend on the XDG variables that other tests
    // change.
    const SavedSettings saved = ProgramSettings(path).load();
    QCOMPARE(saved.port, port);
    QCOMPARE(saved.address, address);
    QCOMPARE(saved.baud, baud);
    QCOMPARE(saved.parity, parity);
    QCOMPARE(saved.rejected, rejected);
}

QTEST_GUILESS_MAIN(tst_programsettings)
#include "tst_programsettings.moc"
