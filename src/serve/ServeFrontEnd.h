// This file declares how the headless logger puts its station's lines behind
// Modbus TCP servers: one server for every line without a serve= of its own
// (--serve, [serve] listen=), and one for each serve= port a [line.NAME]
// names (lines naming the same one share it).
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

} // namespace tr
