// The interface language: the choice by locale and by --language, and the
// English translation, complete and embedded in the program.
#include <QtTest>

#include <QDirIterator>
#include <QXmlStreamReader>

#include "core/Language.h"

// Checks how the interface language is chosen and whether the English texts are complete. One
// group of cases feeds locale names, environment variables and option texts to the language
// functions, swapping the environment for the length of a case. The other group parses the
// translation file into messages, tests them for gaps, compares them with what the installed
// translator returns, and scans the C++ sources for Chinese literals that the file lacks. The
// metatype declarations let the enum and its optional travel as columns of the data tables.
Q_DECLARE_METATYPE(tr::Language)
Q_DECLARE_METATYPE(std::optional<tr::Language>)

using namespace tr;

namespace {

// Sets the locale variables for one case and restores them after it; an
// empty value unsets the variable.
class LocaleEnvironment {
public:
    LocaleEnvironment(const QByteArray& lcAll, const QByteArray& lcMessages, const QByteArray& lang)
    {
        // The order must match Names, since both arrays are walked with the same index.
        const QByteArray values[3] = {lcAll, lcMessages, lang};
        for (int i = 0; i < 3; ++i) {
            // The old value is read before it is overwritten; the destructor has no other source
            // for it.
            m_saved[i] = qgetenv(Names[i]);
            set(Names[i], values[i]);
        }
    }
    // QCOMPARE leaves the test function by return when it fails, so restoring in the destructor
    // keeps a failed case from leaking its locale into the next one.
    ~LocaleEnvironment()
    {
        for (int i = 0; i < 3; ++i)
            set(Names[i], m_saved[i]);
    }

private:
    static void set(const char* name, const QByteArray& value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static constexpr const char* Names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray m_saved[3];
};

// One message of the .ts file.
struct Message {
    QString context, source, translation;
    bool finished = false;
};

// Reads the file as a stream and returns the messages in file order. The error text is written
// only on failure, so the caller passes in an empty string and tests it afterwards; messages
// completed before the failure are still returned.
std::vector<Message> readTs(const QString& path, QString* error)
{
    std::vector<Message> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return out;
    }
    QXmlStreamReader xml(&f);
    QString context;
    Message m;
    while (!xml.atEnd()) {
        xml.readNext();
        // A message is stored at its end tag, when source and translation have both been seen.
        // This test must stand before the next one, which skips everything that is not a start
        // tag.
        if (xml.isEndElement() && xml.name() == QLatin1String("message"))
            out.push_back(m);
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            // The context name comes ahead of its messages and holds for all of them until the
            // next name is read.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starting from a fresh message keeps a missing source or translation from inheriting
            // the text of the previous one.
            m = Message{context, {}, {}, false};
        } else if (xml.name() == QLatin1String("source")) {
            m.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute has to be read first, because readElementText moves the reader on to
            // the end tag. A translation with any type, such as "unfinished", does not count as
            // finished.
            m.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            m.translation = xml.readElementText();
        }
    }
    // The loop also ends on malformed XML, as atEnd is true after an error, so only this check
    // tells a broken file from a complete one.
    if (xml.hasError())
        *error = xml.errorString();
    return out;
}

