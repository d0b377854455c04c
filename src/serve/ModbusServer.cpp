// This file implements the Modbus TCP server in front of a station's lines.
#include "serve/ModbusServer.h"

#include <algorithm>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <QFile>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTimer>

#include "core/MeterRegisters.h"
#include "link/Line.h"
#include "link/WriteOutcome.h"
#include "meter/Meter.h"

namespace tr {

namespace {

constexpr int MbapBytes = 7;        // transaction, protocol, length, unit id
constexpr int UnitAt = 6;           // the unit id's byte in a request
constexpr int FunctionAt = 7;       // the function code's
constexpr int MaxLengthField = 254; // unit id and PDU of the longest ADU (260 bytes)
constexpr int MaxBufferedBytes = 4 * MODBUS_TCP_MAX_ADU_LENGTH; // a client that sends ahead
constexpr int MaxWriteRegisters = 123; // the most one write-multiple request may carry

enum Function : uint8_t {
    ReadCoils = 0x01,
    ReadDiscreteInputs = 0x02,
    ReadHoldingRegisters = 0x03,
    ReadInputRegisters = 0x04,
    WriteSingleCoil = 0x05,
    WriteSingleRegister = 0x06,
    WriteMultipleCoils = 0x0F,
    WriteMultipleRegisters = 0x10,
};

// Holding registers that change how the line reaches the meter: writing
// them from outside would take the meter away from the logger.
bool changesTheLink(int slot)
{
    return slot == slotOf(HoldingRegister::Address) || slot == slotOf(HoldingRegister::Baud) ||
           slot == slotOf(HoldingRegister::Parity);
}

int word(const QByteArray& b, int at)
{
    return (uint8_t(b[at]) << 8) | uint8_t(b[at + 1]);
}

// The length of the whole request at the head of in: > 0 once it is all
// there, 0 while more must come, -1 when the header cannot be a request's
// (another protocol, or a length that does not fit its function).
int frameLength(const QByteArray& in)
{
    if (in.size() >= 4 && word(in, 2) != 0)
        return -1; // the protocol id of Modbus is 0
    if (in.size() < 6)
        return 0;
    const int length = word(in, 4);
    if (length < 2 || length > MaxLengthField)
        return -1;
    if (in.size() < FunctionAt + 1)
        return 0;
    switch (uint8_t(in[FunctionAt])) {
    case ReadCoils:
    case ReadDiscreteInputs:
    case ReadHoldingRegisters:
    case ReadInputRegisters:
    case WriteSingleCoil:
    case WriteSingleRegister:
        if (length != 6)
            return -1;
        break;
    case WriteMultipleCoils:
    case WriteMultipleRegisters:
        if (length < 8) // unit, function, address, count, byte count and a byte at least
            return -1;
        if (in.size() < 13)
            return 0;
        if (length != 7 + uint8_t(in[12]))
            return -1;
        break;
    default: break; // answered as an unknown function once it is all there
    }
    return in.size() >= 6 + length ? 6 + length : 0;
}

bool isWrite(uint8_t function)
{
    return function == WriteSingleCoil || function == WriteSingleRegister ||
           function == WriteMultipleCoils || function == WriteMultipleRegisters;
}

bool isFresh(const MeterState& s)
{
    return s.readingsAt != 0 && steadyMs() - s.readingsAt <= s.freshMs;
}

} // namespace

// libmodbus's registers of the meter being answered.
struct ModbusServer::Mapping {
    modbus_mapping_t* map =
        modbus_mapping_new(0, DiscreteInputCount, HoldingRegisterCount, InputRegisterCount);
    ~Mapping() { modbus_mapping_free(map); }
};

// One client's connection: its socket (TCP or local), the libmodbus context
// that replies on it, what it sent that is not handled yet, and its idle
// timer.
class ServeConnection : public QObject {
public:
    // socket: a QTcpSocket or a QLocalSocket, with its descriptor; peer: how
    // the log names the client; mayWrite: whether its writes reach meters.
    template <class Socket>
    ServeConnection(ModbusServer& server, Socket* socket, QString peer, bool mayWrite)
        : QObject(&server), peerText(std::move(peer)), writesAllowed(mayWrite), m_server(server),
          m_socket(socket)
    {
        socket->setParent(this);
        m_abort = [socket] { socket->abort(); };
        ctx = modbus_new_tcp("127.0.0.1", 0); // never connected: it replies on the socket
        if (ctx)
            modbus_set_socket(ctx, int(socket->socketDescriptor()));
        m_idle.setSingleShot(true);
        m_idle.setInterval(server.m_options.idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, &ServeConnection::drop);
        connect(socket, &QIODevice::readyRead, this, &ServeConnection::onReadyRead);
        connect(socket, &Socket::disconnected, this, &ServeConnection::drop);
        m_idle.start();
    }
    ~ServeConnection() override
    {
        if (ctx)
            modbus_free(ctx); // the socket stays its Qt object's to close
    }

