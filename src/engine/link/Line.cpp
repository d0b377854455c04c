// This file implements a line: its link thread, the opening and closing of
// its port, its register writes and its poller.
#include "link/Line.h"

#include <algorithm>

#include "link/LinkLibrary.h"
#include "link/Poller.h"

namespace tr {

// The worker reports by signals. Once it lives on the link thread, Qt queues them to the thread of
// the receiver, so the monitors and m_meters are touched there and need no lock.
Line::Line(const Clock& clock, LineOptions options)
    : m_clock(clock), m_options(std::move(options)), m_monitor(clock)
{
    if (m_options.linkLibraryPath.isEmpty())
        m_options.linkLibraryPath = LinkLibrary::defaultPath();
    m_link =
        m_options.link ? m_options.link : std::make_shared<LinkLibrary>(m_options.linkLibraryPath);
    m_worker = new LinkWorker(*m_link);
    connect(m_worker, &LinkWorker::writeRefused, this, &Line::writeRefused);
    connect(m_worker, &LinkWorker::written, this, &Line::writeFinished);
    connect(m_worker, &LinkWorker::exchanged, this, &Line::exchanged);
    // Connected before the poller's own: the link's state has heard of a
    // poll's exchanges when the poller takes its readings.
    connect(m_worker, &LinkWorker::polled, this, [this](const PollReport& r) {
        // Only the first exchangeCount entries of the report are replayed, in their order, as if
        // each had been signalled alone.
        for (int i = 0; i < r.exchangeCount; ++i)
            exchanged(r.address, r.exchanges[size_t(i)].error, r.exchanges[size_t(i)].measurement);
    });
    connect(m_worker, &LinkWorker::opened, &m_monitor,
            [this](CallResult, LinkError error, const QString& device) {
                m_monitor.linkOpened(error, device);
                for (const OnLine& m : m_meters)
                    if (m.monitor)
                        m.monitor->linkOpened(error, device);
            });
    // Without a link thread the worker stays on this object's thread, and the invokeMethod calls
    // below, made from that thread, run the work before they return.
    if (m_options.linkThread) {
        m_linkThread.setObjectName(QStringLiteral("link"));
        m_worker->moveToThread(&m_linkThread);
        m_linkThread.start();
    }
}

Line::~Line()
{
    // The poller holds a reference to the worker, so it must go before the worker is deleted.
    m_poller.reset();
    // The link thread ends after the exchange in progress; the exchanges
    // still queued are dropped with the worker.
    m_linkThread.quit();
    // Deleting the worker is sound only after its thread has ended; for a thread that was never
    // started, wait() returns at once.
    m_linkThread.wait();
    delete m_worker;
}

// The line's own monitor hears every exchange, a meter's monitor only those with its address. The
// address is read from the state each time, so a changed one counts from the next exchange.
void Line::exchanged(int32_t address, LinkError error, bool measurement)
{
    m_monitor.exchanged(error, measurement);
    for (const OnLine& m : m_meters)
        if (m.monitor && m.state->link.address == address)
            m.monitor->exchanged(error, measurement);
}

// A meter is known by the address of its state object, which must outlive its entry here. Adding
// the same state again keeps the first entry and its monitor.
void Line::addMeter(MeterState& state, LinkMonitor* monitor)
{
    if (std::none_of(m_meters.begin(), m_meters.end(),
                     [&](const OnLine& m) { return m.state == &state; }))
        m_meters.push_back({&state, monitor});
    if (m_poller)
        m_poller->addMeter(state);
}

void Line::removeMeter(const MeterState& state)
{
    std::erase_if(m_meters, [&](const OnLine& m) { return m.state == &state; });
    if (m_poller)
        m_poller->removeMeter(state);
}

// Creates the poller and hands it the meters added so far, but does not set it going: open() does
// that, and only when the poller exists already.
void Line::start()
{
    m_poller = std::make_unique<Poller>(*m_worker, m_clock);
    m_poller->setLine(m_settings);
    m_poller->setSchedule(m_options.schedule);
    for (const OnLine& m : m_meters)
        m_poller->addMeter(*m.state);
    connect(m_poller.get(), &Poller::pollFinished, this, &Line::polled);
}

void Line::open(const LinkSettings& settings)
{
    m_settings = settings;
    LinkWorker* w = m_worker;
    const LineTarget target = m_options.target;
    // The settings and target are captured by value because the call may run later on the link
    // thread. It is posted before the poller starts, so the opening is queued ahead of the
    // poller's first work.
    QMetaObject::invokeMethod(w, [w, settings, target] { w->open(settings, target); });
    if (m_poller) {
        m_poller->setLine(settings);
        m_poller->start();
    }
}

void Line::close()
{
    LinkWorker* w = m_worker;
    const int32_t port = m_settings.port;
    QMetaObject::invokeMethod(w, [w, port] { w->close(port); });
    if (m_poller)
        m_poller->stop();
    // The monitors are told at once, without waiting for the worker to have closed the port.
    m_monitor.linkClosed();
    for (const OnLine& m : m_meters)
        if (m.monitor)
            m.monitor->linkClosed();
}

// The return value is the id handed to the worker with the write, not its outcome, which comes
// through writeRefused or writeFinished. Only the copy of the settings gets the meter's address;
// m_settings stays as open() left it.
quint64 Line::writeRegister(int32_t address, int reg, int32_t value)
{
    const quint64 id = ++m_lastWriteId;
    LinkWorker* w = m_worker;
    LinkSettings s = m_settings;
    s.address = address;
    if (m_poller)
        m_poller->wantParams(address);
    QMetaObject::invokeMethod(w, [w, s, reg, value, id] { w->write(s, reg, value, id); });
    return id;
}

} // namespace tr
