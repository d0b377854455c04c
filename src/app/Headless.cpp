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
#include <QSet>
#include <QSocketNotifier>
#include <QSysInfo>

#include "app/CommandLine.h"
#include "core/DataPaths.h"
#include "core/ProgramSettings.h"
#include "export/LinkColumn.h"
#include "link/Line.h"
#include "link/LineBudget.h"
#include "link/LinkLibrary.h"
#include "link/LinkMonitor.h"
#include "meter/Meter.h"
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

namespace {

// What runs for one meter: its line's meter object and its publisher.
struct MeterRun {
    QString id;
    std::unique_ptr<Meter> meter;
    std::unique_ptr<MqttPublisher> publisher;
};

} // namespace

int runHeadless(int argc, char** argv, const CommandLine& commandLine)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tr8420p"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));

    // The command line wins over the config file's [link] and [line.NAME]
    // sections.
    const QString configPath = configFilePath();
    QString why;
    const std::optional<std::vector<LineSpec>> specs =
        commandLine.headlessLines(ProgramSettings(configPath).load(), configPath, &why);
    if (!specs)
        return CommandLine::usageError(why);
    const QStringList bauds = {QStringLiteral("4800"), QStringLiteral("9600"),
                               QStringLiteral("19200")};
    const QStringList parities = {QStringLiteral("none"), QStringLiteral("odd"),
                                  QStringLiteral("even")};
    size_t meterCount = 0;
    QSet<QString> ids;
    QSet<int32_t> ports;
    for (const LineSpec& l : *specs) {
        if (l.port && ports.contains(l.port))
            return CommandLine::usageError(
                QStringLiteral("port %1 is named by two lines").arg(l.port));
        ports.insert(l.port);
        for (const int32_t a : l.addresses) {
            const QString id = l.meterId(a);
            if (ids.contains(id))
                return CommandLine::usageError(QStringLiteral("meter %1 is listed twice").arg(id));
            ids.insert(id);
            ++meterCount;
        }
    }
    // One meter keeps the files it always had; several keep theirs apart.
    const bool oneMeter = meterCount == 1;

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
    const QString libraryPath = LinkLibrary::defaultPath();
    auto library = std::make_shared<LinkLibrary>(libraryPath);
    // Lines on a device path or a gateway take the library's bound ports.
    constexpr int32_t FirstBoundPort = 256;
    int32_t nextBoundPort = FirstBoundPort;
    std::vector<std::unique_ptr<Line>> lines; // outlive their meters
    std::vector<MeterRun> meters;
    std::vector<LinkSettings> openWith;
    if (!oneMeter)
        say(QStringLiteral("tr8420p %1 headless").arg(QStringLiteral(TR8420P_VERSION)));
    for (const LineSpec& l : *specs) {
        const LineBudget budget =
            lineBudget(l.baud, l.parity, int(l.addresses.size()), library->readsRelaysTogether());
        LineOptions options{libraryPath, library, true, {}, {}};
        options.target.device = l.device;
        options.target.tcpHost = l.tcpHost;
        options.target.tcpPort = l.tcpPort;
        options.target.responseTimeoutMs = l.responseTimeoutMs;
        // Every meter its record each second; the parameters every ten
        // seconds; a meter that stops answering asked again every 10 s.
        options.schedule.periodMs = budget.periodMs;
        options.schedule.wholeRound = true;
        options.schedule.paramsEvery = std::max(1, 10000 / budget.periodMs);
        options.schedule.silentRetryMs = 10000;
        options.schedule.relaysTogether = true;
        LinkSettings link;
        link.port = l.port ? l.port : nextBoundPort++;
        link.baud = l.baud;
        link.parity = l.parity;
        auto line = std::make_unique<Line>(clock, options);
        QString where = l.label();
        say(QStringLiteral("line %1: %2 bit/s, parity %3, %4 meter(s); %5 ms of wire per meter "
                           "and second, so the line carries %6 meters at one record per second")
                .arg(where, bauds[l.baud], parities[l.parity])
                .arg(l.addresses.size())
                .arg(budget.msPerMeter, 0, 'f', 1)
                .arg(budget.metersPerSecond));
        if (budget.periodMs > 1000)
            say(QStringLiteral("line %1: %2 meters do not fit one second of wire; each is polled "
                               "every %3 ms, records are still stored every second")
                    .arg(where)
                    .arg(l.addresses.size())
                    .arg(budget.periodMs));
        for (const int32_t a : l.addresses) {
            MeterRun run;
            run.id = l.meterId(a);
            const QString db = oneMeter ? defaultSampleDbPath()
                                        : dataDir() + QStringLiteral("/meters/") + run.id +
                                              QStringLiteral("/Rdatabj.db");
            run.meter = std::make_unique<Meter>(*line, clock, MeterOptions{db});
            LinkSettings s = link;
            s.address = a;
            run.meter->useLink(s);
            const QString who = oneMeter ? QString() : run.id + QStringLiteral(": ");
            Meter* m = run.meter.get();
            QObject::connect(&m->linkMonitor(), &LinkMonitor::stateChanged, [m, who](LinkState st) {
                const LinkCounters& c = m->linkMonitor().counters();
                QString text = who + QStringLiteral("link %1 (%2)")
                                         .arg(QLatin1String(stateKey(st)), linkStateText(st));
                if (c.lastError != LinkError::None && st != LinkState::Answering)
                    text += QStringLiteral(": %1").arg(linkErrorText(c.lastError));
                say(text);
            });
            QObject::connect(m, &Meter::storeStatusChanged, [who](const StoreStatus& st) {
                if (st.text().isEmpty())
                    say(who + QStringLiteral("store ok"));
                else
                    say(who + QStringLiteral("store failing: %1 (%2 records waiting)")
                                  .arg(st.text())
                                  .arg(st.waiting));
            });
            if (oneMeter)
                say(QStringLiteral("tr8420p %1 headless: port %2, address %3, %4 bit/s, parity %5, "
                                   "database %6")
                        .arg(QStringLiteral(TR8420P_VERSION))
                        .arg(l.port ? QString::number(l.port) : where)
                        .arg(a)
                        .arg(bauds[l.baud], parities[l.parity], db));
            else
                say(QStringLiteral("meter %1: address %2 on %3, database %4")
                        .arg(run.id)
                        .arg(a)
                        .arg(where, db));
            meters.push_back(std::move(run));
        }
        lines.push_back(std::move(line));
        openWith.push_back(link);
    }

    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        say(QStringLiteral("stopping"));
        for (auto& line : lines)
            line->close();
        for (MeterRun& run : meters)
            run.meter->finishStoring(); // the last record is committed before the end
        app.quit();
    });

    for (auto& line : lines)
        line->start();
    for (MeterRun& run : meters) {
        run.meter->start();
        if (!mqtt.enabled)
            continue;
        // One connection per meter, each with its own client id, retained
        // status and will.
        const LinkSettings& s = run.meter->state().link;
        MqttSettings own = mqtt;
        if (!oneMeter) {
            own.meterId = (mqtt.meterId.isEmpty() ? QSysInfo::machineHostName() : mqtt.meterId) +
                          u'-' + run.id;
            own.meterId.replace(u'/', u'_').replace(u'+', u'_').replace(u'#', u'_');
            own.clientId = mqtt.clientId.isEmpty() ? QString() : mqtt.clientId + u'-' + run.id;
        }
        run.publisher = std::make_unique<MqttPublisher>(
            run.meter->sampleDbPath(), resolvedMqttSettings(own, s.port, s.address));
        run.publisher->setLinkColumn(std::make_shared<LinkColumn>());
        const QString who = oneMeter ? QString() : run.id + QStringLiteral(": ");
        QObject::connect(run.publisher.get(), &MqttPublisher::message,
                         [who](MqttPublisher::Event, const QString& text) { say(who + text); });
        QObject::connect(run.meter.get(), &Meter::recordsCommitted, run.publisher.get(),
                         &MqttPublisher::recordsStored);
        if (!run.publisher->start())
            return 2;
    }
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i]->open(openWith[i]);
    const int code = app.exec();
    for (MeterRun& run : meters)
        if (run.publisher)
            run.publisher->stop();
    say(QStringLiteral("stopped"));
    return code;
}

} // namespace tr