    // A request was answered: the next one may be handled.
    void answered()
    {
        waiting = false;
        QTimer::singleShot(0, this, &ServeConnection::handleBuffered);
    }
    void drop()
    {
        if (m_dropped)
            return;
        m_dropped = true;
        m_abort();
        std::erase(m_server.m_connections, this);
        deleteLater();
    }

    modbus_t* ctx = nullptr;
    QString peerText;
    bool writesAllowed = false;
    bool waiting = false; // a request of this connection is out on the line

private:
    void onReadyRead()
    {
        m_idle.start();
        m_in += m_socket->readAll();
        if (m_in.size() > MaxBufferedBytes)
            return drop();
        handleBuffered();
    }
    void handleBuffered()
    {
        while (!m_dropped && !waiting) {
            const int n = frameLength(m_in);
            if (n < 0)
                return drop(); // garbage or a lying length: this connection only
            if (n == 0)
                return;
            const QByteArray request = m_in.left(n);
            m_in.remove(0, n);
            m_server.handle(*this, request);
        }
    }

    ModbusServer& m_server;
    QIODevice* m_socket;
    std::function<void()> m_abort;
    QByteArray m_in;
    QTimer m_idle;
    bool m_dropped = false;
};

ModbusServer::ModbusServer(std::vector<ServedMeter> meters, ModbusServerOptions options,
                           std::function<void(const QString&)> say)
    : m_meters(std::move(meters)), m_options(options), m_say(std::move(say)),
      m_mapping(std::make_unique<Mapping>())
{
    connect(&m_server, &QTcpServer::newConnection, this, &ModbusServer::onNewConnection);
    connect(&m_localServer, &QLocalServer::newConnection, this,
            &ModbusServer::onNewLocalConnection);
    for (const ServedMeter& m : m_meters) {
        const ServedMeter* served = &m;
        connect(m.meter, &Meter::writeFinished, this,
                [this, served](quint64 id, int, int32_t, CallResult first, CallResult repeat,
                               LinkError error) {
                    onWriteFinished(*served, id, first, repeat, error);
                });
        Line* line = &m.meter->line();
        if (m_lines.count(line))
            continue;
        m_lines[line];
        connect(line, &Line::writeRefused, this, [this, line](quint64 id, int32_t code) {
            m_refusedWith[{line, id}] = code;
        });
        // The parameters read after a write replace what the write left.
        connect(line, &Line::polled, this, [this](const MeterState* state) {
            for (auto it = m_written.begin(); it != m_written.end(); ++it)
                if (&it->first->state() == state && it->second.awaitingReread) {
                    m_written.erase(it);
                    return;
                }
        });
    }
}

ModbusServer::~ModbusServer()
{
    // Before the members they use go: a socket closed as it is deleted
    // would otherwise tell its connection, which tells this server.
    const std::vector<ServeConnection*> open = std::move(m_connections);
    m_connections.clear();
    for (ServeConnection* c : open)
        delete c;
}

QString ModbusServer::unitClash(const std::vector<ServedMeter>& meters)
{
    for (size_t i = 0; i < meters.size(); ++i)
        for (size_t j = i + 1; j < meters.size(); ++j)
            if (meters[i].unitId == meters[j].unitId)
                return QStringLiteral("lines %1 and %2 both have a meter at address %3, which "
                                      "one Modbus TCP server cannot tell apart; give one of "
                                      "them a serve= port of its own")
                    .arg(meters[i].lineName, meters[j].lineName)
                    .arg(meters[i].unitId);
    return QString();
}

bool ModbusServer::listen(QString* why)
{
    if (!m_mapping->map) {
        if (why)
            *why = QStringLiteral("cannot allocate the registers");
        return false;
    }
    if (!m_options.localSocket.isEmpty()) {
        // A socket file left by a server that was killed is replaced: the
        // caller holds the data folder, so no other server can be using it.
        QLocalServer::removeServer(m_options.localSocket);
        const QByteArray path = QFile::encodeName(m_options.localSocket);
        if (!m_localServer.listen(m_options.localSocket) || ::chmod(path.constData(), 0600) != 0) {
            if (why)
                *why = QStringLiteral("cannot listen on %1: %2")
                           .arg(m_options.localSocket, m_localServer.errorString());
            m_localServer.close();
            return false;
        }
        return true;
    }
    if (!m_server.listen(m_options.host, m_options.port)) {
        if (why)
            *why = QStringLiteral("cannot listen on %1 port %2: %3")
                       .arg(m_options.host.toString())
                       .arg(m_options.port)
                       .arg(m_server.errorString());
        return false;
    }
    return true;
}

void ModbusServer::close()
{
    m_server.close();
    m_localServer.close(); // removes the socket's file
}

bool ModbusServer::isLoopbackClient(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return v4 == 0x7f000001;
    return address == QHostAddress(QHostAddress::LocalHostIPv6);
}

QString ModbusServer::localPeerName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString program =
        comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QString();
    if (program == QLatin1String("tr8420p"))
        program = QStringLiteral("window");
    else if (program.isEmpty())
        program = QStringLiteral("process");
    return QStringLiteral("%1 pid %2").arg(program).arg(pid);
}

void ModbusServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (int(m_connections.size()) >= m_options.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QHostAddress peer = socket->peerAddress();
        addConnection(new ServeConnection(
            *this, socket, QStringLiteral("%1:%2").arg(peer.toString()).arg(socket->peerPort()),
            m_options.writesAny || isLoopbackClient(peer)));
    }
}

void ModbusServer::onNewLocalConnection()
{
    while (QLocalSocket* socket = m_localServer.nextPendingConnection()) {
        // Only the logger's own user: the socket's mode keeps others out, and
        // its peer's credentials say who came in all the same (root passes
        // the mode).
        ucred peer{};
        socklen_t length = sizeof peer;
        const bool own = ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                                      &peer, &length) == 0 &&
                         peer.uid == ::geteuid();
        if (!own || int(m_connections.size()) >= m_options.maxConnections) {
            if (!own)
                m_say(QStringLiteral("serve: %1: closed a connection of uid %2, not this user's")
                          .arg(m_options.localSocket)
                          .arg(peer.uid));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        addConnection(new ServeConnection(*this, socket, localPeerName(peer.pid), true));
    }
}

void ModbusServer::addConnection(ServeConnection* c)
{
    if (!c->ctx) {
        c->drop();
        return;
    }
    m_connections.push_back(c);
}

const ServedMeter* ModbusServer::find(int unitId) const
{
    for (const ServedMeter& m : m_meters)
        if (m.unitId == unitId)
            return &m;
    return nullptr;
}

