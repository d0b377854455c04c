// The windows in either interface language: Chinese source texts, or the
// embedded English translation once it is installed.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include "core/Language.h"
#include "support/UiTestSupport.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"

// Lets a Language travel through a test data column and back out with QFETCH. The macro belongs at
// global scope, hence the qualified name ahead of the using lines.
Q_DECLARE_METATYPE(tr::Language)

using namespace tr;
using namespace tr::test;

// Qt Test runs each test once for every row of the _data slot of the same name. Both tests set the
// language and fonts first, build the windows in an inner block, and undo the settings after that
// block has destroyed them.
class tst_windowlanguage : public QObject {
    Q_OBJECT
private slots:
    void captions_data();
    void captions();
    void textsFit_data();
    void textsFit();
};

void tst_windowlanguage::captions_data()
{
    // The values streamed into a row must follow the order and types of these columns, and the
    // strings within each list the order in which captions() collects them.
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
    // Installed before the harness builds any window, since a caption fetched by tr() during
    // construction takes the translation in force at that moment.
    std::unique_ptr<QTranslator> translator(installTranslation(*qApp, language));
    // Chinese is the source language, so no translator comes back for it; the cleanup below has to
    // allow for null.
    QCOMPARE(bool(translator), language == Language::English);
    setUpFonts(language == Language::English);
    {
        // The block ends the windows' lives while the translator is still installed, so its
        // removal does not reach them.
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
        // Comparing whole lists makes a failure name the index of the first differing caption. The
        // match is exact, including the leading space of the editor's back button.
        QCOMPARE(shown, main);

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
    // The font setting outlives this function, so it goes back to the Chinese choice for whichever
    // row or test runs next.
    setUpFonts(false);
}

void tst_windowlanguage::textsFit_data()
{
    QTest::addColumn<Language>("language");
    QTest::newRow("Chinese") << Language::Chinese;
    QTest::newRow("English") << Language::English;
}

// Within the fixed layout every text the operator reads shows whole: the
// editor's value fields for every value of their registers, every item of
// its lists from its first character (the code that is written), and the
// Y-scale editor of the chart.
void tst_windowlanguage::textsFit()
{
    QFETCH(Language, language);
    std::unique_ptr<QTranslator> translator(installTranslation(*qApp, language));
    setUpFonts(language == Language::English);
    // Misfits are gathered here instead of failing at the first one, so a single run reports them
    // all.
    QStringList cut;
    auto fits = [&](const QWidget* w, const QString& text, int room) {
        // Measured in the widget's own font. A text exactly as wide as its room passes: 54 px in
        // 54 is fine, 55 px is reported.
        const int need = w->fontMetrics().horizontalAdvance(text);
        if (need > room)
            cut << QStringLiteral("%1 \"%2\": %3 px in %4")
                       .arg(w->objectName(), text)
                       .arg(need)
                       .arg(room);
    };
    {
        Harness h;
        MainWindow& w = h.main();
        w.show();
        // The double click on this axis label brings up the Y-scale editor; the visibility check
        // below confirms that before anything is measured.
        QTest::mouseDClick(child<QLabel>(&w, QStringLiteral("yLabel%1").arg(2)), Qt::LeftButton);
        for (const char* name : {"scaleCaption"}) {
            auto* l = child<QLabel>(&w, QString::fromLatin1(name));
            QVERIFY(l->isVisible());
            fits(l, l->text(), l->contentsRect().width());
        }
        auto* b = child<QPushButton>(&w, QStringLiteral("scaleButton"));
        fits(b, b->text(), b->width() - 4);

        h.program->showEditor();
        ParameterEditor* e = h.program->editor();
        QVERIFY(e);
        auto* tabs = child<QTabBar>(e, QStringLiteral("tabStrip"));
        for (int code = 0; code <= 2; ++code) {
            // Every parameter register gets the same code, so three passes show each field with 0,
            // 1 and 2. The refresh is called by hand to bring the values into the widgets without
            // waiting for a tick.
            h.state().paramRegs.fill(code);
            e->onRefreshTick();
            for (int t = 0; t < tabs->count(); ++t) {
                tabs->setCurrentIndex(t);
                // Lets pending layout and show events run, because the loops below pick the fields
                // of the current tab by their visibility.
                QCoreApplication::processEvents();
                // A label's contents rectangle still includes its margin, so that is taken off on
                // both sides: 80 px with a margin of 2 leaves 76.
                for (QLabel* l : e->findChildren<QLabel*>())
                    if (l->isVisible() && l->objectName().startsWith(QLatin1String("valueField")))
                        fits(l, l->text(), l->contentsRect().width() - 2 * l->margin());
                for (QComboBox* c : e->findChildren<QComboBox*>()) {
                    if (!c->isVisible())
                        continue;
                    // Every item is measured, not just the current one, and without its padding
                    // blanks. The room is that of the line edit, so these lists must be editable
                    // ones.
                    for (int i = 0; i < c->count(); ++i)
                        fits(c, c->itemText(i).trimmed(), c->lineEdit()->width() - 4);
                    // The list shows the start of its text, the code, also
                    // after the operator picks another item.
                    for (int pick = 0; pick < 2; ++pick) {
                        // A line edit scrolls to keep its cursor in view, so a cursor at 0 means
                        // that the text is shown from its start. The first pass checks the list as
                        // refreshed, the second after Down has picked another item; Up then moves
                        // back.
                        if (c->lineEdit()->cursorPosition() != 0)
                            cut << QStringLiteral("%1 shows the end of \"%2\"")
                                       .arg(c->objectName(), c->currentText());
                        QTest::keyClick(c, pick == 0 ? Qt::Key_Down : Qt::Key_Up);
                    }
                }
            }
        }
    }
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    setUpFonts(false);
    // A text that stays the same for several codes is recorded once per code, with identical
    // wording, so repeats are folded.
    cut.removeDuplicates();
    // The verdict comes last because a failing QVERIFY2 returns at once and would skip the
    // resetting of translator and fonts above.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
}

QTEST_MAIN(tst_windowlanguage)
#include "tst_windowlanguage.moc"
