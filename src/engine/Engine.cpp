// This file implements the engine's start and the opening and closing of the link.
#include "Engine.h"

#include <QStandardPaths>

#include "LinkLibrary.h"
#include "Poller.h"
#include "SampleLogger.h"

#ifndef TR8420P_SAMPLE_DB_PATH
// The engine settles its paths and its link library on construction, but start() creates the
// poller, the logger and the timer that drives the logger. openLink and closeLink then control the
// port and the polling, while logging runs on independently of the link.
#define TR8420P_SAMPLE_DB_PATH ""
#endif

namespace tr {

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tr8420p");
}

QString defaultSampleDbPath()
{
    const QString fixed = QStringLiteral(TR8420P_SAMPLE_DB_PATH);
    return fixed.isEmpty() ? dataDir() + QStringLiteral("/Rdatabj.db") : fixed;
}

Engine::Engine(MeterState& state, const Clock& clock, EngineOptions options)
    : m_state(state), m_clock(clock), m_options(std::move(options))
{
    // Defaults are written back into m_options, so options() reports the paths really used and
    // start() opens the same file.
    if (m_options.sampleDbPath.isEmpty())
        m_options.sampleDbPath = defaultSampleDbPath();
    if (m_options.linkLibraryPath.isEmpty())
        m_options.linkLibraryPath = LinkLibrary::defaultPath();
    // A supplied link takes precedence, and the library path then goes unused.
    m_link =
        m_options.link ? m_options.link : std::make_shared<LinkLibrary>(m_options.linkLibraryPath);
}

// Defined here because the header only forward-declares the types its unique_ptr members must
// delete.
Engine::~Engine() = default;

void Engine::start()
{
    m_poller = std::make_unique<Poller>(m_state, *m_link);
    m_logDb = std::make_unique<SampleDb>();
    // The logger works through this connection by reference, so it is created first and destroyed
    // after the logger.
    m_logDb->open(m_options.sampleDbPath);
    m_logger = std::make_unique<SampleLogger>(m_state, m_clock, *m_logDb);
    m_logTimer = std::make_unique<QTimer>();
    m_logTimer->setInterval(SampleLogger::IntervalMs);
    QObject::connect(m_logTimer.get(), &QTimer::timeout, m_logTimer.get(),
                     [this] { m_logger->tick(); });
    m_logTimer->start();
}

void Engine::stopLoggerTimer()
{
    if (m_logTimer)
        m_logTimer->stop();
}

bool Engine::isLogging() const
{
    return m_logTimer && m_logTimer->isActive();
}

void Engine::openLink(const LinkSettings& settings)
{
    // Stored before opening because closeLink takes the port number from here.
    m_state.link = settings;
    m_link->openPort(settings.port, settings.baud, settings.parity);
    // Before start() there is no poller, and only the port is opened.
    if (m_poller)
        m_poller->start();
}

void Engine::closeLink()
{
    m_link->closePort(m_state.link.port);
    if (m_poller)
        m_poller->stop();
}

} // namespace tr
