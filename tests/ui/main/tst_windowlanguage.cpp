// The windows in either interface language: Chinese source texts, or the
// embedded English translation once it is installed.
#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QTabBar>

#include "core/Language.h"
#include "support/UiTestSupport.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"

// Lets Qt Test keep the enum in a data column and fetch it back. The macro has to stand outside
// any namespace, with the type's full name.
Q_DECLARE_METATYPE(tr::Language)

using namespace tr;
using namespace tr::test;

// The same captions are read from freshly built windows, once for each language row.
class tst_windowlanguage : public QObject {
    Q_OBJECT
private slots:
    void captions_data();
    void captions();
};

// The texts are compared by position, so each list must keep the order in which captions()
// collects them from the widgets.
void tst_windowlanguage::captions_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QStringList>("main");   // title, open, close, F1, exit, the link's state
    QTest::addColumn<QStringList>("editor"); // title, first tab, back, a row's button
    QTest::newRow("Chinese")
        << Language::Chinese
        << QStringList{"TR8420P 系列交流电压电流表", "打开", "关闭", "F1 缩小", "退出", "通讯关闭"}
        << QStringList{"参数设置", "继电器", " Esc 返回", "修改"};
    QTest::newRow("English") << Language::English
                             << QStringList{"TR8420P Series AC Voltage/Current Meter",
                                            "Open",
                                            "Close",
                                            "F1 Out",
                                            "Exit",
                                            "Link closed"}
                             << QStringList{"Settings", "Relays", " Esc Back", "Write"};
}

void tst_windowlanguage::captions()
{
    QFETCH(Language, language);
    QFETCH(QStringList, main);
    QFETCH(QStringList, editor);
    // The translator is installed before the harness builds the windows, so that their texts are
    // looked up in the right language. The pointer owns it.
    std::unique_ptr<QTranslator> translator(installTranslation(*qApp, language));
    // For Chinese there is nothing to install and the pointer stays null; a null pointer for
    // English means that the translation failed to load.
    QCOMPARE(bool(translator), language == Language::English);
    setUpFonts(language == Language::English);
    {
        // The inner block destroys the windows before the translator is removed; removal sends a
        // language change event, which living windows would receive.
        Harness h;
        MainWindow& w = h.main();
        const QStringList shown = {
            w.windowTitle(),
            child<QPushButton>(&w, QStringLiteral("openButton"))->text(),
            child<QPushButton>(&w, QStringLiteral("closeButton"))->text(),
            child<QPushButton>(&w, QStringLiteral("zoomOutButton"))->text(),
            child<QPushButton>(&w, QStringLiteral("exitButton"))->text(),
            child<QLabel>(&w, QStringLiteral("linkStatus"))->text(),
        };
        QCOMPARE(shown, main);

        // The editor is asked for after showEditor(), and the pointer is checked because the
        // captions are read through it.
        h.program->showEditor();
        ParameterEditor* e = h.program->editor();
        QVERIFY(e);
        const QStringList editorShown = {
            e->windowTitle(),
            child<QTabBar>(e, QStringLiteral("tabStrip"))->tabText(0),
            child<QPushButton>(e, QStringLiteral("backButton"))->text(),
            child<QPushButton>(e, QStringLiteral("writeButton4"))->text(),
        };
        QCOMPARE(editorShown, editor);
    }
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    // Puts the fonts back to the setting of the Chinese row, so that the English one leaves
    // nothing behind in the application.
    setUpFonts(false);
}

QTEST_MAIN(tst_windowlanguage)
#include "tst_windowlanguage.moc"
