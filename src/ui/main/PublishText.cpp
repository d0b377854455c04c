// This file implements what the main window shows for the publisher's events.
#include "ui/main/PublishText.h"

#include <QCoreApplication>

#include "ui/main/DesktopApp.h"

namespace tr {

// Turns publisher events into the main window's status text. An event is first sorted into
// trouble, trouble over or no change, and the first two are then passed on to the program.
std::optional<QString> publishStatusCaption(MqttPublisher::Event event)
{
    using E = MqttPublisher::Event;
    switch (event) {
    case E::Connected:
    case E::CaughtUp:
    case E::Stopped: return QString();
    case E::ConnectionLost:
        return QCoreApplication::translate("tr::PublishText", "MQTT：与服务器的连接中断");
    case E::Unreachable:
        return QCoreApplication::translate("tr::PublishText", "MQTT：无法连接服务器");
    case E::Refused: return QCoreApplication::translate("tr::PublishText", "MQTT：服务器拒绝连接");
    case E::Problem: return QCoreApplication::translate("tr::PublishText", "MQTT：无法发布");
    case E::CatchingUp: break;
    }
    // CatchingUp ends here: it neither reports trouble nor clears a caption already shown.
    return std::nullopt;
}

void showPublishEvent(DesktopApp& program, MqttPublisher::Event event, const QString& text)
{
    const std::optional<QString> caption = publishStatusCaption(event);
    if (!caption)
        return;
    // An empty caption goes with empty details, so no old explanation outlives its trouble.
    program.showPublishStatus(*caption, caption->isEmpty() ? QString() : text);
}

} // namespace tr