// The placeholders a text uses, %1 to %9, in order of their numbers.
QStringList placeholders(const QString& text)
{
    QStringList found;
    const QRegularExpression re(QStringLiteral("%[1-9]"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    // Sorting lets a translation change the word order: "%2 of %1" and "%1: %2" both give %1, %2.
    // Repeats are kept, so a text using %1 twice does not match one using it once.
    found.sort();
    return found;
}

// Looks only for ideographs from U+4E00 to U+9FFF; full-width punctuation and digits lie outside
// that range and do not count.
bool hasChinese(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// The string literals of a C++ file outside comments, adjacent literals
// joined as the compiler joins them, with \n and \" undone.
QStringList literalsOf(const QString& code)
{
    // A small scanner, not a parser: it steps over comments and character literals, collects the
    // text between double quotes, and closes a literal when the next character of real code
    // appears.
    QStringList out;
    QString current;
    bool open = false; // a literal was read and may still be continued
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'/' && i + 1 < code.size() && code[i + 1] == u'/') {
            // Stops on the line feed, which the loop's own step then passes. An open literal stays
            // open, so two literals with a comment between them are still joined.
            while (i < code.size() && code[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < code.size() && code[i + 1] == u'*') {
            i = code.indexOf(QStringLiteral("*/"), i + 2);
            // A comment that is never closed swallows the rest of the text; whatever literal was
            // open is still added after the loop.
            if (i < 0)
                break;
            // Moves from the star to the slash, and the loop's step goes past it.
            ++i;
        } else if (c == u'\'') {
            // a character literal: '"' must not open a string
            i += code[i + 1] == u'\\' ? 3 : 2;
        } else if (c == u'"') {
            // Text is appended to current without clearing it, which is what joins adjacent
            // literals: "ab" "cd" becomes abcd.
            for (++i; i < code.size() && code[i] != u'"'; ++i) {
                if (code[i] == u'\\' && i + 1 < code.size()) {
                    ++i;
                    // Only \n turns into another character. Other escapes just lose their
                    // backslash, which is right for \" and \\.
                    current += code[i] == u'n' ? QChar(u'\n') : code[i];
                } else {
                    current += code[i];
                }
            }
            open = true;
        } else if (!c.isSpace() && open) {
            // Reached at the first character that is neither blank, comment nor quote, for
            // instance the closing bracket of a call. An empty literal is added too, since open
            // and not the length decides.
            out << current;
            current.clear();
            open = false;
        }
    }
    // A literal at the very end has no code after it to close it.
    if (open)
        out << current;
    return out;
}

} // namespace

class tst_language : public QObject {
    Q_OBJECT
private slots:
    void byLocale_data();
    void byLocale();
    void byEnvironment_data();
    void byEnvironment();
    void optionOverridesTheLocale_data();
    void optionOverridesTheLocale();
    void everySourceTextHasAFinishedTranslation();
    void theProgramCarriesTheTranslation();
    void everyChineseTextOfTheWindowIsTranslatable();
};

// Any Chinese locale gives Chinese whatever its region or encoding, and so do C, POSIX and an
// empty name. Every other language in the table gives English.
void tst_language::byLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<Language>("language");
    QTest::newRow("zh_CN") << "zh_CN" << Language::Chinese;
    QTest::newRow("zh_TW") << "zh_TW" << Language::Chinese;
    QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << Language::Chinese;
    QTest::newRow("zh_HK.Big5") << "zh_HK.Big5" << Language::Chinese;
    QTest::newRow("zh") << "zh" << Language::Chinese;
    QTest::newRow("C") << "C" << Language::Chinese;
    QTest::newRow("C.UTF-8") << "C.UTF-8" << Language::Chinese;
    QTest::newRow("POSIX") << "POSIX" << Language::Chinese;
    QTest::newRow("none") << "" << Language::Chinese;
    QTest::newRow("en_US") << "en_US" << Language::English;
    QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << Language::English;
    QTest::newRow("en_GB") << "en_GB" << Language::English;
    QTest::newRow("de_DE") << "de_DE" << Language::English;
    QTest::newRow("de_DE@euro") << "de_DE@euro" << Language::English;
    QTest::newRow("fr_FR.UTF-8") << "fr_FR.UTF-8" << Language::English;
    QTest::newRow("ja_JP") << "ja_JP" << Language::English;
    // Not a Chinese locale although it begins with the same letter.
    QTest::newRow("zu_ZA") << "zu_ZA" << Language::English;
}

void tst_language::byLocale()
{
    QFETCH(QString, locale);
    QFETCH(Language, language);
    QCOMPARE(languageForLocale(locale), language);
}

void tst_language::byEnvironment_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<Language>("language");
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray()
                                 << Language::Chinese;
    QTest::newRow("LANG=zh_CN.UTF-8")
        << QByteArray() << QByteArray() << QByteArray("zh_CN.UTF-8") << Language::Chinese;
    QTest::newRow("LANG=de_DE.UTF-8")
        << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << Language::English;
    QTest::newRow("LANG=C") << QByteArray() << QByteArray() << QByteArray("C") << Language::Chinese;
    QTest::newRow("LC_MESSAGES over LANG") << QByteArray() << QByteArray("en_US.UTF-8")
                                           << QByteArray("zh_CN.UTF-8") << Language::English;
    // POSIX in LC_ALL settles the choice as Chinese. It is not passed over as if unset, or en_US
    // in LC_MESSAGES would have made it English.
    QTest::newRow("LC_ALL over both") << QByteArray("POSIX") << QByteArray("en_US.UTF-8")
                                      << QByteArray("de_DE") << Language::Chinese;
    QTest::newRow("LC_ALL=zh_TW") << QByteArray("zh_TW.UTF-8") << QByteArray()
                                  << QByteArray("en_US") << Language::Chinese;
}

void tst_language::byEnvironment()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(Language, language);
    // Must live until the comparison is done, because chooseLanguage gets no option here and has
    // to go by the environment.
    LocaleEnvironment environment(lcAll, lcMessages, lang);
    QCOMPARE(chooseLanguage(std::nullopt), language);
}

