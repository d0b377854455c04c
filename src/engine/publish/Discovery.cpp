// This file implements the Home Assistant discovery configs.
#include "publish/Discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tr {

namespace {

// Home Assistant's node ids take letters, digits, _ and - only.
QString nodeId(const QString& meterId)
{
    QString s = meterId;
    for (QChar& c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'_' && c != u'-')
            c = u'_';
    return s;
}

} // namespace

std::vector<DiscoveryMessage> homeAssistantConfigs(const MqttSettings& settings,
                                                   const std::string& unit)
{
    const QString node = nodeId(settings.meterId);
    const QJsonObject device{{"identifiers", QJsonArray{node}},
                             {"name", QStringLiteral("TR8420P ") + settings.meterId},
                             {"model", QStringLiteral("TR8420P")}};
    auto config = [&](const char* component, const char* field, const char* name) {
        QJsonObject o{
            {"name", QLatin1String(name)},
            {"unique_id", node + u'_' + QLatin1String(field)},
            {"state_topic", settings.recordTopic()},
            {"value_template", QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(field))},
            {"payload_available", QStringLiteral("online")},
            {"payload_not_available", QStringLiteral("offline")},
            {"device", device}};
        if (settings.loggerStatusTopic.isEmpty()) {
            o.insert("availability_topic", settings.statusTopic());
        } else {
            // Available while both say so: a logger that died (its will) marks
            // its meters unavailable, whatever their last status said.
            o.insert("availability",
                     QJsonArray{QJsonObject{{"topic", settings.statusTopic()}},
                                QJsonObject{{"topic", settings.loggerStatusTopic}}});
            o.insert("availability_mode", QStringLiteral("all"));
        }
        return std::pair{QStringLiteral("homeassistant/%1/%2/%3/config")
                             .arg(QLatin1String(component), node, QLatin1String(field)),
                         o};
    };
    std::vector<std::pair<QString, QJsonObject>> configs;
    auto measured = config("sensor", "measured_value", "Measured value");
    measured.second.insert("state_class", QStringLiteral("measurement"));
    if (unit == "V" || unit == "A") {
        measured.second.insert("unit_of_measurement", QString::fromStdString(unit));
        measured.second.insert("device_class",
                               unit == "V" ? QStringLiteral("voltage") : QStringLiteral("current"));
    }
    configs.push_back(measured);
    for (const auto& [field, name] :
         {std::pair{"frequency", "Frequency"}, std::pair{"retransmission", "Retransmission"}}) {
        auto c = config("sensor", field, name);
        c.second.insert("state_class", QStringLiteral("measurement"));
        configs.push_back(c);
    }
    for (const auto& [field, name] :
         {std::pair{"relay1", "Alarm relay 1"}, std::pair{"relay2", "Alarm relay 2"}}) {
        auto c = config("binary_sensor", field, name);
        c.second.insert("payload_on", QStringLiteral("closed"));
        c.second.insert("payload_off", QStringLiteral("open"));
        configs.push_back(c);
    }
    std::vector<DiscoveryMessage> out;
    for (const auto& [topic, o] : configs)
        out.push_back({topic.toUtf8(), QJsonDocument(o).toJson(QJsonDocument::Compact)});
    return out;
}

} // namespace tr
