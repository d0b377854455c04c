// This file implements a meter: its start, its link_log and its writes.
#include "meter/Meter.h"

#include <algorithm>

#include <QMetaMethod>
#include <QThread>

#include "core/DataPaths.h"
#include "core/Numbers.h"
#include "link/Line.h"
#include "store/SampleLogger.h"
#include "store/StoreThread.h"

namespace tr {

namespace {

// Where the records of a meter go whose file another program writes: they
// are announced to the chart and kept nowhere else.
class NoStore : public RecordSink {
public:
    void submit(const PendingRecord&) override {}
};

} // namespace

Meter::Meter(Line& line, const Clock& clock, MeterOptions options)
    : m_line(line), m_clock(clock), m_options(std::move(options)), m_monitor(clock)
{
    if (m_options.sampleDbPath.isEmpty())
        m_options.sampleDbPath = defaultSampleDbPath();
    m_line.addMeter(writableState(), &m_monitor);
    connect(&m_line, &Line::polled, this, [this](const MeterState* m) {
        if (m == &m_state)
            emit readingsChanged();
    });
    connect(&m_line, &Line::writeFinished, this,
            [this](quint64 id, int reg, int32_t value, CallResult first, CallResult repeat,
                   LinkError error) {
                if (m_writes.erase(id))
                    emit writeFinished(id, reg, value, first, repeat, error);
            });
}

Meter::~Meter()
{
    m_line.removeMeter(m_state);
}

void Meter::assertOwnThread() const
{
    Q_ASSERT(QThread::currentThread() == thread());
}

void Meter::start()
{
    assertOwnThread();
    RecordSink* sink = nullptr;
    if (m_options.keeper == RecordKeeper::Own) {
        m_store = std::make_unique<StoreThread>(
            m_options.sampleDbPath, StoreOptions{m_options.storeHost, m_options.commitIntervalS});
        connect(m_store.get(), &StoreThread::statusChanged, this, &Meter::storeStatusChanged);
        sink = m_store.get();
    } else {
        m_noStore = std::make_unique<NoStore>();
        sink = m_noStore.get();
    }
    m_logger = std::make_unique<SampleLogger>(m_state, m_clock, *sink);
    // Each record's label names the link's outage when its readings are not
    // fresh; the store keeps the labels in link_log with the records.
    noteLinkState(m_monitor.state());
    connect(&m_monitor, &LinkMonitor::stateChanged, this, &Meter::noteLinkState);
    connect(m_logger.get(), &SampleLogger::sampleTaken, this, &Meter::sampleTaken);
    // Commits are passed on once something listens for them (the chart,
    // the publisher): a logger without them is not woken by its store.
    if (m_store && isSignalConnected(QMetaMethod::fromSignal(&Meter::recordsCommitted)))
        forwardCommits();
    // One wake-up per record: the timer is set for the start of the next
    // clock second each time, not polled for it. On a line whose rounds
    // start as the second begins, the meter's answer makes the record
    // instead, with the readings of that round, and the timer only stands in
    // for an answer that is late.
    m_logTimer = std::make_unique<QTimer>();
    m_logTimer->setSingleShot(true);
    m_logTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_logTimer.get(), &QTimer::timeout, m_logTimer.get(), [this] {
        if (answersMakeRecords() && m_line.poller()->isAsking(m_state) &&
            m_logger->msUntilDue() == 0) {
            const int into = m_clock.now().time().msec();
            if (into < SampleLogger::LateAnswerWaitMs) {
                m_logTimer->start(SampleLogger::LateAnswerWaitMs - into);
                return;
            }
        }
        m_logger->tick();
        armLogTimer();
    });
    // The first record a tick after the start: the line opens meanwhile.
    m_logTimer->start(SampleLogger::LookAgainMs);
    connect(this, &Meter::readingsChanged, m_logTimer.get(), [this] {
        if (m_logTimer->isActive() && answersMakeRecords() && m_logger->msUntilDue() == 0) {
            m_logger->tick();
            armLogTimer();
        }
    });
}

bool Meter::answersMakeRecords() const
{
    const Poller* p = m_line.poller();
    return m_clock.runsInRealTime() && p && p->isRunning() && p->roundsOnWholeSeconds();
}

void Meter::armLogTimer()
{
    // Set back or forward, the clock makes a record due at once; a timer
    // that fires before the second has begun is set again for the rest.
    const int due = m_logger->msUntilDue();
    if (!m_clock.runsInRealTime())
        m_logTimer->start(std::min(due, SampleLogger::LookAgainMs));
    else if (due == 0)
        m_logTimer->start(0);
    else
        m_logTimer->start(
            due + (answersMakeRecords() ? SampleLogger::AnswerWaitMs : SampleLogger::TickSlackMs));
}

void Meter::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&Meter::recordsCommitted) && m_store)
        forwardCommits();
}

void Meter::forwardCommits()
{
    if (m_forwardingCommits)
        return;
    m_forwardingCommits = true;
    connect(m_store.get(), &StoreThread::committed, this, &Meter::recordsCommitted);
}

void Meter::finishStoring()
{
    if (m_logTimer)
        m_logTimer->stop();
    if (m_store)
        m_store->settle();
}

void Meter::stopTakingRecords()
{
    // The record of this second that waits for its meter's answer is taken
    // now: every meter of a line ends with the record of the same second.
    if (m_logTimer && m_logTimer->isActive() && m_clock.runsInRealTime() &&
        m_logger->msUntilDue() == 0)
        m_logger->tick();
    if (m_logTimer)
        m_logTimer->stop();
}

int Meter::unstoredRecords() const
{
    return m_store ? m_store->unstored() : 0;
}

void Meter::stopLoggerTimer()
{
    if (m_logTimer)
        m_logTimer->stop();
    if (m_logger)
        m_logger->setHandDriven(true);
}

bool Meter::isLogging() const
{
    return m_logTimer && m_logTimer->isActive();
}

void Meter::noteLinkState(LinkState s)
{
    assertOwnThread();
    if (m_logger)
        m_logger->setOutage(outageOf(s));
}

StoreStatus Meter::storeStatus() const
{
    StoreStatus s = m_store ? m_store->status() : StoreStatus{};
    s.keeper = m_options.keeper;
    return s;
}

void Meter::setRecordKeeper(RecordKeeper keeper)
{
    assertOwnThread();
    Q_ASSERT(!m_store); // a meter that stores its records keeps them
    if (keeper == m_options.keeper)
        return;
    m_options.keeper = keeper;
    emit storeStatusChanged(storeStatus());
}

void Meter::useLink(const LinkSettings& settings)
{
    assertOwnThread();
    m_state.link = settings;
}

void Meter::followAddress(int32_t address)
{
    assertOwnThread();
    m_state.link.address = address;
    emit addressChanged(address);
}

quint64 Meter::writeRegister(int reg, int32_t value)
{
    assertOwnThread();
    // A line without a thread of its own reports the write before it returns.
    const quint64 expected = m_line.nextWriteId();
    m_writes.insert(expected);
    const quint64 id = m_line.writeRegister(m_state.link.address, reg, value);
    Q_ASSERT(id == expected);
    return id;
}

} // namespace tr