void ModbusServer::fillMapping(const ServedMeter& m)
{
    modbus_mapping_t* map = m_mapping->map;
    const MeterState& s = m.meter->state();
    for (int i = 0; i < InputRegCount; ++i)
        map->tab_input_registers[i] = uint16_t(s.inputRegs[size_t(i)]);
    for (int i = 0; i < ParamRegCount; ++i)
        map->tab_registers[i] = uint16_t(s.paramRegs[size_t(i)]);
    if (const auto w = m_written.find(m.meter); w != m_written.end())
        for (const auto& [slot, value] : w->second.values)
            map->tab_registers[slot] = uint16_t(value);
    for (int i = 0; i < RelayCount; ++i)
        map->tab_input_bits[i] = s.relays[size_t(i)] != 0 ? 1 : 0;
}

void ModbusServer::reply(ServeConnection& c, const QByteArray& request)
{
    if (modbus_reply(c.ctx, reinterpret_cast<const uint8_t*>(request.constData()),
                     int(request.size()), m_mapping->map) < 0)
        c.drop();
}

void ModbusServer::exception(ServeConnection& c, const QByteArray& request, int code)
{
    if (modbus_reply_exception(c.ctx, reinterpret_cast<const uint8_t*>(request.constData()),
                               unsigned(code)) < 0)
        c.drop();
}

