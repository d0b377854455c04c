// This file declares how the headless logger puts its station's lines behind
// Modbus TCP servers: one server for every line without a serve= of its own
// (--serve, [serve] listen=), and one for each serve= port a [line.NAME]
// names (lines naming the same one share it). And how it offers its lines to
// the window of the same user: a server on a local socket for each line, and
// the offer file that names them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "serve/ModbusServer.h"
#include "serve/ServeSettings.h"

namespace tr {

class Station;

// Builds and starts the servers; none when nothing asks for one. false, with
// why (a clash of addresses in one server naming both lines, a port that
// cannot be had), when one cannot start; none is left then.
bool startServers(Station& station, const ServeSettings& settings,
                  std::vector<std::unique_ptr<ModbusServer>>& servers,
                  const std::function<void(const QString&)>& say, QString* why);

// The station's lines offered to the window of the same user: each line's
// meters served on its local socket (line-<N>.sock in attachFolder()), then
// the offer file written. Withdrawn by withdraw() or when it goes: the offer
// removed first, so that no window comes to a logger that is going, then
// the sockets closed and their files removed.
class AttachPoint {
public:
    AttachPoint() = default;
    ~AttachPoint() { withdraw(); }
    AttachPoint(const AttachPoint&) = delete;
    AttachPoint& operator=(const AttachPoint&) = delete;

    // The station holds its data folder. false, with why, when a socket or
    // the offer cannot be made; nothing is offered then.
    bool offer(Station& station, const std::function<void(const QString&)>& say, QString* why);
    void withdraw();
    bool isOffered() const { return !m_servers.empty(); }
    const QString& offerFile() const { return m_offerFile; }

private:
    QString m_dataFolder;
    QString m_offerFile;
    std::vector<std::unique_ptr<ModbusServer>> m_servers;
};

} // namespace tr
