// This file declares the engine: the meter state, the link library, the
// poller and the logger, which the windowed program and any other front end
// share. It needs no widgets.
#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include "core/Clock.h"
#include "core/DataPaths.h"
#include "core/MeterState.h"
#include "link/LinkWorker.h"
#include "store/StoreStatus.h"

namespace tr {

class LinkLibrary;
class Poller;
class SampleLogger;
class StoreThread;

struct EngineOptions {
    QString sampleDbPath;    // the sample database file; empty: the default
    QString linkLibraryPath; // the link library to load; empty: the default
    // A link library to use instead of loading one (tests).
    std::shared_ptr<LinkLibrary> link;
    // The link's exchanges run on a thread of their own, so that nothing
    // waits on the wire; tests of the program's own logic may run them on
    // the calling thread instead.
    bool linkThread = true;
};

// The kind of outage a link state means in link_log: closed, timeout,
// bad_answer, no_device; empty when the meter answers.
QString outageKind(LinkState s);

class Engine : public QObject {
    Q_OBJECT
public:
    Engine(MeterState& state, const Clock& clock, EngineOptions options);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Creates the poller, the store thread (which opens the logger's own
    // database connection there) and the logger; the logger ticks every
    // 100 ms from then on.
    void start();
    bool isLogging() const;
    // Stops the logger's timer, for tools that drive its ticks by hand: each
    // tick then returns once its record is stored and announced.
    void stopLoggerTimer();
    // For a clean end: no more records, and every record handed over tried
    // and announced before this returns.
    void finishStoring();

    // Takes the settings, opens the port and starts polling.
    void openLink(const LinkSettings& settings);
    // Closes the port and stops polling. A poll that is out runs to its end
    // first: the link performs one exchange at a time.
    void closeLink();
    // Writes holding register reg (1..16) on the open port after the exchange
    // in progress; the result comes with writeFinished. Gives the request's id.
    quint64 writeRegister(int reg, int32_t value);

    MeterState& state() { return m_state; }
    const Clock& clock() const { return m_clock; }
    const EngineOptions& options() const { return m_options; }
    LinkLibrary& link() { return *m_link; }
    Poller* poller() const { return m_poller.get(); }
    LinkMonitor& linkMonitor() { return m_monitor; }
    SampleLogger* logger() const { return m_logger.get(); }
    StoreThread* store() const { return m_store.get(); }
    // Whether records reach the file, how many wait in memory, and the
    // damaged file kept aside, as last heard from the store thread.
    StoreStatus storeStatus() const;

signals:
    // A register write's result and, when it failed, its repeat's; error is
    // what the last of them met.
    void writeFinished(quint64 id, int reg, int32_t value, tr::CallResult first,
                       tr::CallResult repeat, tr::LinkError error);
    // Records reached the file (after their commit); on the GUI thread.
    void recordsCommitted(const tr::StoreCommit& commit);
    // The store's status changed; on the GUI thread.
    void storeStatusChanged(const tr::StoreStatus& status);

private:
    void noteLinkState(LinkState s);

    MeterState& m_state;
    const Clock& m_clock;
    EngineOptions m_options;
    std::shared_ptr<LinkLibrary> m_link;
    QThread m_linkThread;
    LinkWorker* m_worker = nullptr; // lives on the link thread when it runs
    LinkMonitor m_monitor;
    QString m_outageKind = QStringLiteral("-"); // the outage being logged; empty: none
    quint64 m_lastWriteId = 0;
    std::unique_ptr<Poller> m_poller;
    std::unique_ptr<StoreThread> m_store;
    std::unique_ptr<SampleLogger> m_logger;
    std::unique_ptr<QTimer> m_logTimer;
};

} // namespace tr
