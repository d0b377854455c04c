// This file declares the web front end of the logger: a dashboard for a
// browser, the meters and their records as an API, and Prometheus metrics,
// read-only, over Qt's HTTP server. It takes a plain list of what it serves
// and only reads the meters' state on the thread they live on; exports and
// trends run on threads of their own.
#pragma once

#include <memory>
#include <vector>

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "web/Figures.h"
#include "web/WebSettings.h"

class QTcpSocket;

namespace tr {

class Meter;
class LinkMonitor;
class MeterWatch;
class ExportPipe;
class GuardedTcpServer;

// One meter as the web front end serves it.
struct WebMeter {
    QString id;   // looked up as it is in a URL; never made into a path
    QString line; // its line as the logger names it
    int address = 0;
    const Meter* meter = nullptr; // outlives the server
};

// One line and the counters of its exchanges.
struct WebLine {
    QString name;
    const LinkMonitor* monitor = nullptr; // outlives the server
};

class WebServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // What bounds a client: one that goes beyond is answered with an error
    // and its connection closed, so that it costs the others nothing.
    static constexpr int MaxConnections = 64;         // open at once, all clients together
    static constexpr int MaxRequestBytes = 16 * 1024; // a request's head (and body)
    static constexpr int RequestTimeoutMs = 10000;    // from a request's first byte to its end
    static constexpr int IdleTimeoutMs = 30000;       // a kept-alive connection with nothing to do
    static constexpr int MaxRequestsPerConnection = 1000;

    WebServer(std::vector<WebMeter> meters, std::vector<WebLine> lines, QObject* parent = nullptr);
    ~WebServer() override;

    // Starts listening; false with the reason in *error.
    bool listen(const WebListen& where, QString* error);
    quint16 port() const;

    // The figures as a request gathers them.
    std::vector<MeterFigures> meterFigures() const;
    std::vector<LineFigures> lineFigures() const;
    // The text /metrics gives.
    std::string metricsText() const;
    // The JSON /api/meters gives: one object per meter.
    QByteArray metersJson() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void serveRecords(const QHttpServerRequest& request, QTcpSocket* socket, int meter, bool head);
    void serveTrend(const QHttpServerRequest& request, QTcpSocket* socket, int meter, bool head);
    void serveEvents(QTcpSocket* socket, bool head);
    void sendEvents();

    std::vector<WebMeter> m_meters;
    std::vector<WebLine> m_lines;
    std::vector<std::unique_ptr<MeterWatch>> m_watches;
    QHash<QString, int> m_meterIndex; // id -> index in m_meters
    GuardedTcpServer* m_tcp = nullptr;
    QList<QPointer<QTcpSocket>> m_eventClients;
    QTimer m_eventTimer;
    // Exports and trends on their threads; cancelled and waited for at the end.
    struct Job;
    std::vector<std::shared_ptr<Job>> m_jobs;
};

} // namespace tr
