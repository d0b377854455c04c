// This file declares the settings of the MQTT publisher: where the broker is,
// how to log in and how the topics are named, read from the [mqtt] section of
// the configuration file and overlaid by the command line.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "core/ConfigFile.h"

class QCommandLineParser;

namespace tr {

class MeterIdentity;

struct MqttSettings {
    // Where a first start (no acknowledged record kept yet) begins.
    enum class Backlog {
        New, // with the records stored from then on: the newest record is taken as sent
        All, // with every record in the ring, oldest first
    };

    // Which discovery configs go out with the status on every connection.
    enum class Discovery {
        None,
        HomeAssistant, // retained, under homeassistant/
    };

    bool enabled = false;      // publishing is off unless a host is set (or enabled=true)
    bool storedValues = false; // records that were not fresh give their stored numbers
    Discovery discovery = Discovery::None;
    QString host;
    int port = 0; // 0: 1883, or 8883 with TLS
    QString prefix = QStringLiteral("tr8420p");
    QString meterId;      // empty: the meter's own (MeterIdentity::mqttMeterId)
    QString clientId;     // empty: tr8420p-<meter id>
    QString username;     // empty: no login
    QString passwordFile; // its first line is the password
    QString caFile;       // set: TLS, the broker's certificate verified against this CA file
    int keepalive = 30;   // seconds, 5..65535
    Backlog backlog = Backlog::New;
    // Waits between connection attempts: doubled after each failure from the
    // first to the second, back to the first once connected.
    int reconnectMinSeconds = 1;
    int reconnectMaxSeconds = 30;
    // A meter published over its logger's one connection: the logger's
    // status topic, which the connection's will marks offline; the meter's
    // availability names both. Empty: the meter's connection is its own.
    QString loggerStatusTopic;

    bool tls() const { return !caFile.isEmpty(); }
    int effectivePort() const { return port ? port : (tls() ? 8883 : 1883); }
    // <prefix>/<meter id>/record and <prefix>/<meter id>/status.
    QString recordTopic() const;
    QString statusTopic() const;
    // host:port, as the messages name the broker.
    QString brokerText() const;
};

// The settings of one meter's publisher: its topic level and client id as
// its identity makes them from the meter_id and client_id given (see
// MeterIdentity), and the port filled in when it was left empty.
MqttSettings resolvedMqttSettings(MqttSettings settings, const MeterIdentity& meter);
// The settings of the one connection that a station's several meters share:
// its topic level MeterIdentity::stationMqttId, its client id the client_id
// given, else tr8420p-<level>.
MqttSettings resolvedStationMqttSettings(MqttSettings settings);

// Empty when the settings can be used; else one line saying what is wrong.
// Files are not opened here: the publisher reports those when it starts.
QString checkMqttSettings(const MqttSettings& settings);

// The [mqtt] section as documented and checked: its keys are enabled, host,
// port, prefix, meter_id, client_id, username, password_file, ca_file,
// keepalive, backlog, stored_values and discovery.
const ConfigSectionDoc& mqttSectionDoc();

// Reads the [mqtt] section of a config file into settings by the table of
// its keys. A missing section leaves them as they are. False, with one line
// naming the file, the line and the key in *error, for a key the table does
// not know or a value that is not valid.
bool loadMqttSettings(const ConfigFile& file, MqttSettings& settings, QString* error);
// The same for the file at path (a missing file is an empty one).
bool loadMqttSettings(const QString& path, MqttSettings& settings, QString* error);

// Registers --mqtt-host, --mqtt-port, --mqtt-prefix, --mqtt-meter-id,
// --mqtt-client-id, --mqtt-username, --mqtt-password-file, --mqtt-ca-file,
// --mqtt-keepalive and --mqtt-backlog on a parser.
void addMqttOptions(QCommandLineParser& parser);

// Overlays the options given on the command line (they win over the file);
// --mqtt-host turns publishing on. False, with one line in *error, for a bad
// value.
bool applyMqttOptions(const QCommandLineParser& parser, MqttSettings& settings, QString* error);

// The first line of a password file, without its line end; nullopt, with one
// line in *error, when the file cannot be read or the line is empty. The text
// names the file, never its content.
std::optional<QByteArray> readPasswordFile(const QString& path, QString* error);

} // namespace tr
