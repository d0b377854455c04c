// This file implements the headless logger.
#include "app/Headless.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSocketNotifier>

#include "app/CommandLine.h"
#include "core/DataPaths.h"
#include "core/ProgramSettings.h"
#include "export/LinkColumn.h"
#include "link/LinkMonitor.h"
#include "meter/Engine.h"
#include "publish/MqttPublisher.h"
#include "store/DataFolderLock.h"
#include "store/StoreStatus.h"

namespace tr {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// One line on standard error: the local time, then the message.
void say(const QString& message)
{
    const QByteArray line =
        QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

const char* stateKey(LinkState s)
{
    switch (s) {
    case LinkState::Closed: return "closed";
    case LinkState::Waiting: return "waiting";
    case LinkState::Answering: return "answering";
    case LinkState::NotAnswering: return "not_answering";
    case LinkState::BadAnswers: return "bad_answers";
    case LinkState::DeviceGone: return "device_gone";
    }
    return "unknown";
}

} // namespace

int runHeadless(int argc, char** argv, const CommandLine& commandLine)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tr8420p"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));
    installTranslation(app, commandLine.language()); // the link's and the store's texts

    // The command line wins over the config file's [link] section.
    const QString configPath = configFilePath();
    QString why;
    const std::optional<LinkSettings> link =
        commandLine.headlessLink(ProgramSettings(configPath).load(), configPath, &why);
    if (!link)
        return CommandLine::usageError(why);
    const LinkSettings s = *link;
    const QStringList bauds = {QStringLiteral("4800"), QStringLiteral("9600"),
                               QStringLiteral("19200")};
    const QStringList parities = {QStringLiteral("none"), QStringLiteral("odd"),
                                  QStringLiteral("even")};

    // Publishing: the [mqtt] section, then the command line.
    MqttSettings mqtt;
    QString mqttError;
    if (!loadMqttSettings(configPath, mqtt, &mqttError) ||
        !applyMqttOptions(commandLine.parser(), mqtt, &mqttError))
        return CommandLine::usageError(mqttError);

    // One program per data folder, shared with the windowed program.
    const QString folder = QFileInfo(defaultSampleDbPath()).absolutePath();
    DataFolderLock lock(folder);
    if (lock.acquire() != DataFolderLock::Result::Held) {
        say(QStringLiteral("tr8420p: another copy of the program uses %1; not starting")
                .arg(folder));
        return 1;
    }

    // SIGTERM and SIGINT end the run at the next turn of the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);

    SystemClock clock;
    Engine engine(clock, {});
    QObject::connect(&engine.line().linkMonitor(), &LinkMonitor::stateChanged, [&](LinkState st) {
        const LinkCounters& c = engine.line().linkMonitor().counters();
        QString line =
            QStringLiteral("link %1 (%2)").arg(QLatin1String(stateKey(st)), linkStateText(st));
        if (c.lastError != LinkError::None && st != LinkState::Answering)
            line += QStringLiteral(": %1").arg(linkErrorText(c.lastError));
        say(line);
    });
    QObject::connect(&engine.meter(), &Meter::storeStatusChanged, [&](const StoreStatus& st) {
        if (st.text().isEmpty())
            say(QStringLiteral("store ok"));
        else
            say(QStringLiteral("store failing: %1 (%2 records waiting)")
                    .arg(st.text())
                    .arg(st.waiting));
    });
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        say(QStringLiteral("stopping"));
        engine.closeLink();
        engine.meter().finishStoring(); // the last record is committed before the end
        app.quit();
    });

    say(QStringLiteral("tr8420p %1 headless: port %2, address %3, %4 bit/s, parity %5, database %6")
            .arg(QStringLiteral(TR8420P_VERSION))
            .arg(s.port)
            .arg(s.address)
            .arg(bauds[s.baud], parities[s.parity], defaultSampleDbPath()));
    engine.start();
    std::unique_ptr<MqttPublisher> publisher;
    if (mqtt.enabled) {
        publisher = std::make_unique<MqttPublisher>(engine.options().sampleDbPath,
                                                    resolvedMqttSettings(mqtt, s.port, s.address));
        publisher->setLinkColumn(std::make_shared<LinkColumn>());
        QObject::connect(publisher.get(), &MqttPublisher::message,
                         [](MqttPublisher::Event, const QString& text) { say(text); });
        QObject::connect(&engine.meter(), &Meter::recordsCommitted, publisher.get(),
                         &MqttPublisher::recordsStored);
        if (!publisher->start())
            return 2;
    }
    engine.openLink(s);
    const int code = app.exec();
    if (publisher)
        publisher->stop();
    say(QStringLiteral("stopped"));
    return code;
}

} // namespace tr
