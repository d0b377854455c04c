// What the main window shows, beneath the link's state, for each event of
// the MQTT publisher.
#include <QtTest>

#include <QLabel>

#include "support/UiTestSupport.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PublishText.h"

using namespace tr;
using namespace tr::test;

using Event = MqttPublisher::Event;
// Sends each publisher event through publishStatusCaption, then through showPublishEvent in a
// whole program, and compares the caption, the tool tip and the visibility of the status field.
// The data rows carry an optional caption with three meanings: a text replaces what is shown, an
// empty text clears and hides the field, and no value leaves it alone. The declaration here lets
// that optional travel in the QVariant of a test column.
Q_DECLARE_METATYPE(std::optional<QString>)

class tst_publishtext : public QObject {
    Q_OBJECT
private slots:
    void eachEventShows_data();
    void eachEventShows();
};

void tst_publishtext::eachEventShows_data()
{
    QTest::addColumn<Event>("event");
    QTest::addColumn<std::optional<QString>>("caption"); // nullopt: the field stays as it is

    QTest::newRow("ConnectionLost")
        << Event::ConnectionLost << std::optional(QStringLiteral("MQTT：与服务器的连接中断"));
    QTest::newRow("Unreachable") << Event::Unreachable
                                 << std::optional(QStringLiteral("MQTT：无法连接服务器"));
    QTest::newRow("Refused") << Event::Refused
                             << std::optional(QStringLiteral("MQTT：服务器拒绝连接"));
    QTest::newRow("Problem") << Event::Problem << std::optional(QStringLiteral("MQTT：无法发布"));
    QTest::newRow("Connected") << Event::Connected << std::optional(QString());
    QTest::newRow("CaughtUp") << Event::CaughtUp << std::optional(QString());
    QTest::newRow("Stopped") << Event::Stopped << std::optional(QString());
    // An optional without a value, unlike the optional holding an empty string in the rows above.
    QTest::newRow("CatchingUp") << Event::CatchingUp << std::optional<QString>();
}

void tst_publishtext::eachEventShows()
{
    QFETCH(Event, event);
    QFETCH(std::optional<QString>, caption);
    QCOMPARE(publishStatusCaption(event), caption);

    Harness h;
    auto* field = h.main().findChild<QLabel*>(QStringLiteral("storeStatus"));
    QVERIFY(field);
    // A trouble shown before, which the event replaces, clears or leaves.
    const QString before = QStringLiteral("MQTT：无法发布");
    // In the Problem row the new caption equals this earlier one, so only the tool tip shows that
    // the event was taken.
    showPublishEvent(*h.program, Event::Problem, QStringLiteral("mqtt: earlier"));
    QCOMPARE(field->text(), before);

    const QString line = QStringLiteral("mqtt: the publisher's line");
    showPublishEvent(*h.program, event, line);
    // The missing value is ruled out first, since the branches below dereference the caption.
    if (!caption) {
        QCOMPARE(field->text(), before);
        QCOMPARE(field->toolTip(), QStringLiteral("mqtt: earlier"));
    } else if (caption->isEmpty()) {
        QVERIFY(field->isHidden());
        QCOMPARE(field->toolTip(), QString());
    } else {
        QCOMPARE(field->text(), *caption);
        QCOMPARE(field->toolTip(), line);
        QVERIFY(!field->isHidden());
    }
}

QTEST_MAIN(tst_publishtext)
#include "tst_publishtext.moc"
