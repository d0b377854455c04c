// This file declares what the headless logger tells a service manager that
// started it with Type=notify: that it is ready once its lines and stores
// are open, that it still runs (the watchdog), and that it is stopping.
//
// The notify protocol is written here, not taken from libsystemd: it is one
// datagram of "KEY=VALUE" lines to the socket named in NOTIFY_SOCKET, a
// protocol systemd documents as stable, and the logger's package then needs
// no library beyond those it has, also on a box whose init is not systemd.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace tr {

class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID; with a watchdog
    // for this process, keeps it from the event loop of this thread at half
    // its interval.
    explicit ServiceNotifier(QObject* parent = nullptr);

    // Whether a service manager listens (NOTIFY_SOCKET is set).
    bool isListened() const { return !m_socket.isEmpty(); }
    // The watchdog interval the manager asks for, in ms; 0: none.
    int watchdogIntervalMs() const { return m_watchdogMs; }

    // One more part that must report before the service is ready: the
    // first emission of signal by sender counts as its report.
    template <typename Sender, typename Signal> void awaitFirst(Sender* sender, Signal signal)
    {
        ++m_waiting;
        connect(
            sender, signal, this, [this] { partReported(); }, Qt::SingleShotConnection);
    }
    // Every part was handed out: READY=1 goes once they have all reported
    // (at once when they already have).
    void allPartsAwaited(const QByteArray& status);
    bool isReady() const { return m_ready; }
    // STOPPING=1, with the reason as STATUS; the watchdog is kept on.
    void stopping(const QByteArray& status);

    // Sends state ("READY=1\nSTATUS=...") to the socket of NOTIFY_SOCKET;
    // false when none is set or the datagram could not be sent.
    bool send(const QByteArray& state) const;

private:
    void partReported();

    QByteArray m_socket;    // NOTIFY_SOCKET: a path, or @name for the abstract namespace
    int m_watchdogMs = 0;   // WATCHDOG_USEC in ms, when WATCHDOG_PID is unset or this process
    QTimer m_watchdog;      // WATCHDOG=1 at half the interval
    int m_waiting = 0;      // parts that have not reported yet
    bool m_armed = false;   // allPartsAwaited() was called
    bool m_ready = false;   // READY=1 was sent
    QByteArray m_readyText; // the STATUS sent with READY=1
};

} // namespace tr
