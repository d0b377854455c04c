// This file implements the logger's Modbus TCP servers over its station,
// and its offer of the lines to the window.
#include "serve/ServeFrontEnd.h"

#include <map>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "station/AttachOffer.h"
#include "station/Station.h"

namespace tr {

// Puts a station's meters behind Modbus servers in two ways. startServers() groups the meters by
// their line's serve= text and starts one TCP server for each group, handing them to the caller's
// vector. AttachPoint makes one local-socket server per line, keeps them itself, and writes the
// offer file last, once every socket is listening. Both pass the servers raw pointers to the
// station's meters, so the station must outlive them. Both give up at the first failure and leave
// no server behind.
bool startServers(Station& station, const ServeSettings& settings,
                  std::vector<std::unique_ptr<ModbusServer>>& servers,
                  const std::function<void(const QString&)>& say, QString* why)
{
    servers.clear();
    // The listen address of each server, by the lines' serve= text; "" is
    // the server of every other line.
    std::map<QString, std::vector<ServedMeter>> byServer;
    // Every key that gets into byServer has its address here first, so the operator[] lookups
    // further down find a parsed entry and don't create a default one.
    std::map<QString, WebListen> listenOf;
    if (settings.listen)
        listenOf[QString()] = *settings.listen;
    for (int i = 0; i < station.meterCount(); ++i) {
        const StationMeter& m = station.meter(i);
        const QString& own = station.line(m.lineIndex()).spec().serve;
        // Without a default address, a line that has no serve= is not served over TCP, which is no
        // error.
        if (own.isEmpty() && !settings.listen)
            continue;
        // The text itself is the key, so it is parsed once however many meters share it. Two lines
        // with serve=1502 land in one server; a different spelling of the same address makes a
        // second group.
        if (!own.isEmpty() && !listenOf.count(own)) {
            const std::optional<WebListen> l = parseWebListen(own);
            if (!l) {
                if (why)
                    *why = QStringLiteral("line %1: serve=%2 is not [HOST:]PORT")
                               .arg(m.lineLabel(), own);
                return false;
            }
            listenOf[own] = *l;
        }
        byServer[own].push_back(
            {m.address(), m.identity().id(), m.lineLabel(), &station.meterToDrive(i)});
    }
    for (auto& [key, meters] : byServer) {
        // Must come before the std::move below, which empties the list. Unit ids need to be unique
        // within one server, not across servers.
        if (const QString clash = ModbusServer::unitClash(meters); !clash.isEmpty()) {
            if (why)
                *why = clash;
            servers.clear();
            return false;
        }
        ModbusServerOptions options;
        options.host = listenOf[key].host;
        options.port = listenOf[key].port;
        options.writesAny = settings.writesAny;
        auto server = std::make_unique<ModbusServer>(std::move(meters), options, say);
        if (!server->listen(why)) {
            servers.clear();
            return false;
        }
        servers.push_back(std::move(server));
    }
    return true;
}

bool AttachPoint::offer(Station& station, const std::function<void(const QString&)>& say,
                        QString* why)
{
    // Offering again replaces the earlier offer: its file and servers go before new sockets take
    // the same paths.
    withdraw();
    const QString dataFolder = QFileInfo(station.dataFolderLock().folder()).absoluteFilePath();
    if (!makeAttachFolder(dataFolder, why))
        return false;
    // Sockets left by a logger that was killed, of lines this one may not
    // have: nobody listens on them, and the folder is this logger's now.
    QDir folder(attachFolder(dataFolder));
    // QDir::System is needed because a socket is not a regular file and entryList() would leave it
    // out.
    for (const QString& name : folder.entryList({QStringLiteral("line-*.sock")},
                                                QDir::Files | QDir::System | QDir::Hidden))
        folder.remove(name);
    AttachOffer offer;
    offer.program = QStringLiteral("tr8420p-logger");
    offer.pid = QCoreApplication::applicationPid();
    offer.dataFolder = dataFolder;
    for (int i = 0; i < station.lineCount(); ++i) {
        OfferedLine line;
        line.label = station.line(i).label();
        line.socketPath = lineSocketPath(dataFolder, i);
        line.spec = station.line(i).spec();
        offer.lines.push_back(std::move(line));
    }
    // served, offer.lines and the station's lines share one index. A line without meters keeps its
    // empty place, so it still gets a socket and a server.
    std::vector<std::vector<ServedMeter>> served(offer.lines.size());
    for (int i = 0; i < station.meterCount(); ++i) {
        const StationMeter& m = station.meter(i);
        OfferedLine& line = offer.lines[size_t(m.lineIndex())];
        line.meters.push_back({m.address(), m.identity().id(),
                               QFileInfo(m.meter().sampleDbPath()).absoluteFilePath()});
        served[size_t(m.lineIndex())].push_back(
            {m.address(), m.identity().id(), m.lineLabel(), &station.meterToDrive(i)});
    }
    for (size_t i = 0; i < served.size(); ++i) {
        ModbusServerOptions options;
        options.localSocket = offer.lines[i].socketPath;
        auto server = std::make_unique<ModbusServer>(std::move(served[i]), options, say);
        if (!server->listen(why)) {
            m_servers.clear();
            return false;
        }
        m_servers.push_back(std::move(server));
    }
    // Set before writeOffer(), because withdraw() calls removeOffer() just when this is non-empty;
    // a write that fails is then cleaned up as well.
    m_dataFolder = dataFolder;
    m_offerFile = offerPath(dataFolder);
    if (!writeOffer(offer, why)) {
        withdraw();
        return false;
    }
    return true;
}

// May be called at any time and repeatedly: after the first call the folder is empty and there are
// no servers, so nothing happens. offer(), its failure path and the destructor rely on that.
void AttachPoint::withdraw()
{
    if (!m_dataFolder.isEmpty())
        removeOffer(m_dataFolder);
    for (const auto& server : m_servers)
        server->close();
    m_servers.clear();
    m_dataFolder.clear();
}

} // namespace tr
