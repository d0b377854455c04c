// This file declares the engine: the meter state, the link library, the
// poller and the logger, which the windowed program and any other front end
// share. It needs no widgets.
#pragma once

#include <memory>

#include <QString>
#include <QTimer>

#include "Clock.h"
#include "MeterState.h"

namespace tr {

class LinkLibrary;
class Poller;
class SampleDb;
class SampleLogger;

struct EngineOptions {
    QString sampleDbPath;    // the sample database file; empty: the default
    QString linkLibraryPath; // the link library to load; empty: the default
    // A link library to use instead of loading one (tests).
    std::shared_ptr<LinkLibrary> link;
};

// Where the program keeps its data: $XDG_DATA_HOME/tr8420p.
QString dataDir();
// The sample database: fixed at build time or <data dir>/Rdatabj.db.
QString defaultSampleDbPath();

class Engine {
public:
    Engine(MeterState& state, const Clock& clock, EngineOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Creates the poller and the logger with its own database connection;
    // the logger ticks every 100 ms from then on.
    void start();
    bool isLogging() const;
    // Stops the logger's timer, for tools that drive its ticks by hand.
    void stopLoggerTimer();

    // Takes the settings, opens the port and starts polling.
    void openLink(const LinkSettings& settings);
    // Closes the port and stops polling.
    void closeLink();

    MeterState& state() { return m_state; }
    const Clock& clock() const { return m_clock; }
    const EngineOptions& options() const { return m_options; }
    LinkLibrary& link() { return *m_link; }
    Poller* poller() const { return m_poller.get(); }
    SampleLogger* logger() const { return m_logger.get(); }

private:
    MeterState& m_state;
    const Clock& m_clock;
    EngineOptions m_options;
    std::shared_ptr<LinkLibrary> m_link;
    std::unique_ptr<Poller> m_poller;
    std::unique_ptr<SampleDb> m_logDb;
    std::unique_ptr<SampleLogger> m_logger;
    std::unique_ptr<QTimer> m_logTimer;
};

} // namespace tr
