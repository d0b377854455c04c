// This file implements the Home Assistant discovery configs.
#include "publish/Discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/MeterIdentity.h"

namespace tr {

namespace {

// Home Assistant's node ids take letters, digits, _ and - only: the
// meter's cleaned id without its dots.
QString nodeId(const QString& meterId)
{
    return MeterIdentity::cleaned(meterId).replace(u'.', u'_');
}

} // namespace

// Each entity is first built as a pair of topic and JSON object, so that its own keys can be added
// or replaced before everything is serialised at the end. The order is measured value, frequency,
// retransmission, then the two relays.
std::vector<DiscoveryMessage> homeAssistantConfigs(const MqttSettings& settings,
                                                   const std::string& unit)
{
    const QString node = nodeId(settings.meterId);
    // Every config carries this same block: Home Assistant groups entities whose device
    // identifiers match, so the five appear under one device.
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
        // Home Assistant takes either a single availability_topic or a list under availability,
        // not both in one config, hence the two branches.
        if (settings.loggerStatusTopic.isEmpty()) {
            o.insert("availability_topic", settings.statusTopic());
        } else {
            // Available while both say so: a logger that died (its will) marks
            // its meters unavailable, whatever their last status said.
            o.insert("availability",
                     QJsonArray{QJsonObject{{"topic", settings.statusTopic()}},
                                QJsonObject{{"topic", settings.loggerStatusTopic}}});
            // Without this key Home Assistant goes by whichever topic spoke last, and one "online"
            // could hide the other's "offline".
            o.insert("availability_mode", QStringLiteral("all"));
        }
        // The three places are filled in one arg call, so a percent sign in a value is not taken
        // for a place. Node a_b and the relay1 field give
        // homeassistant/binary_sensor/a_b/relay1/config.
        return std::pair{QStringLiteral("homeassistant/%1/%2/%3/config")
                             .arg(QLatin1String(component), node, QLatin1String(field)),
                         o};
    };
    std::vector<std::pair<QString, QJsonObject>> configs;
    auto measured = config("sensor", "measured_value", "Measured value");
    measured.second.insert("state_class", QStringLiteral("measurement"));
    // With any other unit, the empty one included, both keys stay out: the voltage and current
    // device classes are only valid with a matching unit.
    if (unit == "V" || unit == "A") {
        measured.second.insert("unit_of_measurement", QString::fromStdString(unit));
        measured.second.insert("device_class",
                               unit == "V" ? QStringLiteral("voltage") : QStringLiteral("current"));
    }
    configs.push_back(measured);
    // The frequency entity keeps its topic and id, and reads the scaled
    // field: hertz, not the register's hundredths.
    auto frequency = config("sensor", "frequency", "Frequency");
    // The key is already there from config(), and insert replaces its value; topic and unique_id
    // still end in "frequency".
    frequency.second.insert("value_template", QStringLiteral("{{ value_json.frequency_hz }}"));
    frequency.second.insert("state_class", QStringLiteral("measurement"));
    frequency.second.insert("unit_of_measurement", QStringLiteral("Hz"));
    frequency.second.insert("device_class", QStringLiteral("frequency"));
    configs.push_back(frequency);
    auto retransmission = config("sensor", "retransmission", "Retransmission");
    retransmission.second.insert("state_class", QStringLiteral("measurement"));
    configs.push_back(retransmission);
    for (const auto& [field, name] :
         {std::pair{"relay1", "Alarm relay 1"}, std::pair{"relay2", "Alarm relay 2"}}) {
        auto c = config("binary_sensor", field, name);
        // Home Assistant compares the template's result with these two texts, so they must match
        // the relay words in the record exactly.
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