void ModbusServer::handle(ServeConnection& c, const QByteArray& request)
{
    const uint8_t function = uint8_t(request[FunctionAt]);
    const ServedMeter* m = find(uint8_t(request[UnitAt]));
    if (!m)
        return exception(c, request, MODBUS_EXCEPTION_GATEWAY_PATH);
    switch (function) {
    case ReadCoils:
    case ReadDiscreteInputs:
    case ReadHoldingRegisters:
    case ReadInputRegisters:
    case WriteSingleCoil:
    case WriteSingleRegister:
    case WriteMultipleCoils:
    case WriteMultipleRegisters: break;
    default: return exception(c, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    }
    if (isWrite(function) && !c.writesAllowed) {
        logWrite(c, *m, request,
                 QStringLiteral("refused: writes only from 127.0.0.1 or ::1 "
                                "unless [serve] writes=any"));
        return exception(c, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    }
    if (!isFresh(m->meter->state())) {
        if (isWrite(function))
            logWrite(c, *m, request, QStringLiteral("refused: the meter does not answer"));
        return exception(c, request, MODBUS_EXCEPTION_GATEWAY_TARGET);
    }
    if (function == WriteSingleCoil || function == WriteMultipleCoils) {
        // The meter has no coils: libmodbus answers from a map without any,
        // as the meter itself does (illegal data address).
        logWrite(c, *m, request, QStringLiteral("refused: the meter has no coils"));
        return reply(c, request);
    }
    if (!isWrite(function)) {
        fillMapping(*m);
        return reply(c, request);
    }

    // A write of holding registers: checked here, then out on the line.
    WriteJob job;
    job.connection = &c;
    job.request = request;
    job.meter = m;
    job.firstSlot = word(request, 8);
    if (function == WriteSingleRegister) {
        job.values.push_back(int16_t(word(request, 10)));
    } else {
        const int count = word(request, 10);
        if (count < 1 || count > MaxWriteRegisters || uint8_t(request[12]) != 2 * count) {
            logWrite(c, *m, request, QStringLiteral("refused: a bad count"));
            return exception(c, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        }
        for (int i = 0; i < count; ++i)
            job.values.push_back(int16_t(word(request, 13 + 2 * i)));
    }
    const int lastSlot = job.firstSlot + int(job.values.size()) - 1;
    if (lastSlot >= HoldingRegisterCount) {
        logWrite(c, *m, request, QStringLiteral("refused: no such register"));
        return exception(c, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    }
    for (int slot = job.firstSlot; slot <= lastSlot; ++slot)
        if (changesTheLink(slot)) {
            logWrite(c, *m, request,
                     QStringLiteral("refused: the address, baud rate and parity are set at "
                                    "the meter or in the window, not through the logger"));
            return exception(c, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        }
    Line* line = &m->meter->line();
    LineQueue& q = m_lines[line];
    if (int(q.jobs.size()) >= m_options.maxQueuedWrites) {
        logWrite(c, *m, request, QStringLiteral("refused: too many writes wait for the line"));
        return exception(c, request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
    }
    c.waiting = true;
    q.jobs.push_back(std::move(job));
    startNext(line);
}

void ModbusServer::startNext(Line* line)
{
    LineQueue& q = m_lines[line];
    if (q.out || q.jobs.empty())
        return;
    WriteJob& job = q.jobs.front();
    q.out = true;
    // The register's number counts from 1; the line writes it after the
    // exchange in progress, between the logger's own.
    job.id =
        job.meter->meter->writeRegister(job.firstSlot + int(job.next) + 1, job.values[job.next]);
}

void ModbusServer::onWriteFinished(const ServedMeter& m, quint64 id, CallResult first,
                                   CallResult repeat, LinkError error)
{
    Line* line = &m.meter->line();
    LineQueue& q = m_lines[line];
    if (!q.out || q.jobs.empty() || q.jobs.front().id != id || q.jobs.front().meter != &m)
        return; // a write of another front end
    WriteJob& job = q.jobs.front();
    const WriteOutcome outcome = writeOutcome(first, repeat, error);
    // The meter's own code, when the link library tells it.
    int code = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    if (const auto refused = m_refusedWith.find({line, id}); refused != m_refusedWith.end()) {
        if (refused->second <= 0xFF)
            code = refused->second;
        m_refusedWith.erase(refused);
    }
    if (outcome == WriteOutcome::Written) {
        m_written[m.meter].values[job.firstSlot + int(job.next)] = job.values[job.next];
        if (++job.next < job.values.size()) {
            job.id =
                m.meter->writeRegister(job.firstSlot + int(job.next) + 1, job.values[job.next]);
            return;
        }
        m_written[m.meter].awaitingReread = true;
        return finishJob(line, 0, QStringLiteral("accepted: the meter took it"));
    }
    if (!job.values.empty())
        m_written[m.meter].awaitingReread = true; // what went before it stays written
    if (outcome == WriteOutcome::RefusedByMeter)
        return finishJob(line, code,
                         QStringLiteral("refused by the meter (exception %1)").arg(code));
    finishJob(line, MODBUS_EXCEPTION_GATEWAY_TARGET, QStringLiteral("failed: no answer"));
}

void ModbusServer::finishJob(Line* line, int code, const QString& outcome)
{
    LineQueue& q = m_lines[line];
    WriteJob job = std::move(q.jobs.front());
    q.jobs.pop_front();
    q.out = false;
    if (ServeConnection* c = job.connection.data()) {
        logWrite(*c, *job.meter, job.request, outcome);
        if (code == 0)
            reply(*c, job.request); // the echo of the request, as libmodbus builds it
        else
            exception(*c, job.request, code);
        c->answered();
    } else {
        m_say(QStringLiteral("serve: write to %1 %2 (client gone before its answer)")
                  .arg(job.meter->name, outcome));
    }
    startNext(line);
}

void ModbusServer::logWrite(const ServeConnection& c, const ServedMeter& m,
                            const QByteArray& request, const QString& outcome)
{
    const uint8_t function = uint8_t(request[FunctionAt]);
    QString what;
    const int first = word(request, 8) + 1;
    if (function == WriteSingleRegister) {
        what = QStringLiteral("register %1 = %2").arg(first).arg(int16_t(word(request, 10)));
    } else if (function == WriteMultipleRegisters) {
        QStringList values;
        const int count = std::min(word(request, 10), (int(request.size()) - 13) / 2);
        for (int i = 0; i < count; ++i)
            values << QString::number(int16_t(word(request, 13 + 2 * i)));
        what = QStringLiteral("registers %1.. = %2").arg(first).arg(values.join(u','));
    } else {
        what = QStringLiteral("coil %1").arg(first);
    }
    m_say(QStringLiteral("serve: write from %1 to %2 (%3, unit %4) %5: %6")
              .arg(c.peerText, m.name, m.lineName)
              .arg(m.unitId)
              .arg(what, outcome));
}

} // namespace tr
