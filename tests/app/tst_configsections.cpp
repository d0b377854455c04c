// The one list of the config file's sections against what documents it: the
// sample config that the package installs in /etc/tr8420p (read as the
// logger reads it, and every key of the tables in it), tr8420p.conf(5) as the
// build writes it, and --help.
#include <QtTest>

#include <QFile>
#include <QRegularExpression>

#include "app/CommandLine.h"
#include "app/ConfigSections.h"
#include "publish/MqttSettings.h"

using namespace tr;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A sample line that sets a key, commented out: "#key=value" (prose comments
// have a blank after the #).
const QRegularExpression CommentedKey(QStringLiteral("^#([a-z_]+)=(.*)$"));
const QRegularExpression SectionLine(QStringLiteral("^#?\\[([^\\]]+)\\]$"));

} // namespace

class tst_configsections : public QObject {
    Q_OBJECT
private slots:
    void theSampleIsUsable();
    void theSampleHasEveryKey();
    void theManPageListsEveryKey();
    void theHelpListsEveryKey();
};

// As the package installs it, the sample is the config of the instance
// "plant": one line on port 1 with meter 1, publishing off.
void tst_configsections::theSampleIsUsable()
{
    QString error;
    const auto file = readConfigFile(QStringLiteral(TR8420P_SAMPLE_CONFIG), true, &error);
    QVERIFY2(file, qPrintable(error));
    CommandLine commandLine(CommandLine::Program::Logger);
    QCOMPARE(commandLine.parse({QStringLiteral("tr8420p-logger")}), CommandLine::Outcome::Headless);
    const auto lines = commandLine.headlessLines(*file, &error);
    QVERIFY2(lines, qPrintable(error));
    QCOMPARE(lines->size(), size_t(1));
    QCOMPARE(lines->front().name, QStringLiteral("plant"));
    QCOMPARE(lines->front().port, 1);
    QCOMPARE(lines->front().addresses, std::vector<int32_t>{1});
    MqttSettings mqtt;
    QVERIFY2(loadMqttSettings(*file, mqtt, &error), qPrintable(error));
    QVERIFY(!mqtt.enabled);
}

// Every key of every section is in the sample, in its section, set or
// commented out, with a value its rule takes.
void tst_configsections::theSampleHasEveryKey()
{
    const QByteArray text = readAll(QStringLiteral(TR8420P_SAMPLE_CONFIG));
    QVERIFY(!text.isEmpty());
    QMap<QString, QStringList> found; // section (as the table names it) -> keys
    QString section;
    for (const QString& raw : QString::fromUtf8(text).split(u'\n')) {
        const QString line = raw.trimmed();
        if (const auto m = SectionLine.match(line); m.hasMatch()) {
            section = m.captured(1);
            continue;
        }
        QString key, value;
        if (const auto m = CommentedKey.match(line); m.hasMatch()) {
            key = m.captured(1);
            value = m.captured(2);
        } else if (!line.isEmpty() && !line.startsWith(u'#') && line.contains(u'=')) {
            key = line.section(u'=', 0, 0);
            value = line.section(u'=', 1);
        } else {
            continue;
        }
        QVERIFY2(!section.isEmpty(), qPrintable(line));
        const ConfigSectionDoc* doc = nullptr;
        for (const ConfigSectionDoc& d : configSections())
            if (d.matches(section))
                doc = &d;
        QVERIFY2(doc, qPrintable(section));
        const QString why = doc->valueRule(key, value);
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("[%1] %2: %3").arg(section, line, why)));
        found[QString::fromLatin1(doc->name)] << key;
    }
    for (const ConfigSectionDoc& doc : configSections())
        for (const ConfigKeyDoc& k : doc.keys)
            QVERIFY2(found.value(QString::fromLatin1(doc.name)).contains(QLatin1String(k.name)),
                     qPrintable(QStringLiteral("the sample lacks [%1] %2").arg(doc.name, k.name)));
}

// The page lists each section, and under it each of its keys and no other.
void tst_configsections::theManPageListsEveryKey()
{
    const QString page = QString::fromUtf8(readAll(QStringLiteral(TR8420P_CONF_MAN_PAGE)));
    QVERIFY2(!page.isEmpty(), TR8420P_CONF_MAN_PAGE);
    QStringList listed;
    static const QRegularExpression entry(QStringLiteral("^(?:\\.SS \"\\[(.+)\\]\"|\\.BI (.+)= )"),
                                          QRegularExpression::MultilineOption);
    QString current;
    for (auto it = entry.globalMatch(page); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty())
            current = m.captured(1);
        else
            listed << current + u' ' + m.captured(2);
    }
    QStringList keys;
    for (const ConfigSectionDoc& doc : configSections())
        for (const ConfigKeyDoc& k : doc.keys)
            keys << QString::fromLatin1(doc.name).replace(u'-', QLatin1String("\\-")) + u' ' +
                        QString::fromLatin1(k.name).replace(u'-', QLatin1String("\\-"));
    QCOMPARE(listed, keys);
}

void tst_configsections::theHelpListsEveryKey()
{
    const QString help = QString::fromUtf8(CommandLine(CommandLine::Program::Logger).usage());
    for (const ConfigSectionDoc& doc : configSections()) {
        const qsizetype at = help.indexOf(QStringLiteral("  ") + doc.title());
        QVERIFY2(at >= 0, doc.name);
        const QString entry = help.mid(at).section(QStringLiteral("\n  ["), 0, 0);
        for (const ConfigKeyDoc& k : doc.keys)
            QVERIFY2(entry.contains(QLatin1String(k.name)), qPrintable(entry));
    }
}

QTEST_GUILESS_MAIN(tst_configsections)
#include "tst_configsections.moc"
