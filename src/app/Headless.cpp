// This file implements the headless logger.
#include "app/Headless.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>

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
    case LinkState::NoLibrary: return "no_library";
    }
    return "unknown";
}

QString configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tr8420p/tr8420p.conf");
}

int usageError(const QCommandLineParser& p, const QString& why)
{
    std::fprintf(stderr, "tr8420p: %s\n%s", qPrintable(why), qPrintable(p.helpText()));
    return 2;
}

} // namespace

int runHeadless(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tr8420p"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Logs one TR8420P meter without a window: one record a second into the "
                       "program's database. Settings not given come from the [link] section of ") +
        configPath() + u'.');
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("run without a window"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("serial port 1..20"),
                                  QStringLiteral("N"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("the meter's address 1..247"),
                                     QStringLiteral("A"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("4800, 9600 or 19200"),
                                  QStringLiteral("B"));
    const QCommandLineOption parity(QStringLiteral("parity"), QStringLiteral("none, odd or even"),
                                    QStringLiteral("P"));
    p.addOptions({headless, port, address, baud, parity});
    addMqttOptions(p);
    if (!p.parse(QCoreApplication::arguments()))
        return usageError(p, p.errorText());
    if (!p.positionalArguments().isEmpty())
        return usageError(p,
                          QStringLiteral("unexpected argument %1").arg(p.positionalArguments()[0]));

    // The command line wins over the config file's [link] section.
    QSettings config(configPath(), QSettings::IniFormat);
    config.beginGroup(QStringLiteral("link"));
    auto value = [&](const QCommandLineOption& o, const char* key) {
        return p.isSet(o) ? p.value(o) : config.value(QString::fromLatin1(key)).toString();
    };
    bool ok = false;
    LinkSettings s;
    s.port = value(port, "port").toInt(&ok);
    if (!ok || s.port < 1 || s.port > 20)
        return usageError(p, QStringLiteral("--port must be 1..20"));
    s.address = value(address, "address").toInt(&ok);
    if (!ok || s.address < 1 || s.address > 247)
        return usageError(p, QStringLiteral("--address must be 1..247"));
    const QString b = value(baud, "baud");
    const QStringList bauds = {QStringLiteral("4800"), QStringLiteral("9600"),
                               QStringLiteral("19200")};
    s.baud = b.isEmpty() ? 1 : int(bauds.indexOf(b));
    if (s.baud < 0)
        return usageError(p, QStringLiteral("--baud must be 4800, 9600 or 19200"));
    const QString par = value(parity, "parity");
    const QStringList parities = {QStringLiteral("none"), QStringLiteral("odd"),
                                  QStringLiteral("even")};
    s.parity = par.isEmpty() ? 0 : int(parities.indexOf(par));
    if (s.parity < 0)
        return usageError(p, QStringLiteral("--parity must be none, odd or even"));
    config.endGroup();

    // Publishing: the [mqtt] section, then the command line.
    MqttSettings mqtt;
    QString mqttError;
    if (!loadMqttSettings(configPath(), mqtt, &mqttError) || !applyMqttOptions(p, mqtt, &mqttError))
        return usageError(p, mqttError);

    // One program per data folder, shared with the windowed program.
    const QString folder = QFileInfo(defaultSampleDbPath()).absolutePath();
    DataFolderLock lock(folder);
    if (lock.acquire() != DataFolderLock::Result::Held) {
        say(QStringLiteral("tr8420p: %1; not starting").arg(lock.errorText()));
        return 1;
    }

    // SIGTERM and SIGINT end the run at the next turn of the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);

    MeterState state;
    state.loggingEnabled = true;
    SystemClock clock;
    Engine engine(state, clock, {});
    QObject::connect(&engine.linkMonitor(), &LinkMonitor::stateChanged, [&](LinkState st) {
        const LinkCounters& c = engine.linkMonitor().counters();
        QString line =
            QStringLiteral("link %1 (%2)").arg(QLatin1String(stateKey(st)), linkStateText(st));
        if (c.lastError != LinkError::None && st != LinkState::Answering)
            line += QStringLiteral(": %1 (%2)")
                        .arg(QLatin1String(linkErrorKey(c.lastError)), linkErrorText(c.lastError));
        say(line);
    });
    QObject::connect(&engine, &Engine::storeStatusChanged, [&](const StoreStatus& st) {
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
        engine.finishStoring(); // the last record is committed before the end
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
        QObject::connect(&engine, &Engine::recordsCommitted, publisher.get(),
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
