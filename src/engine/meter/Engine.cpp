// This file implements the engine's start and the opening and closing of the link.
#include "meter/Engine.h"

#include "core/Numbers.h"
#include "link/LinkLibrary.h"
#include "link/Poller.h"
#include "store/SampleLogger.h"
#include "store/StoreThread.h"

namespace tr {

Engine::Engine(MeterState& state, const Clock& clock, EngineOptions options)
    : m_state(state), m_clock(clock), m_options(std::move(options)), m_monitor(clock)
{
    if (m_options.sampleDbPath.isEmpty())
        m_options.sampleDbPath = defaultSampleDbPath();
    if (m_options.linkLibraryPath.isEmpty())
        m_options.linkLibraryPath = LinkLibrary::defaultPath();
    m_link =
        m_options.link ? m_options.link : std::make_shared<LinkLibrary>(m_options.linkLibraryPath);
    m_worker = new LinkWorker(*m_link);
    connect(m_worker, &LinkWorker::written, this, &Engine::writeFinished);
    connect(m_worker, &LinkWorker::exchanged, &m_monitor, &LinkMonitor::exchanged);
    connect(m_worker, &LinkWorker::opened, &m_monitor,
            [this](CallResult, LinkError error) { m_monitor.linkOpened(error); });
    if (m_options.linkThread) {
        m_linkThread.setObjectName(QStringLiteral("link"));
        m_worker->moveToThread(&m_linkThread);
        m_linkThread.start();
    }
}

Engine::~Engine()
{
    m_poller.reset();
    // The link thread ends after the exchange in progress; the exchanges
    // still queued are dropped with the worker.
    m_linkThread.quit();
    m_linkThread.wait();
    delete m_worker;
}

void Engine::start()
{
    m_poller = std::make_unique<Poller>(m_state, *m_worker);
    m_store = std::make_unique<StoreThread>(m_options.sampleDbPath);
    connect(m_store.get(), &StoreThread::statusChanged, this, &Engine::storeStatusChanged);
    // Every period without good answers goes into link_log, from the closed
    // link of the start on.
    noteLinkState(m_monitor.state());
    connect(&m_monitor, &LinkMonitor::stateChanged, this, &Engine::noteLinkState);
    m_logger = std::make_unique<SampleLogger>(m_state, m_clock, *m_store);
    connect(m_store.get(), &StoreThread::committed, this, [this](const StoreCommit& c) {
        m_logger->onCommitted(c);
        emit recordsCommitted(c);
    });
    m_logTimer = std::make_unique<QTimer>();
    m_logTimer->setInterval(SampleLogger::IntervalMs);
    QObject::connect(m_logTimer.get(), &QTimer::timeout, m_logTimer.get(),
                     [this] { m_logger->tick(); });
    m_logTimer->start();
}

void Engine::finishStoring()
{
    if (m_logTimer)
        m_logTimer->stop();
    if (m_store)
        m_store->settle();
}

void Engine::stopLoggerTimer()
{
    if (m_logTimer)
        m_logTimer->stop();
    if (m_logger)
        m_logger->setHandDriven(true);
}

QString outageKind(LinkState s)
{
    switch (s) {
    case LinkState::Answering: return QString();
    case LinkState::Closed: return QStringLiteral("closed");
    case LinkState::Waiting:
    case LinkState::NotAnswering: return QStringLiteral("timeout");
    case LinkState::BadAnswers: return QStringLiteral("bad_answer");
    case LinkState::DeviceGone:
    case LinkState::NoLibrary: return QStringLiteral("no_device");
    }
    return QStringLiteral("timeout");
}

void Engine::noteLinkState(LinkState s)
{
    const QString kind = outageKind(s);
    // Waiting for the first answer continues the outage of the closed link.
    if (kind == m_outageKind || (s == LinkState::Waiting && !m_outageKind.isEmpty()))
        return;
    m_outageKind = kind;
    if (!m_store)
        return;
    const QDateTime now = m_clock.now();
    m_store->noteLink(dayCount(now.date()) + timeOfDay(now.time()), kind);
}

StoreStatus Engine::storeStatus() const
{
    return m_store ? m_store->status() : StoreStatus{};
}

bool Engine::isLogging() const
{
    return m_logTimer && m_logTimer->isActive();
}

void Engine::openLink(const LinkSettings& settings)
{
    m_state.link = settings;
    LinkWorker* w = m_worker;
    QMetaObject::invokeMethod(w, [w, settings] { w->open(settings); });
    if (m_poller)
        m_poller->start();
}

void Engine::closeLink()
{
    LinkWorker* w = m_worker;
    const int32_t port = m_state.link.port;
    QMetaObject::invokeMethod(w, [w, port] { w->close(port); });
    if (m_poller)
        m_poller->stop();
    m_monitor.linkClosed();
}

quint64 Engine::writeRegister(int reg, int32_t value)
{
    const quint64 id = ++m_lastWriteId;
    LinkWorker* w = m_worker;
    const LinkSettings s = m_state.link;
    QMetaObject::invokeMethod(w, [w, s, reg, value, id] { w->write(s, reg, value, id); });
    return id;
}

} // namespace tr
