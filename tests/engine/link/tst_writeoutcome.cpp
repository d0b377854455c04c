// How a register write ended, judged from the results of the write and its
// repeat and from what the last of them met.
#include <QtTest>

#include "link/LinkLibrary.h"
#include "link/WriteOutcome.h"

using namespace tr;

// Feeds writeOutcome() the results of a write and its repeat together with a link error, and
// compares the verdict with the expected one. In these rows the error tells outcomes apart only
// where both calls gave the failure value. The declaration lets WriteOutcome travel through the
// QVariant behind the test's data columns.
Q_DECLARE_METATYPE(tr::WriteOutcome)

class tst_writeoutcome : public QObject {
    Q_OBJECT
private slots:
    void judged_data();
    void judged();
};

void tst_writeoutcome::judged_data()
{
    QTest::addColumn<CallResult>("first");
    QTest::addColumn<CallResult>("repeat");
    QTest::addColumn<LinkError>("error");
    QTest::addColumn<WriteOutcome>("outcome");
    // A default CallResult is a call that was not made: the repeat after a first write that
    // succeeded, or both calls without a library.
    const CallResult none;
    const CallResult failed = LinkLibrary::Failed;
    QTest::newRow("done") << CallResult(0) << none << LinkError::None << WriteOutcome::Written;
    // Success is not tested as zero: 7 counts as written because it differs from
    // LinkLibrary::Failed.
    QTest::newRow("any result but the failure is done")
        << CallResult(7) << none << LinkError::None << WriteOutcome::Written;
    QTest::newRow("done at the repeat")
        << failed << CallResult(0) << LinkError::None << WriteOutcome::Written;
    QTest::newRow("exception twice")
        << failed << failed << LinkError::Exception << WriteOutcome::RefusedByMeter;
    QTest::newRow("no answer twice")
        << failed << failed << LinkError::Timeout << WriteOutcome::NoAnswer;
    QTest::newRow("refused before sending")
        << failed << failed << LinkError::Refused << WriteOutcome::NotOpen;
    QTest::newRow("device gone") << failed << failed << LinkError::NoDevice << WriteOutcome::Failed;
    QTest::newRow("a library that cannot tell")
        << failed << failed << LinkError::Unknown << WriteOutcome::Failed;
    // The error is Unknown as in the row above, so only the empty results separate NoLibrary from
    // Failed.
    QTest::newRow("no library") << none << none << LinkError::Unknown << WriteOutcome::NoLibrary;
}

void tst_writeoutcome::judged()
{
    QFETCH(CallResult, first);
    QFETCH(CallResult, repeat);
    QFETCH(LinkError, error);
    QFETCH(WriteOutcome, outcome);
    QCOMPARE(writeOutcome(first, repeat, error), outcome);
}

QTEST_GUILESS_MAIN(tst_writeoutcome)
#include "tst_writeoutcome.moc"
