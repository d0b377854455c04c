// This file implements the web front end: the connections and their bounds,
// the routes, the metrics, the meters as JSON, the live events, and the
// records and trends that run on threads of their own.
#include "web/WebServer.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include "export/ExportRequest.h"
#include "export/RecordExporter.h"
#include "export/RecordFields.h"
#include "link/LinkMonitor.h"
#include "meter/Meter.h"
#include "web/Dashboard.h"
#include "web/ExportPipe.h"
#include "web/MeterWatch.h"
#include "web/Metrics.h"

namespace tr {

namespace {

// Serves the dashboard, the metrics, the meters as JSON, a live event stream, and exports and
// trends of a meter's records. A connection first gets a ConnectionGuard, which bounds the size
// and time of its requests; handleRequest() then routes the request and writes the answer straight
// to the socket. Exports and trends read the sample database on a thread of their own, kept as a
// Job, and hand results back to the server's thread, where the sockets are used. While an answer
// streams, the guard is held busy; release() makes the connection ready for its next request.
constexpr qint64 PipeBytes = 256 * 1024;         // an export's text ahead of its client
constexpr qint64 SocketHighWater = 64 * 1024;    // a connection's unsent bytes before we wait
constexpr qint64 ChunkBytes = 32 * 1024;         // one chunk of a streamed body
constexpr qint64 EventBacklogBytes = 256 * 1024; // a live client this far behind is dropped
constexpr int EventPeriodMs = 1000;
constexpr int TrendPoints = 720;   // the most points a trend gives: min and max per bucket
constexpr int CloseGraceMs = 2000; // a closing connection's time to take its last bytes

const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// A length of 0 or more is announced as Content-Length; a negative one means the length is unknown
// and the body follows in chunks. The close flag adds just the header: closing the socket is left
// to the caller.
QByteArray responseHead(int status, const QByteArray& type, qint64 length, const Headers& extra,
                        bool close)
{
    QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    if (!type.isEmpty())
        h += "Content-Type: " + type + "\r\n";
    if (length >= 0)
        h += "Content-Length: " + QByteArray::number(length) + "\r\n";
    else
        h += "Transfer-Encoding: chunked\r\n";
    h += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto& [k, v] : extra)
        h += k + ": " + v + "\r\n";
    if (close)
        h += "Connection: close\r\n";
    h += "\r\n";
    return h;
}

// The size goes in hexadecimal, so 26 bytes are announced as 1a. Empty data would come out as
// "0\r\n\r\n", which is the mark that ends a body, so callers pass at least one byte.
QByteArray chunk(const QByteArray& data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// JSON has no NaN or infinity, so such a value becomes null.
QJsonValue number(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

} // namespace

// One connection's bounds: the size and time of its request, the requests
// it may make, its idle time. Lives as a child of its socket.
class ConnectionGuard : public QObject {
public:
    // Connecting to readyRead here, before the HTTP server gets the socket, makes onReadyRead()
    // run ahead of Qt's own reader, since slots run in the order they were connected. The idle
    // time starts at once, so a client that connects and sends nothing is closed too.
    ConnectionGuard(QTcpSocket* socket, std::shared_ptr<int> open)
        : QObject(socket), m_socket(socket), m_open(std::move(open))
    {
        ++*m_open;
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ConnectionGuard::onTimeout);
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_timer.start(WebServer::IdleTimeoutMs);
    }
    // Runs when the socket goes, as its child. A callback still set means that the client left in
    // the middle of an answer, and it tells the job behind that answer to stop.
    ~ConnectionGuard() override
    {
        --*m_open;
        if (m_onClose)
            m_onClose();
    }

    bool busy() const { return m_busy; }
    // A stream or the live events hold the connection until it ends.
    void hold(std::function<void()> onClose)
    {
        m_busy = true;
        m_timer.stop();
        m_onClose = std::move(onClose);
    }
    // Ends what hold() began. The callback is dropped first, so that a later close does not cancel
    // a finished job, and m_busy must be false before responded(), which would otherwise not start
    // the idle timer.
    void release()
    {
        m_busy = false;
        m_onClose = nullptr;
        responded();
    }
    // Called once the HTTP server has a whole request: the byte count and the search for the
    // head's end start over for the next one, and the request timer stops while the answer is
    // made.
    void requestArrived()
    {
        ++m_requests;
        m_requestBytes = 0;
        m_headDone = false;
        m_tail.clear();
        m_timer.stop();
    }
    // The answer is on its way: close after the last request allowed, else
    // wait for the next one.
    void responded()
    {
        if (m_requests >= WebServer::MaxRequestsPerConnection)
            closeSoon();
        else if (!m_busy)
            m_timer.start(WebServer::IdleTimeoutMs);
    }
    // Answers a request that the HTTP server has not handed over, which is why the text is written
    // here and not by handleRequest().
    void reject(int status)
    {
        const QByteArray body = QByteArray(reasonOf(status)) + '\n';
        m_socket->write(responseHead(status, "text/plain; charset=utf-8", body.size(), {}, true) +
                        body);
        closeSoon();
    }
    // disconnectFromHost() still sends the bytes waiting to be written, so an answer written just
    // before gets out. A client that does not take them is cut off after CloseGraceMs. The socket
    // is the timer's context, so nothing fires if it is deleted earlier.
    void closeSoon()
    {
        m_timer.stop();
        m_socket->disconnectFromHost();
        QTimer::singleShot(CloseGraceMs, m_socket, [s = m_socket] {
            s->abort();
            s->deleteLater();
        });
    }

private:
    // Counts the bytes of the request in progress before Qt's parser takes
    // them, and refuses a request that grows beyond its bound.
    void onReadyRead()
    {
        if (m_busy || m_closing)
            return;
        const qint64 n = m_socket->bytesAvailable();
        if (n <= 0)
            return;
        // The first bytes of a request replace the idle time with the request time. Later bytes do
        // not restart it, so the whole request has to arrive within RequestTimeoutMs of its start.
        if (m_requestBytes == 0)
            m_timer.start(WebServer::RequestTimeoutMs);
        // Peeking leaves the bytes for Qt's parser. The mark that ends a head is four bytes long,
        // so keeping the last three finds it even when split: "\r\n\r" at the end of one read and
        // "\n" at the start of the next.
        if (!m_headDone) {
            const QByteArray seen =
                m_tail + m_socket->peek(std::min<qint64>(n, WebServer::MaxRequestBytes + 1));
            m_headDone = seen.contains("\r\n\r\n");
            m_tail = seen.right(3);
        }
        m_requestBytes += n;
        // Past the bound, the status tells which part was too large: 431 while the head has not
        // ended, 413 once the body has begun.
        if (m_requestBytes > WebServer::MaxRequestBytes) {
            m_closing = true;
            reject(m_headDone ? 413 : 431);
        }
    }
    // One timer serves two limits, and the byte count tells which one ran out. With part of a
    // request received the client is told 408; an idle connection is closed without a word, as
    // there is no request to answer.
    void onTimeout()
    {
        if (m_busy)
            return;
        m_closing = true;
        if (m_requestBytes > 0)
            reject(408);
        else
            closeSoon();
    }

    QTcpSocket* m_socket;
    std::shared_ptr<int> m_open; // connections open, shared with the server
    QTimer m_timer;
    qint64 m_requestBytes = 0; // of the request in progress
    bool m_headDone = false;   // its head ended ("\r\n\r\n" seen)
    QByteArray m_tail;         // the last bytes seen, for an end split across reads
    int m_requests = 0;
    bool m_busy = false;
    bool m_closing = false;
    std::function<void()> m_onClose;
};

// A TCP server that puts a guard on each connection before Qt's HTTP server
// sees it, and turns away connections beyond the bound.
class GuardedTcpServer : public QTcpServer {
public:
    explicit GuardedTcpServer(QObject* parent) : QTcpServer(parent) {}
    // The guard is found among the socket's children, so no table has to follow connections as
    // they come and go. It is found by dynamic_cast because the class has no Q_OBJECT, which
    // qobject_cast needs.
    ConnectionGuard* guardOf(QTcpSocket* socket) const
    {
        for (QObject* c : socket->children())
            if (auto* g = dynamic_cast<ConnectionGuard*>(c))
                return g;
        return nullptr;
    }

protected:
    // Takes the place of QTcpServer's own handling so that the order is fixed: take over the
    // descriptor, check the bound, attach the guard, and only then pass the socket on. Once it is
    // passed on, the HTTP server may read from it.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // What one connection may hold in memory of what it sends us.
        socket->setReadBufferSize(4 * WebServer::MaxRequestBytes);
        // A connection over the bound gets its 503 here and is not added to the pending ones, so
        // the HTTP server does not see it. It has no guard either and does not add to the count.
        if (*m_open >= WebServer::MaxConnections) {
            const QByteArray body = "too many connections\n";
            socket->write(responseHead(503, "text/plain; charset=utf-8", body.size(), {}, true) +
                          body);
            socket->disconnectFromHost();
            QTimer::singleShot(CloseGraceMs, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            return;
        }
        // No pointer is kept: the socket owns the guard, whose constructor adds to the count and
        // whose destructor takes it back.
        new ConnectionGuard(socket, m_open);
        addPendingConnection(socket);
    }

private:
    // Shared because the guards outlive this member. When the server is destroyed its members go
    // first, and the sockets, as its children, are deleted afterwards by the QObject base; their
    // guards still count down then.
    std::shared_ptr<int> m_open = std::make_shared<int>(0);
};

// An export or a trend on its own thread.
struct WebServer::Job {
    // Must be joined before the Job is destroyed, since destroying a std::thread that is still
    // joinable ends the program. The job's last step on the server's thread does it, or else the
    // server's destructor.
    std::thread thread;
    std::shared_ptr<ExportPipe> pipe;         // an export's
    std::shared_ptr<std::atomic_bool> cancel; // a trend's
};

namespace {

// Collects the time and measured value of each record of a JSON Lines export.
class TrendSink : public QIODevice {
public:
    explicit TrendSink(std::shared_ptr<std::atomic_bool> cancel) : m_cancel(std::move(cancel))
    {
        // Unbuffered, so that what the exporter writes reaches writeData() without waiting in
        // QIODevice's buffer.
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    std::vector<std::pair<qint64, double>> points;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Runs on the trend's thread. Writes need not end at a line's end: whole lines are parsed and
    // a rest such as {"time":"20 waits in m_partial for the next write. A cancelled trend makes
    // the write fail, which is how the exporter learns of it.
    qint64 writeData(const char* data, qint64 len) override
    {
        if (*m_cancel)
            return -1;
        m_partial.append(data, len);
        qsizetype start = 0;
        for (qsizetype end; (end = m_partial.indexOf('\n', start)) >= 0; start = end + 1) {
            const QJsonObject o =
                QJsonDocument::fromJson(m_partial.mid(start, end - start)).object();
            const QDateTime t =
                QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODate);
            if (!t.isValid())
                continue;
            const QJsonValue v = o.value(QLatin1String("measured_value"));
            // A record without a number, as one taken without a fresh answer, is kept as NaN, so
            // that its stretch of time shows as a gap and is not left out.
            points.emplace_back(t.toMSecsSinceEpoch(), v.isDouble() ? v.toDouble() : std::nan(""));
        }
        // Removed once after the loop and not line by line, which would move the remaining bytes
        // for each line.
        m_partial.remove(0, start);
        return len;
    }

private:
    std::shared_ptr<std::atomic_bool> m_cancel;
    QByteArray m_partial;
};

// At most TrendPoints points: the smallest and largest value of each stretch
// of time, null where a stretch holds no fresh record.
QByteArray trendJson(const std::vector<std::pair<qint64, double>>& points, const QString& unit)
{
    QJsonArray out;
    if (!points.empty()) {
        const qint64 first = points.front().first, last = points.back().first;
        // With 720 records or fewer each one is a stretch of its own, and its smallest and largest
        // value are the same.
        const bool all = points.size() <= size_t(TrendPoints);
        // The added 1 keeps the newest record in the last stretch. Records spanning 3599999 ms
        // give a width of 5000 ms, and the newest falls in stretch 719; without it the division
        // would give 720, one stretch too many.
        const double width = all ? 1 : double(last - first + 1) / TrendPoints;
        size_t i = 0;
        while (i < points.size()) {
            // The stretch is named by the first record not used yet, and the inner loop takes the
            // records that follow while they share it. A stretch without records therefore gives
            // no entry at all.
            const qint64 bucket = all ? qint64(i) : qint64(double(points[i].first - first) / width);
            const qint64 t = points[i].first;
            // Starting from the infinities lets the first real value replace both. If a stretch
            // has nothing but NaN they stay, and number() turns them into null.
            double lo = INFINITY, hi = -INFINITY;
            for (; i < points.size(); ++i) {
                const qint64 b = all ? qint64(i) : qint64(double(points[i].first - first) / width);
                if (b != bucket)
                    break;
                if (!std::isnan(points[i].second)) {
                    lo = std::min(lo, points[i].second);
                    hi = std::max(hi, points[i].second);
                }
            }
            out.append(QJsonArray{double(t), number(lo), number(hi)});
        }
    }
    QJsonObject o{{QStringLiteral("unit"), unit}, {QStringLiteral("points"), out}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

WebServer::WebServer(std::vector<WebMeter> meters, std::vector<WebLine> lines, QObject* parent)
    : QAbstractHttpServer(parent), m_meters(std::move(meters)), m_lines(std::move(lines))
{
    // m_watches runs parallel to m_meters, so one index serves both, and m_meterIndex leads from
    // an id in a request to that index. The watches begin here, so records taken earlier are not
    // in their counts.
    for (size_t i = 0; i < m_meters.size(); ++i) {
        m_meterIndex.insert(m_meters[i].id, int(i));
        m_watches.push_back(std::make_unique<MeterWatch>(*m_meters[i].meter));
    }
    m_eventTimer.setInterval(EventPeriodMs);
    connect(&m_eventTimer, &QTimer::timeout, this, &WebServer::sendEvents);
}

// Cancels every job before joining the first, so that the threads wind down side by side and not
// one after another. The jobs use this object when they finish, so they have to be over before its
// members go.
WebServer::~WebServer()
{
    for (const auto& job : m_jobs) {
        if (job->pipe)
            job->pipe->cancel();
        if (job->cancel)
            *job->cancel = true;
    }
    for (const auto& job : m_jobs)
        if (job->thread.joinable())
            job->thread.join();
}

bool WebServer::listen(const WebListen& where, QString* error)
{
    m_tcp = new GuardedTcpServer(this);
    if (!m_tcp->listen(where.host, where.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1 port %2: %3")
                         .arg(where.host.toString())
                         .arg(where.port)
                         .arg(m_tcp->errorString());
        delete m_tcp;
        m_tcp = nullptr;
        return false;
    }
    // Bound after listening has succeeded, as QAbstractHttpServer expects a server that already
    // listens. After a failure m_tcp is null again, and port() gives 0.
    bind(m_tcp);
    return true;
}

quint16 WebServer::port() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

// Takes a snapshot on the server's thread. The id, line and address come from the server's own
// list and the rest from the watch at the same index.
std::vector<MeterFigures> WebServer::meterFigures() const
{
    std::vector<MeterFigures> out(m_meters.size());
    for (size_t i = 0; i < m_meters.size(); ++i) {
        MeterFigures& f = out[i];
        f.id = m_meters[i].id.toStdString();
        f.line = m_meters[i].line.toStdString();
        f.address = m_meters[i].address;
        m_watches[i]->fill(f);
    }
    return out;
}

std::vector<LineFigures> WebServer::lineFigures() const
{
    std::vector<LineFigures> out;
    for (const WebLine& l : m_lines) {
        const LinkCounters& c = l.monitor->counters();
        // Filled by position, so the order must follow the fields of LineFigures: badFrames lands
        // in crcErrors and exceptions in badAnswers.
        out.push_back(
            {l.name.toStdString(), c.requests, c.answers, c.timeouts, c.badFrames, c.exceptions});
    }
    return out;
}

std::string WebServer::metricsText() const
{
    std::string out;
    writeMetrics(out, meterFigures(), lineFigures(), readProcessFigures());
    return out;
}

// Gives the same text to /api/meters and to the live events. Each meter has its present state at
// the top level and, under record, the newest record taken; the two can differ, as the state is
// read now and the record was taken earlier.
QByteArray WebServer::metersJson() const
{
    const std::vector<MeterFigures> figures = meterFigures();
    QJsonArray out;
    for (size_t i = 0; i < figures.size(); ++i) {
        const MeterFigures& f = figures[i];
        const Meter& meter = *m_meters[i].meter;
        QJsonObject o{{QStringLiteral("id"), m_meters[i].id},
                      {QStringLiteral("line"), m_meters[i].line},
                      {QStringLiteral("address"), f.address},
                      {QStringLiteral("unit"), QString::fromStdString(f.unit)},
                      {QStringLiteral("decimals"), f.decimals},
                      {QStringLiteral("link"), QLatin1String(linkStateKey(LinkState(f.linkState)))},
                      {QStringLiteral("storing"), f.storing},
                      {QStringLiteral("store_problem"), meter.storeStatus().text()},
                      {QStringLiteral("records_waiting"), f.recordsWaiting},
                      {QStringLiteral("records_stored"), double(f.recordsStored)}};
        // Without readings in this run these keys are left out altogether, so that the zeros the
        // figures start with are not shown as measured.
        if (f.haveReadings) {
            o.insert(QStringLiteral("value"), f.value);
            o.insert(QStringLiteral("retransmission"), f.retransmission);
            o.insert(QStringLiteral("frequency"), f.frequency);
            o.insert(QStringLiteral("relay1"), f.relays[0] ? "closed" : "open");
            o.insert(QStringLiteral("relay2"), f.relays[1] ? "closed" : "open");
        }
        const MeterWatch& w = *m_watches[i];
        QJsonValue record, age;
        if (const std::optional<PendingRecord>& r = w.newestRecord()) {
            QJsonObject rec;
            std::string when;
            // A stored date and time that cannot be read leave the text empty; the rest of the
            // record is still given.
            if (const std::optional<RecordTime> t = RecordTime::fromStored(r->date, r->time))
                appendTimeWithOffset(when, *t);
            rec.insert(QStringLiteral("time"), QString::fromStdString(when));
            const bool fresh = r->link.isEmpty();
            // A record with a link text was not taken from a fresh answer: it keeps that text, and
            // its values and relays become null.
            rec.insert(QStringLiteral("link"), fresh ? QStringLiteral("ok") : r->link);
            const char* names[] = {"measured", "retransmission", "frequency"};
            for (int k = 0; k < 3; ++k)
                rec.insert(QLatin1String(names[k]),
                           fresh ? number(r->values[size_t(k)]) : QJsonValue());
            // Uses the decimals stored with the record, not the meter's present ones, so a later
            // change of the setting does not shift an old value. With 1 decimal a register of 235
            // gives 23.5.
            double scale = 1;
            for (int d = 0; d < r->decimals && d < MaxDecimals; ++d)
                scale *= 10;
            const char* unit = unitOf(r->inputType);
            rec.insert(QStringLiteral("measured_value"),
                       fresh && *unit ? number(r->values[0] / scale) : QJsonValue());
            rec.insert(QStringLiteral("unit"), *unit ? QJsonValue(unit) : QJsonValue());
            for (int k = 0; k < RelayCount; ++k)
                rec.insert(QStringLiteral("relay%1").arg(k + 1),
                           fresh ? QJsonValue(r->relays[size_t(k)] ? "closed" : "open")
                                 : QJsonValue());
            // As the export gives it: the frequency in hertz beside its
            // register's hundredths.
            rec.insert(QStringLiteral("frequency_hz"),
                       fresh ? number(double(r->values[2]) / FrequencyPerHertz) : QJsonValue());
            record = rec;
            age = double(steadyMs() - w.newestAt()) / 1000.0;
        }
        o.insert(QStringLiteral("record"), record);
        o.insert(QStringLiteral("record_age_s"), age);
        out.append(o);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// Answers on the socket itself and returns true on each path, which tells Qt that the request is
// taken. Short answers go out here through send(); records, trends and events have functions of
// their own that may hold the connection for longer.
bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    ConnectionGuard* guard = m_tcp ? m_tcp->guardOf(socket) : nullptr;
    if (!guard || guard->busy()) {
        // A second request while an answer streams: the connection is not
        // one that takes them.
        socket->abort();
        return true;
    }
    // Comes after the busy check, so a request that breaks into a running answer does not reset
    // the guard.
    guard->requestArrived();
    const bool close = request.value("connection").toLower().contains("close");
    // For answers whose whole body is at hand. HEAD gets the same head as GET, with the length of
    // the body that GET would bring, but no body.
    const auto send = [&](int status, const QByteArray& type, const QByteArray& body,
                          const Headers& extra = {}) {
        const bool head = request.method() == QHttpServerRequest::Method::Head;
        socket->write(responseHead(status, type, body.size(), extra, close) +
                      (head ? QByteArray() : body));
        if (close)
            guard->closeSoon();
        else
            guard->responded();
    };
    const auto sendText = [&](int status, const QString& text) {
        send(status, "text/plain; charset=utf-8", text.toUtf8() + '\n');
    };

    const QHttpServerRequest::Method method = request.method();
    const bool head = method == QHttpServerRequest::Method::Head;
    if (method != QHttpServerRequest::Method::Get && !head) {
        send(405, "text/plain; charset=utf-8", "only GET and HEAD are served\n",
             {{"Allow", "GET, HEAD"}});
        return true;
    }
    const QString path = request.url().path();
    if (path == QLatin1String("/")) {
        // The page's language follows the Accept-Language header, so Vary tells caches not to give
        // one reader's page to another.
        send(200, "text/html; charset=utf-8",
             dashboardPage(dashboardInChinese(request.value("accept-language"))),
             {{"Vary", "Accept-Language"},
              {"Content-Security-Policy",
               "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"}});
        return true;
    }
    QByteArray body, type;
    if (dashboardFile(path, body, type)) {
        send(200, type, body);
        return true;
    }
    if (path == QLatin1String("/metrics")) {
        const std::string text = metricsText();
        send(200, MetricsContentType, QByteArray(text.data(), qsizetype(text.size())));
        return true;
    }
    if (path == QLatin1String("/api/meters")) {
        send(200, "application/json", metersJson());
        return true;
    }
    if (path == QLatin1String("/api/events")) {
        serveEvents(socket, head);
        return true;
    }
    // /api/meters/<id>/records and /api/meters/<id>/trend: the id is looked
    // up among the meters served, and is never part of a path.
    // Split before decoding, so that an encoded '/' stays inside its part.
    QStringList parts = request.url().path(QUrl::FullyEncoded).split(u'/');
    for (QString& part : parts)
        part = QUrl::fromPercentEncoding(part.toUtf8());
    // /api/meters/m1/records splits into five parts, the first one empty because of the leading
    // slash. An id sent as a%2Fb is still one part and is looked up as a/b.
    if (parts.size() == 5 && parts[0].isEmpty() && parts[1] == QLatin1String("api") &&
        parts[2] == QLatin1String("meters")) {
        const auto found = m_meterIndex.constFind(parts[3]);
        if (found == m_meterIndex.constEnd()) {
            sendText(404, QStringLiteral("no meter '%1'").arg(parts[3]));
            return true;
        }
        if (parts[4] == QLatin1String("records")) {
            serveRecords(request, socket, *found, head);
            return true;
        }
        if (parts[4] == QLatin1String("trend")) {
            serveTrend(request, socket, *found, head);
            return true;
        }
    }
    sendText(404, QStringLiteral("nothing at %1").arg(path));
    return true;
}

// The base class demands this handler for requests that handleRequest() declines.
void WebServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    socket->abort();
}

// Streams an export through a bounded pipe. The worker thread writes text into it, and pump, on
// the server's thread, moves it to the socket as fast as the client reads, so a long export is not
// held in memory whole.
void WebServer::serveRecords(const QHttpServerRequest& request, QTcpSocket* socket, int meter,
                             bool head)
{
    ConnectionGuard* guard = m_tcp->guardOf(socket);
    const auto refuse = [&](int status, const QString& why) {
        const QByteArray body = why.toUtf8() + '\n';
        socket->write(responseHead(status, "text/plain; charset=utf-8", body.size(), {}, false) +
                      (head ? QByteArray() : body));
        guard->responded();
    };
    // The export's options by its own names, with its own messages.
    ExportOptions options;
    // A switch given as 0 or false is passed over as if it were absent; with no value, 1 or true
    // it is set. The first option refused ends the request with 400, before a thread or a pipe
    // exists.
    for (const auto& [name, value] : request.query().queryItems(QUrl::FullyDecoded)) {
        if (isExportSwitch(name)) {
            if (value == QLatin1String("0") || value == QLatin1String("false"))
                continue;
            if (!value.isEmpty() && value != QLatin1String("1") && value != QLatin1String("true")) {
                refuse(400, QStringLiteral("%1: '%2' is neither 1 nor 0").arg(name, value));
                return;
            }
        }
        if (const std::optional<QString> why = setExportOption(options, name, value)) {
            refuse(400, *why);
            return;
        }
    }
    const QString id = m_meters[size_t(meter)].id;
    const QByteArray type =
        options.format == ExportFormat::Csv ? "text/csv; charset=utf-8" : "application/x-ndjson";
    const QByteArray fileName =
        id.toLatin1() + (options.format == ExportFormat::Csv ? ".csv" : ".jsonl");

    auto job = std::make_shared<Job>();
    job->pipe = std::make_shared<ExportPipe>(PipeBytes);
    std::shared_ptr<ExportPipe> pipe = job->pipe;
    // What the connection's side of the stream knows; its signals go when
    // the answer ends, so that the next answer on the connection is its own.
    struct Stream {
        QPointer<QTcpSocket> client;
        bool started = false; // the head is sent
        bool ended = false;   // the last chunk is sent, or the answer given up
        QMetaObject::Connection onReadable, onWritten;
    };
    auto stream = std::make_shared<Stream>();
    stream->client = socket;
    // Besides disconnecting it sets the flag, because a queued readable signal may already be
    // under way and would still call pump.
    const auto end = [stream] {
        stream->ended = true;
        QObject::disconnect(stream->onReadable);
        QObject::disconnect(stream->onWritten);
    };
    const auto pump = [pipe, stream, end, guard, type, fileName, head] {
        QTcpSocket* client = stream->client;
        if (!client || stream->ended)
            return;
        // The head waits until there is text or the export has ended. Until then a failure can
        // still be answered with its own status, 400 or 503; after the 200 is sent that is no
        // longer possible. An export that succeeds without any text gets a 200 and an empty body.
        if (!stream->started) {
            const bool ended = pipe->drained();
            if (pipe->written() == 0 && !ended)
                return;
            const ExportResult r = pipe->result();
            if (pipe->written() == 0 && ended && !r.ok()) {
                const int status = r.status == ExportResult::Status::BadRequest ? 400 : 503;
                const QByteArray body = r.message.toUtf8() + '\n';
                client->write(
                    responseHead(status, "text/plain; charset=utf-8", body.size(), {}, false) +
                    (head ? QByteArray() : body));
                end();
                guard->release();
                return;
            }
            stream->started = true;
            client->write(responseHead(
                200, type, -1, {{"Content-Disposition", "inline; filename=\"" + fileName + '"'}},
                false));
        }
        // Stops while 64 KiB or more are unsent; bytesWritten calls pump again when the client has
        // taken some. One more chunk of 32 KiB may go in just below the mark, so about 96 KiB can
        // wait. For HEAD the data is taken and dropped, so that the pipe still empties and the
        // export can end.
        while (client->bytesToWrite() < SocketHighWater) {
            const QByteArray data = pipe->take(ChunkBytes);
            if (data.isEmpty())
                break;
            if (!head)
                client->write(chunk(data));
        }
        if (pipe->drained()) {
            end();
            if (!pipe->result().ok()) {
                // Broken off: the missing last chunk tells the client.
                client->abort();
                return;
            }
            if (!head)
                client->write("0\r\n\r\n");
            // Comes last, after the closing chunk is written, since it opens the connection to its
            // next request.
            guard->release();
        }
    };
    // If the client leaves early, the guard's destructor cancels the pipe, so the export does not
    // go on for nobody.
    guard->hold([pipe] { pipe->cancel(); });
    // Queued because the pipe is written from the worker's thread while sockets may be used only
    // on their own. Both connections are made before the thread starts, so no signal is missed,
    // and both hold pump and with it the pipe.
    stream->onReadable =
        connect(pipe.get(), &ExportPipe::readable, socket, pump, Qt::QueuedConnection);
    stream->onWritten = connect(socket, &QTcpSocket::bytesWritten, pipe.get(), pump);
    // Read here, on the server's thread; the worker gets a copy of the path and does not touch the
    // Meter.
    const QString db = m_meters[size_t(meter)].meter->sampleDbPath();
    // The thread knows its job by a weak pointer. With a strong one it could become the last owner
    // of the Job and destroy its own std::thread while still running.
    job->thread = std::thread([this, pipe, db, options, job = std::weak_ptr<Job>(job)] {
        RecordExporter exporter(db);
        exporter.addColumn(std::make_shared<LinkColumn>());
        pipe->finish(exporter.write(*pipe, options));
        // The thread's last act is to ask the server's thread to join and forget it, since it
        // cannot join itself. The join is short, as nothing else is left to run.
        QMetaObject::invokeMethod(
            this,
            [this, job] {
                for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
                    if (*it == job.lock()) {
                        (*it)->thread.join();
                        m_jobs.erase(it);
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
    });
    // Adding the job after its thread has started is early enough: the removal is queued to this
    // same thread and cannot run before this function returns.
    m_jobs.push_back(job);
}

// Unlike an export, a trend is gathered whole on its thread, cut down to a few hundred points and
// sent in one piece, so its length is known and no pipe is needed.
void WebServer::serveTrend(const QHttpServerRequest& request, QTcpSocket* socket, int meter,
                           bool head)
{
    ConnectionGuard* guard = m_tcp->guardOf(socket);
    const QString span = request.query().queryItemValue(QStringLiteral("span"));
    ExportOptions options;
    options.format = ExportFormat::JsonLines;
    const QDateTime now = QDateTime::currentDateTime();
    // An hour is also what a request without a span gets: at 10:15 it covers the records from
    // 09:15 on. With ring no start is set, so the export has no lower limit of time.
    if (span.isEmpty() || span == QLatin1String("hour")) {
        const QDateTime from = now.addSecs(-3600);
        options.from = RecordTime(from.date(), from.time());
    } else if (span == QLatin1String("day")) {
        const QDateTime from = now.addSecs(-86400);
        options.from = RecordTime(from.date(), from.time());
    } else if (span != QLatin1String("ring")) {
        const QByteArray body = "span: '" + span.toUtf8() + "' is none of hour, day, ring\n";
        socket->write(responseHead(400, "text/plain; charset=utf-8", body.size(), {}, false) +
                      (head ? QByteArray() : body));
        guard->responded();
        return;
    }
    auto job = std::make_shared<Job>();
    job->cancel = std::make_shared<std::atomic_bool>(false);
    guard->hold([cancel = job->cancel] { *cancel = true; });
    // Carried through the thread but looked at only back on the server's thread, where sockets are
    // deleted; it is null once the client is gone.
    QPointer<QTcpSocket> client(socket);
    std::vector<MeterFigures> figures = meterFigures();
    const QString unit = QString::fromStdString(figures[size_t(meter)].unit);
    const QString db = m_meters[size_t(meter)].meter->sampleDbPath();
    job->thread = std::thread([this, db, options, unit, client, guard, head, cancel = job->cancel,
                               job = std::weak_ptr<Job>(job)] {
        TrendSink sink(cancel);
        RecordExporter exporter(db);
        const ExportResult r = exporter.write(sink, options);
        const QByteArray body = r.ok() ? trendJson(sink.points, unit) : r.message.toUtf8() + '\n';
        const int status = r.ok() ? 200 : r.status == ExportResult::Status::BadRequest ? 400 : 503;
        QMetaObject::invokeMethod(
            this,
            [this, job, client, guard, body, status, head] {
                // The guard is a child of the socket, so a client that is still there means that
                // the guard is too. Without a client the answer is dropped, but the thread below
                // must still be joined.
                if (client) {
                    client->write(responseHead(status,
                                               status == 200 ? "application/json"
                                                             : "text/plain; charset=utf-8",
                                               body.size(), {}, false) +
                                  (head ? QByteArray() : body));
                    guard->release();
                }
                for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
                    if (*it == job.lock()) {
                        (*it)->thread.join();
                        m_jobs.erase(it);
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
    });
    m_jobs.push_back(job);
}

// Opens a stream that has no end of its own: the head announces chunks and the last chunk is not
// sent. HEAD gets just the head and leaves the connection free for the next request.
void WebServer::serveEvents(QTcpSocket* socket, bool head)
{
    ConnectionGuard* guard = m_tcp->guardOf(socket);
    socket->write(responseHead(200, "text/event-stream; charset=utf-8", -1, {}, false));
    if (head) {
        guard->responded();
        return;
    }
    // No callback, as no job stands behind the events; when the socket is deleted, its entry in
    // m_eventClients turns null by itself.
    guard->hold({});
    // The first event goes out at once, so a new client does not wait for the timer. The retry
    // field asks it to come back 2000 ms after a break.
    socket->write(chunk("retry: 2000\ndata: " + metersJson() + "\n\n"));
    m_eventClients.append(QPointer<QTcpSocket>(socket));
    if (!m_eventTimer.isActive())
        m_eventTimer.start();
}

void WebServer::sendEvents()
{
    // Entries of deleted sockets are null and are swept out here. When none is left the timer
    // stops, and serveEvents() starts it again for the next client.
    m_eventClients.removeAll(QPointer<QTcpSocket>());
    if (m_eventClients.isEmpty()) {
        m_eventTimer.stop();
        return;
    }
    // Built once and sent to each client. Compact JSON holds no line breaks, so it fits the single
    // data line that an event has here.
    const QByteArray event = chunk("data: " + metersJson() + "\n\n");
    for (const QPointer<QTcpSocket>& client : std::as_const(m_eventClients)) {
        // Aborting within the loop leaves the list alone: the socket is deleted later from the
        // event loop, and its entry is swept out at a following tick.
        if (client->bytesToWrite() > EventBacklogBytes)
            client->abort(); // it reads too slowly to be live; it may come again
        else
            client->write(event);
    }
}

} // namespace tr
