// This file implements the logger's Modbus TCP servers over its station.
#include "serve/ServeFrontEnd.h"

#include <map>

#include "station/Station.h"

namespace tr {

bool startServers(Station& station, const ServeSettings& settings,
                  std::vector<std::unique_ptr<ModbusServer>>& servers,
                  const std::function<void(const QString&)>& say, QString* why)
{
    servers.clear();
    // The listen address of each server, by the lines' serve= text; "" is
    // the server of every other line.
    std::map<QString, std::vector<ServedMeter>> byServer;
    std::map<QString, WebListen> listenOf;
    if (settings.listen)
        listenOf[QString()] = *settings.listen;
    for (int i = 0; i < station.meterCount(); ++i) {
        const StationMeter& m = station.meter(i);
        const QString& own = station.line(m.lineIndex()).spec().serve;
        if (own.isEmpty() && !settings.listen)
            continue;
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

} // namespace tr
