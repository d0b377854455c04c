// This file declares a line: one port with the meters on it. It owns the
// link thread and the link worker that performs the port's exchanges one at
// a time, the monitor of how the exchanges went, and the poller that asks
// each of its meters in turn. A meter joins a line with its state, which the
// line's poller is then the only one to write.
#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QThread>

#include "core/Clock.h"
#include "core/MeterState.h"
#include "link/LinkMonitor.h"
#include "link/LinkWorker.h"
#include "link/Poller.h"

namespace tr {

class LinkLibrary;

struct LineOptions {
    QString linkLibraryPath; // the link library to load; empty: the default
    // A link library to use instead of loading one (tests).
    std::shared_ptr<LinkLibrary> link;
    // The line's exchanges run on a thread of their own, so that nothing
    // waits on the wire; tests of the program's own logic may run them on
    // the calling thread instead.
    bool linkThread = true;
    // What the port is bound to when it is no numbered serial port.
    LineTarget target;
    // How the poller asks the meters; the window's schedule by default.
    PollSchedule schedule;
};

class Line : public QObject {
    Q_OBJECT
public:
    Line(const Clock& clock, LineOptions options);
    ~Line() override;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // A meter on this line: its state is polled from start() on. Its own
    // monitor, when given, hears the exchanges with its address only, so
    // that a silent meter marks no other.
    void addMeter(MeterState& state, LinkMonitor* monitor = nullptr);
    void removeMeter(const MeterState& state);

    // Creates the poller over the meters on the line; it polls once the
    // port is open.
    void start();
    // Takes the port, baud rate and parity, opens the port and starts polling.
    void open(const LinkSettings& settings);
    // What the port is bound to from the next open() on.
    void setTarget(const LineTarget& target) { m_options.target = target; }
    // Closes the port and stops polling. A poll that is out runs to its end
    // first: the line performs one exchange at a time.
    void close();
    // Writes holding register reg (1..16) of the meter at address after the
    // exchange in progress; the result comes with writeFinished. Gives the
    // request's id.
    quint64 writeRegister(int32_t address, int reg, int32_t value);
    // The id the next write will have.
    quint64 nextWriteId() const { return m_lastWriteId + 1; }

    // The port, baud rate and parity as last opened.
    const LinkSettings& settings() const { return m_settings; }
    const LineOptions& options() const { return m_options; }
    LinkLibrary& link() { return *m_link; }
    Poller* poller() const { return m_poller.get(); }
    LinkMonitor& linkMonitor() { return m_monitor; }
    const LinkMonitor& linkMonitor() const { return m_monitor; }

signals:
    // A register write's result and, when it failed, its repeat's; error is
    // what the last of them met.
    void writeFinished(quint64 id, int reg, int32_t value, tr::CallResult first,
                       tr::CallResult repeat, tr::LinkError error);
    // A poll's answers were written into the meter's state.
    void polled(const tr::MeterState* meter);
    // The meter refused write id with this exception code; comes before
    // the write's writeFinished.
    void writeRefused(quint64 id, int32_t code);

private:
    const Clock& m_clock;
    LineOptions m_options;
    std::shared_ptr<LinkLibrary> m_link;
    QThread m_linkThread;
    LinkWorker* m_worker = nullptr; // lives on the link thread when it runs
    LinkMonitor m_monitor;
    LinkSettings m_settings;
    struct OnLine {
        MeterState* state;
        LinkMonitor* monitor; // may be null
    };
    void exchanged(int32_t address, LinkError error, bool measurement);

    std::vector<OnLine> m_meters;
    quint64 m_lastWriteId = 0;
    std::unique_ptr<Poller> m_poller;
};

} // namespace tr
