// This file declares what the main window shows for the publisher's events.
#pragma once

#include <optional>

#include <QString>

#include "publish/MqttPublisher.h"

namespace tr {

// The caption shown beneath the link's state for a publisher's event: a
// text for trouble, empty when the trouble is over, nullopt when the event
// leaves the field as it is.
std::optional<QString> publishStatusCaption(MqttPublisher::Event event);

class DesktopApp;

// Shows the event on the program's main window: the caption, with the
// publisher's line as its details.
void showPublishEvent(DesktopApp& program, MqttPublisher::Event event, const QString& text);

} // namespace tr
