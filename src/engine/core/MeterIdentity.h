// This file declares a meter's identity: the one place that names a meter,
// its folder and sample database, and its MQTT topic level and client id,
// from the line it is on and its address. The logger, the window, the
// exporter and the publisher all take a meter's names from here.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace tr {

struct LineSpec;

class MeterIdentity {
public:
    // Where a meter keeps its files: a meter that runs alone keeps
    // <data dir>/Rdatabj.db, as the program always did; each of several
    // meters keeps <data dir>/meters/<id>/Rdatabj.db.
    enum class Files { Alone, OfSeveral };

    MeterIdentity() = default;
    // The meter at address on line.
    MeterIdentity(const LineSpec& line, int32_t address, Files files);
    // One of several meters, by its id (what tr8420p-export --meter takes),
    // in dataFolder (empty: the program's own data folder); nullopt when
    // text is no meter id (a path, an empty text, a leading '.').
    static std::optional<MeterIdentity> ofId(const QString& text,
                                             const QString& dataFolder = QString());

    // <line name>-<address> for a named line, com<N>-<address> for a port,
    // <host>-<port>-<address> for a gateway, dev-<device name>-<address> for
    // a device path. Holds letters, digits, '.', '_' and '-' only, and
    // never begins with '.'.
    const QString& id() const { return m_id; }
    // The meter's address on its line.
    int32_t address() const { return m_address; }
    Files files() const { return m_files; }
    // The folder of its files and its sample database.
    const QString& folder() const { return m_folder; }
    const QString& sampleDbPath() const { return m_sampleDbPath; }

    // The meter's level in the MQTT topics (<prefix>/<level>/record), given
    // the [mqtt] meter_id (empty: none). A meter alone: meter_id as given,
    // else <hostname>-<target>-<address> with the target its port (com<N>),
    // gateway (<host>-<port>) or device (dev-<name>), whatever the line is
    // called. One of several: <meter_id or hostname>-<id>.
    QString mqttMeterId(const QString& configuredMeterId = QString()) const;
    // The MQTT client id, given the [mqtt] client_id and meter_id (empty:
    // none): tr8420p-<topic level>; a client_id given is taken as it is
    // for a meter alone, and as <client_id>-<id> for one of several.
    QString mqttClientId(const QString& configuredClientId = QString(),
                         const QString& configuredMeterId = QString()) const;

    // The topic level of a station whose several meters share one MQTT
    // connection, given the [mqtt] meter_id (empty: none): meter_id cleaned,
    // else the host name; each of its meters' levels begins with it.
    static QString stationMqttId(const QString& configuredMeterId = QString());

    // The one cleaner of the names the program makes ids and topic levels
    // of (line names, host names, device names): letters and digits of
    // ASCII, '.', '_' and '-' stay, anything else becomes '_'.
    static QString cleaned(const QString& text);

    bool operator==(const MeterIdentity&) const = default;

private:
    QString m_id;
    QString m_target; // com<N>, <host>-<port> or dev-<name>: the line without its name
    int32_t m_address = 0;
    Files m_files = Files::Alone;
    QString m_folder;
    QString m_sampleDbPath;
};

} // namespace tr
