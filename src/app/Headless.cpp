// This file implements the headless logger.
#include "app/Headless.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include "app/CommandLine.h"
#include "core/DataPaths.h"
#include "core/ProgramSettings.h"
#include "export/RecordExporter.h"
#include "link/Line.h"
#include "link/LineBudget.h"
#include "link/LinkLibrary.h"
#include "link/LinkMonitor.h"
#include "link/TraceQueue.h"
#include "meter/Meter.h"
#include "publish/MqttPublisher.h"
#include "store/DataFolderLock.h"
#include "store/StoreStatus.h"

namespace tr {

namespace {

int signalPipe[2] = {-1, -1};

// How long a stop waits for records the file has not taken yet: well within
// the 90 s a service manager allows by default before it kills.
constexpr int StopWaitMs = 5000;
// The exit status when records could not be stored before the end.
constexpr int RecordsLostStatus = 3;

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// A line's syslog priority, as the journal reads it from a "<N>" prefix.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// True when standard error is the journal's stream: systemd names that
// stream's device and inode in JOURNAL_STREAM. A standard error redirected
// elsewhere by a child of the service does not match.
bool stderrIsJournal()
{
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        unsigned long long device = 0, inode = 0;
        struct stat st {};
        return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
               ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }();
    return journal;
}

// One line on standard error: the local time, then the message; to the
// journal, which keeps the time itself, the priority and the message.
void say(const QString& message, Priority priority = Priority::Info)
{
    const QByteArray head = stderrIsJournal()
                                ? '<' + QByteArray::number(int(priority)) + '>'
                                : QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ';
    const QByteArray line = head + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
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
    // Qt's own event loop, not GLib's: nothing here uses GLib, and Qt's
    // wakes a thread once for a burst of queued calls where GLib's writes
    // its wake-up descriptor for each one. Set before the application and
    // its threads make their event dispatchers.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tr8420p"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));
    installTranslation(app, commandLine.language()); // the link's and the store's texts

    // The command line wins over the config file's [link] and [line.NAME]
    // sections.
    const QString configPath = commandLine.configPath();
    QString why;
    const std::optional<std::vector<LineSpec>> specs =
        commandLine.headlessLines(ProgramSettings(configPath).load(), configPath, &why);
    if (!specs)
        return commandLine.usageError(why);
    const QStringList bauds = {QStringLiteral("4800"), QStringLiteral("9600"),
                               QStringLiteral("19200")};
    const QStringList parities = {QStringLiteral("none"), QStringLiteral("odd"),
                                  QStringLiteral("even")};
    size_t meterCount = 0;
    QSet<QString> ids;
    QSet<int32_t> ports;
    for (const LineSpec& l : *specs) {
        if (l.port && ports.contains(l.port))
            return commandLine.usageError(
                QStringLiteral("port %1 is named by two lines").arg(l.port));
        ports.insert(l.port);
        for (const int32_t a : l.addresses) {
            const QString id = l.meterId(a);
            if (ids.contains(id))
                return commandLine.usageError(QStringLiteral("meter %1 is listed twice").arg(id));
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
        return commandLine.usageError(mqttError);

    // One program per data folder, shared with the windowed program.
    const QString folder = QFileInfo(defaultSampleDbPath()).absolutePath();
    DataFolderLock lock(folder);
    if (lock.acquire() != DataFolderLock::Result::Held) {
        say(QStringLiteral("tr8420p: %1; not starting").arg(lock.errorText()), Priority::Error);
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
        options.target.rtuOverTcp = l.rtuOverTcp;
        options.target.responseTimeoutMs = l.responseTimeoutMs;
        // Every meter its record each second; the parameters every ten
        // seconds; a meter that stops answering asked again in each round's
        // spare time, and every 10 s whatever it costs.
        options.schedule.periodMs = budget.periodMs;
        options.schedule.wholeRound = true;
        options.schedule.paramsEvery = std::max(1, 10000 / budget.periodMs);
        options.schedule.silentRetryMs = 10000;
        options.schedule.relaysTogether = true;
        if (l.responseTimeoutMs > 0)
            options.schedule.responseTimeoutMs = l.responseTimeoutMs;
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
                                         .arg(QLatin1String(linkStateKey(st)), linkStateText(st));
                if (c.lastError != LinkError::None && st != LinkState::Answering)
                    text += QStringLiteral(": %1 (%2)")
                                .arg(QLatin1String(linkErrorKey(c.lastError)),
                                     linkErrorText(c.lastError, c.device));
                const bool trouble = st == LinkState::NotAnswering || st == LinkState::BadAnswers ||
                                     st == LinkState::DeviceGone || st == LinkState::NoLibrary;
                say(text, trouble ? Priority::Warning : Priority::Info);
            });
            QObject::connect(m, &Meter::storeStatusChanged, [who](const StoreStatus& st) {
                if (st.text().isEmpty())
                    say(who + QStringLiteral("store ok"));
                else if (st.ok)
                    say(who + QStringLiteral("store: %1").arg(st.text()), Priority::Warning);
                else
                    say(who + QStringLiteral("store failing: %1 (%2 records waiting)")
                                  .arg(st.text())
                                  .arg(st.waiting),
                        Priority::Error);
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

    // A stop lets the stores write what waits, for StopWaitMs at most; a
    // second signal ends at once.
    const auto unstored = [&] {
        int n = 0;
        for (const MeterRun& run : meters)
            n += run.meter->unstoredRecords();
        return n;
    };
    bool stopping = false;
    int lost = 0; // records that never reached the file
    QElapsedTimer stopClock;
    QTimer stopWait;
    stopWait.setInterval(100);
    const auto endWhenStored = [&] {
        if (unstored() == 0) {
            for (MeterRun& run : meters)
                run.meter->finishStoring(); // the last commit is announced before the end
            app.quit();
        } else if (stopClock.elapsed() >= StopWaitMs) {
            lost = unstored();
            app.quit();
        }
    };
    QObject::connect(&stopWait, &QTimer::timeout, endWhenStored);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        if (stopping) {
            lost = unstored();
            app.quit();
            return;
        }
        stopping = true;
        say(QStringLiteral("stopping"));
        for (auto& line : lines)
            line->close();
        for (MeterRun& run : meters) {
            run.meter->stopTakingRecords();
            if (run.meter->storeStatus().ok)
                run.meter->finishStoring(); // records on their way reach the working file
        }
        stopClock.start();
        if (const int waiting = unstored())
            say(QStringLiteral("stopping: waiting up to %1 s for %2 records to be stored")
                    .arg(StopWaitMs / 1000)
                    .arg(waiting));
        endWhenStored();
        stopWait.start();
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
                         [who](MqttPublisher::Event e, const QString& text) {
                             using E = MqttPublisher::Event;
                             const Priority p = e == E::Refused || e == E::Problem ? Priority::Error
                                                : e == E::ConnectionLost || e == E::Unreachable
                                                    ? Priority::Warning
                                                    : Priority::Info;
                             say(who + text, p);
                         });
        QObject::connect(run.meter.get(), &Meter::recordsCommitted, run.publisher.get(),
                         &MqttPublisher::recordsStored);
        if (!run.publisher->start())
            return 2;
    }
    // The trace: the link threads hand their frames to the queue, which a
    // timer writes out, so that a slow file never holds up the wire.
    QFile traceOut;
    QTimer traceTimer;
    QHash<int32_t, QString> lineOfPort;
    for (size_t i = 0; i < specs->size(); ++i)
        lineOfPort.insert(openWith[i].port, (*specs)[i].label());
    const auto writeTrace = [&] {
        QByteArray text;
        for (const TraceFrame& f : TraceQueue::instance().take())
            text += traceLine(f, lineOfPort.value(f.port)).toUtf8() + '\n';
        if (!text.isEmpty()) {
            traceOut.write(text);
            traceOut.flush();
        }
    };
    if (const std::optional<QString> trace = commandLine.traceFile()) {
        if (trace->isEmpty()) {
            traceOut.open(stderr, QIODevice::WriteOnly);
        } else {
            traceOut.setFileName(*trace);
            if (!traceOut.open(QIODevice::WriteOnly | QIODevice::Append)) {
                say(QStringLiteral("tr8420p: cannot write the trace to %1: %2")
                        .arg(*trace, traceOut.errorString()),
                    Priority::Error);
                return 2;
            }
        }
        if (!TraceQueue::instance().attach(*library, true))
            say(QStringLiteral("tr8420p: the link library %1 cannot trace").arg(libraryPath),
                Priority::Warning);
        QObject::connect(&traceTimer, &QTimer::timeout, writeTrace);
        traceTimer.start(100);
    }
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i]->open(openWith[i]);
    const int code = app.exec();
    stopWait.stop();
    if (traceTimer.isActive()) {
        TraceQueue::instance().attach(*library, false);
        writeTrace();
    }
    for (MeterRun& run : meters)
        if (run.publisher)
            run.publisher->stop();
    if (lost > 0) {
        say(QStringLiteral("stopped: %1 records could not be stored").arg(lost));
        return RecordsLostStatus;
    }
    say(QStringLiteral("stopped"));
    return code;
}

} // namespace tr
