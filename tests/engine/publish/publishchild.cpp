// A publisher in a process of its own, for the tests that kill it:
//   publishchild DB PORT   publishes DB to the broker on 127.0.0.1:PORT as the
//                          test settings say, looks for new records every
//                          100 ms as the store's notification would make it,
//                          and prints each of its messages as a line
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include "engine/publish/MqttTestSupport.h"
#include "publish/MqttPublisher.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    QCoreApplication app(argc, argv);
    tr::MqttPublisher publisher(QString::fromLocal8Bit(argv[1]),
                                tr::test::testSettings(QByteArray(argv[2]).toInt()));
    QObject::connect(&publisher, &tr::MqttPublisher::message,
                     [](tr::MqttPublisher::Event, const QString& text) {
                         std::printf("%s\n", text.toUtf8().constData());
                         std::fflush(stdout);
                     });
    if (!publisher.start())
        return 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &publisher, &tr::MqttPublisher::recordsStored);
    poll.start(100);
    return app.exec();
}