void tst_language::optionOverridesTheLocale_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<std::optional<Language>>("language"); // nullopt: a usage error
    QTest::newRow("en over zh_CN")
        << "en" << QByteArray("zh_CN.UTF-8") << std::optional(Language::English);
    QTest::newRow("en over C") << "en" << QByteArray("C") << std::optional(Language::English);
    QTest::newRow("zh over en_US")
        << "zh" << QByteArray("en_US.UTF-8") << std::optional(Language::Chinese);
    QTest::newRow("zh over de_DE")
        << "zh" << QByteArray("de_DE") << std::optional(Language::Chinese);
    // The option takes exactly "en" or "zh": locale names, capitals and an empty text are refused,
    // not mapped to a default.
    QTest::newRow("a locale name is no language")
        << "en_US" << QByteArray("C") << std::optional<Language>();
    QTest::newRow("upper case") << "EN" << QByteArray("C") << std::optional<Language>();
    QTest::newRow("empty") << "" << QByteArray("C") << std::optional<Language>();
}

void tst_language::optionOverridesTheLocale()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, lang);
    QFETCH(std::optional<Language>, language);
    // With the two stronger variables unset, LANG alone decides what the locale would give.
    LocaleEnvironment environment(QByteArray(), QByteArray(), lang);
    const std::optional<Language> parsed = parseLanguage(option);
    QCOMPARE(parsed, language);
    if (language) {
        QCOMPARE(chooseLanguage(parsed), *language);
        // Each accepted row needs a locale that leads to the other language. With "en" and LANG=C
        // the locale alone gives Chinese, so English can only come from the option.
        QVERIFY(chooseLanguage(std::nullopt) != *language); // the option changed the choice
    }
}

void tst_language::everySourceTextHasAFinishedTranslation()
{
    QString error;
    const std::vector<Message> messages = readTs(QStringLiteral(TR8420P_TS_FILE), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Guards against a file that parses but holds next to nothing, for which the loop below would
    // pass without checking much.
    QVERIFY(messages.size() > 100);
    for (const Message& m : messages) {
        const QString where = m.context + QStringLiteral(": ") + m.source;
        QVERIFY2(m.finished, qPrintable(where));
        QVERIFY2(!m.translation.trimmed().isEmpty(), qPrintable(where));
        QVERIFY2(!hasChinese(m.translation), qPrintable(where));
        QVERIFY2(placeholders(m.translation) == placeholders(m.source), qPrintable(where));
    }
}

void tst_language::theProgramCarriesTheTranslation()
{
    QString error;
    const std::vector<Message> messages = readTs(QStringLiteral(TR8420P_TS_FILE), &error);
    QVERIFY(!messages.empty());
    QCoreApplication& app = *QCoreApplication::instance();
    // Chinese needs no translator, so null is the expected result here and not a failure.
    QCOMPARE(installTranslation(app, Language::Chinese), nullptr); // the source texts serve
    QCOMPARE(QCoreApplication::translate("tr::LinkMonitor", "通讯关闭"),
             QStringLiteral("通讯关闭"));
    QTranslator* english = installTranslation(app, Language::English);
    QVERIFY(english);
    // Looks up each message through the running application, so a program built with an outdated
    // or partial translation fails on the first text that differs.
    for (const Message& m : messages)
        QCOMPARE(QCoreApplication::translate(qPrintable(m.context), qPrintable(m.source)),
                 m.translation);
    // The translator is taken out before it is deleted, and the last lookup shows that the source
    // text comes back.
    QCoreApplication::removeTranslator(english);
    delete english;
    QCOMPARE(QCoreApplication::translate("tr::PortPanel", "打开"), QStringLiteral("打开"));
}

// Every Chinese literal of the windows and of the texts the engine gives
// them is a source text of the translation, but the font family and the
// clock's placeholder, which are no words.
void tst_language::everyChineseTextOfTheWindowIsTranslatable()
{
    QString error;
    QSet<QString> sources;
    // Contexts are dropped here: a literal passes if its text occurs as a source under any
    // context.
    for (const Message& m : readTs(QStringLiteral(TR8420P_TS_FILE), &error))
        sources.insert(m.source);
    QVERIFY2(error.isEmpty() && !sources.isEmpty(), qPrintable(error));
    const QSet<QString> noWords = {QStringLiteral("宋体"), QStringLiteral("18：42：00")};
    int checked = 0;
    QDirIterator it(QStringLiteral(TR8420P_SOURCE_DIR "/src"), {QStringLiteral("*.cpp")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        for (const QString& literal : literalsOf(QString::fromUtf8(f.readAll()))) {
            if (!hasChinese(literal) || noWords.contains(literal))
                continue;
            ++checked;
            QVERIFY2(sources.contains(literal), qPrintable(path + QStringLiteral(": ") + literal));
        }
    }
    // Without this floor a wrong source directory would yield no files and the test would pass
    // empty.
    QVERIFY(checked > 100);
}

// Supplies the QCoreApplication that the translation test fetches with instance(), without needing
// a display.
QTEST_GUILESS_MAIN(tst_language)
#include "tst_language.moc"
