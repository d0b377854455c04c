// This file implements a meter's identity.
#include "core/MeterIdentity.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include "core/DataPaths.h"
#include "core/ProgramSettings.h"

namespace tr {

namespace {

// An id never begins with '.', so that it names no hidden folder.
QString notHidden(QString id)
{
    if (id.startsWith(u'.'))
        id[0] = u'_';
    return id;
}

QString hostLevel()
{
    // The host name may be empty, and an id built from it would then lack its first part.
    const QString host = QSysInfo::machineHostName();
    return MeterIdentity::cleaned(host.isEmpty() ? QStringLiteral("localhost") : host);
}

} // namespace

// Swaps characters one for one, so the length stays: "Halle 3/é" becomes "Halle_3__". Slashes go
// too, which keeps the result a single path component.
QString MeterIdentity::cleaned(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (!((c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'_'))
            c = u'_';
    return out;
}

MeterIdentity::MeterIdentity(const LineSpec& line, int32_t address, Files files)
    : m_address(address), m_files(files)
{
    // A TCP host outranks a device, and a device outranks the port number. Host "plant gw" with
    // port 502 gives "plant_gw-502", /dev/ttyUSB0 gives "dev-ttyUSB0" and port 3 gives "com3".
    if (!line.tcpHost.isEmpty())
        m_target = QStringLiteral("%1-%2").arg(cleaned(line.tcpHost)).arg(line.tcpPort);
    else if (!line.device.isEmpty())
        m_target = QStringLiteral("dev-") + cleaned(QFileInfo(line.device).fileName());
    else
        m_target = QStringLiteral("com%1").arg(line.port);
    m_target = notHidden(m_target);
    const QString lineId = line.name.isEmpty() ? m_target : notHidden(cleaned(line.name));
    m_id = QStringLiteral("%1-%2").arg(lineId).arg(address);
    // A lone meter uses the default database, and its folder follows from that path. One of
    // several gets a folder named by its id, so the id must be complete by now.
    if (files == Files::Alone) {
        m_sampleDbPath = defaultSampleDbPath();
        m_folder = QFileInfo(m_sampleDbPath).absolutePath();
    } else {
        m_folder = dataDir() + QStringLiteral("/meters/") + m_id;
        m_sampleDbPath = m_folder + QStringLiteral("/Rdatabj.db");
    }
}

std::optional<MeterIdentity> MeterIdentity::ofId(const QString& text, const QString& dataFolder)
{
    // An id names one folder under meters/, never a path of its own.
    static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    if (!idForm.match(text).hasMatch())
        return std::nullopt;
    // Target and address are not recovered from the id. The MQTT names do not need them, since for
    // OfSeveral they are built from m_id.
    MeterIdentity m;
    m.m_id = text;
    m.m_files = Files::OfSeveral;
    m.m_folder =
        (dataFolder.isEmpty() ? dataDir() : dataFolder) + QStringLiteral("/meters/") + text;
    m.m_sampleDbPath = m.m_folder + QStringLiteral("/Rdatabj.db");
    return m;
}

QString MeterIdentity::stationMqttId(const QString& configuredMeterId)
{
    return configuredMeterId.isEmpty() ? hostLevel() : cleaned(configuredMeterId);
}

QString MeterIdentity::mqttMeterId(const QString& configuredMeterId) const
{
    // A lone meter's configured id is used exactly as given. With several, it is cleaned and m_id
    // is appended, because all of them share that one setting.
    if (m_files == Files::Alone)
        return configuredMeterId.isEmpty()
                   ? QStringLiteral("%1-%2-%3").arg(hostLevel(), m_target).arg(m_address)
                   : configuredMeterId;
    return stationMqttId(configuredMeterId) + u'-' + m_id;
}

QString MeterIdentity::mqttClientId(const QString& configuredClientId,
                                    const QString& configuredMeterId) const
{
    if (configuredClientId.isEmpty())
        return QStringLiteral("tr8420p-") + mqttMeterId(configuredMeterId);
    // Several meters sharing the client id "logger" are kept apart by their ids, as in
    // "logger-com3-7".
    return m_files == Files::Alone ? configuredClientId : configuredClientId + u'-' + m_id;
}

} // namespace tr
