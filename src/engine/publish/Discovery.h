// This file declares the Home Assistant discovery configs of a meter: a
// sensor for the measured value with its unit and device class, sensors for
// the frequency and the retransmission value, binary sensors for the two
// relays, all read from the record topic and available while the status
// topic says "online".
#pragma once

#include <string>
#include <vector>

#include <QByteArray>

#include "publish/MqttSettings.h"

namespace tr {

struct DiscoveryMessage {
    QByteArray topic; // homeassistant/<component>/<node>/<field>/config
    QByteArray payload;
};

// unit: the measured value's (V, A); empty when not known yet, which leaves
// the sensor without unit and device class.
std::vector<DiscoveryMessage> homeAssistantConfigs(const MqttSettings& settings,
                                                   const std::string& unit);

} // namespace tr
