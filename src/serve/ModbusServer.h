// This file declares the Modbus TCP server in front of a station's lines:
// other masters (a SCADA, an HMI, mbpoll) reach the meters through the
// logger, which stays the one master on each RS-485 line. The unit id is the
// meter's address on its line.
//
// Reads of the registers the logger polls (input registers, holding
// registers, the relays as discrete inputs) are answered from the meter's
// state while its readings are fresh, with no exchange on the wire. Writes
// of holding registers go to the meter through its line, one at a time per
// line, after the exchange in progress; the line then reads the meter's
// parameters again. A meter whose readings are not fresh is taken as silent
// and gets exception 0x0B at once; a unit id on no line gets 0x0A.
//
// The stream is framed by the MBAP header, whose length is checked against
// the request's function; libmodbus (modbus_reply, modbus_reply_exception)
// checks each request's addresses and quantities and builds every reply.
// Everything runs on the thread that owns the meters (the station's), and
// nothing on it waits on the wire.
//
// The same server may listen on a local (AF_UNIX) stream socket instead of
// TCP, as the logger serves each line to the window of the same user: only
// a peer of the logger's own user is kept (SO_PEERCRED), its writes are
// allowed, and the log names it by its program and process id.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QHostAddress>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include "link/LinkWorker.h"

namespace tr {

class Line;
class Meter;
class ServeConnection;

// One meter behind the server.
struct ServedMeter {
    int unitId = 0;   // its address on its line
    QString name;     // its id, for messages
    QString lineName; // its line's label, for messages
    Meter* meter = nullptr;
};

struct ModbusServerOptions {
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;          // 0: the system picks a free one
    bool writesAny = false;    // writes from clients off the loopback address too
    int maxConnections = 16;   // more are closed as they come
    int idleTimeoutMs = 60000; // a connection that sends nothing this long is closed
    int maxQueuedWrites = 16;  // write requests waiting for one line; more get 0x06
    // A path: listen on a local socket there (0600, replacing what is at the
    // path) instead of host and port.
    QString localSocket;
};

class ModbusServer : public QObject {
    Q_OBJECT
public:
    // say: one line for standard error or the journal (every write, accepted
    // or refused, with the client's address).
    ModbusServer(std::vector<ServedMeter> meters, ModbusServerOptions options,
                 std::function<void(const QString&)> say);
    ~ModbusServer() override;

    // Two meters with one address cannot share a server: the lines that
    // have them, named; empty when none do.
    static QString unitClash(const std::vector<ServedMeter>& meters);

    bool listen(QString* why);
    // Stops listening; a local socket's file is removed. Open connections stay.
    void close();
    quint16 port() const { return m_server.serverPort(); }
    QString host() const { return m_server.serverAddress().toString(); }
    int connectionCount() const { return int(m_connections.size()); }

    // Whether a client at address counts as local for writes: 127.0.0.1 or
    // ::1 (also as an IPv4-mapped address). Other addresses of 127.0.0.0/8
    // are not: they are how port forwards and containers reach a host.
    static bool isLoopbackClient(const QHostAddress& address);
    // How the log names a local peer: "window pid 1234" for the window,
    // else its program's name and process id.
    static QString localPeerName(qint64 pid);

private:
    friend class ServeConnection;
    struct Written {
        std::map<int, int32_t> values; // slot -> value, until the parameters are read again
        bool awaitingReread = false;   // the write finished; the next poll replaces them
    };
    struct WriteJob {
        QPointer<ServeConnection> connection;
        QByteArray request;
        const ServedMeter* meter = nullptr;
        int firstSlot = 0;
        std::vector<int32_t> values;
        size_t next = 0; // the value being written
        quint64 id = 0;  // its write's id
    };
    struct LineQueue {
        std::deque<WriteJob> jobs; // the front one is out on the line
        bool out = false;
    };

    void onNewConnection();
    void onNewLocalConnection();
    void addConnection(ServeConnection* c);
    // A whole request of connection: answers it now or queues it.
    void handle(ServeConnection& c, const QByteArray& request);
    void fillMapping(const ServedMeter& m);
    void reply(ServeConnection& c, const QByteArray& request);
    void exception(ServeConnection& c, const QByteArray& request, int code);
    void startNext(Line* line);
    void onWriteFinished(const ServedMeter& m, quint64 id, CallResult first, CallResult repeat,
                         LinkError error);
    void finishJob(Line* line, int code, const QString& outcome);
    void logWrite(const ServeConnection& c, const ServedMeter& m, const QByteArray& request,
                  const QString& outcome);
    const ServedMeter* find(int unitId) const;

    std::vector<ServedMeter> m_meters;
    ModbusServerOptions m_options;
    std::function<void(const QString&)> m_say;
    QTcpServer m_server;
    QLocalServer m_localServer;
    std::vector<ServeConnection*> m_connections; // owned as children
    std::map<Line*, LineQueue> m_lines;
    std::map<const Meter*, Written> m_written;
    // A write's line and id -> the meter's exception code, until it finishes.
    std::map<std::pair<Line*, quint64>, int32_t> m_refusedWith;
    struct Mapping;
    std::unique_ptr<Mapping> m_mapping; // libmodbus's registers of the meter being answered
};

} // namespace tr
