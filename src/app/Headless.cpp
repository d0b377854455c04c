// This file implements the headless logger.
#include "app/Headless.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include "app/CommandLine.h"
#include "app/ServiceNotifier.h"
#include "core/OpenFiles.h"
#include "core/ProgramSettings.h"
#include "link/LinkLibrary.h"
#include "link/LinkMonitor.h"
#include "link/TraceQueue.h"
#include "serve/ServeFrontEnd.h"
#include "station/Station.h"
#include "web/WebServer.h"

namespace tr {

namespace {

int signalPipe[2] = {-1, -1};

// How long a stop waits for records the file has not taken yet: well within
// the 90 s a service manager allows by default before it kills.
constexpr int StopWaitMs = 5000;
// The exit status when records could not be stored before the end.
constexpr int RecordsLostStatus = 3;

void onSignal(int signal)
{
    const char c = char(signal);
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
    QString why;
    const std::optional<ConfigFile> config = commandLine.readConfig(&why);
    if (!config)
        return commandLine.configError(why);
    const std::optional<std::vector<LineSpec>> specs = commandLine.headlessLines(*config, &why);
    if (!specs) // a mistake in the file needs no usage beside it
        return why.startsWith(config->path()) ? commandLine.configError(why)
                                              : commandLine.usageError(why);
    if (const QString refused = Station::refusal(*specs); !refused.isEmpty())
        return commandLine.usageError(refused);

    // Publishing: the [mqtt] section, then the command line.
    StationOptions options;
    QString mqttError;
    if (!loadMqttSettings(*config, options.mqtt, &mqttError))
        return commandLine.configError(mqttError);
    if (!applyMqttOptions(commandLine.parser(), options.mqtt, &mqttError))
        return commandLine.usageError(mqttError);
    // The web front end: --http, then the [http] section.
    std::optional<WebListen> webListen;
    if (!loadWebListen(commandLine.parser(), *config, webListen, &mqttError))
        return mqttError.startsWith(config->path()) ? commandLine.configError(mqttError)
                                                    : commandLine.usageError(mqttError);
    // The store: --commit-interval, then the [store] section.
    const std::optional<int32_t> commitInterval = commandLine.commitInterval(*config, &why);
    if (!commitInterval)
        return why.startsWith(config->path()) ? commandLine.configError(why)
                                              : commandLine.usageError(why);
    options.commitIntervalS = *commitInterval;
    // The Modbus TCP server: [serve], then --serve.
    ServeSettings serveSettings;
    if (!loadServeSettings(commandLine.parser(), *config, serveSettings, &mqttError))
        return mqttError.startsWith(config->path()) ? commandLine.configError(mqttError)
                                                    : commandLine.usageError(mqttError);

    SystemClock clock;
    Station station(clock, options);
    station.build(*specs);
    // One meter keeps the files it always had; several keep theirs apart.
    const bool oneMeter = station.meterCount() == 1;

    // One program per data folder, shared with the windowed program; held
    // as the logger also when the window's program runs it.
    DataFolderLock::setHolderName(QStringLiteral("tr8420p-logger"));
    if (station.lockDataFolder() != DataFolderLock::Result::Held) {
        // A window that holds the folder keeps it: the logger does not
        // attach to a window, as the window does to a logger.
        const DataFolderLock& lock = station.dataFolderLock();
        const QString why = lock.holderProgram() == QLatin1String("tr8420p")
                                ? QStringLiteral("the data folder %1 is held by the window %2")
                                      .arg(lock.folder(), lock.holderText())
                                : lock.errorText();
        say(QStringLiteral("tr8420p: %1; not starting").arg(why), Priority::Error);
        return 1;
    }
    // The lines offered to the window of this user once the station runs;
    // withdrawn at the stop, and before the station goes in any case.
    AttachPoint attach;

    // SIGTERM, SIGINT and SIGHUP end the run at the next turn of the event
    // loop, each as cleanly as the others: a hangup stores what waits too.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGHUP, onSignal);
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    ServiceNotifier service; // readiness, watchdog and stop for a service manager

    // Each meter keeps a few files open (its database and journal, the
    // publisher's reading connection): as many as the system lets it have.
    const OpenFileLimit files = raiseOpenFileLimit();
    if (files.soft < uint64_t(8 * station.meterCount() + 64))
        say(QStringLiteral("tr8420p: at most %1 open files for %2 meters; raise the hard limit "
                           "(LimitNOFILE=) if the stores fail with too many open files")
                .arg(files.soft)
                .arg(station.meterCount()),
            Priority::Warning);

    // The journal: what the station built, then what happens to each meter.
    if (!oneMeter)
        say(QStringLiteral("tr8420p %1 headless").arg(QStringLiteral(TR8420P_VERSION)));
    if (*commitInterval > 1)
        say(QStringLiteral("store: records committed together every %1 s; a power failure loses "
                           "up to the last %1 s of records")
                .arg(*commitInterval));
    const auto who = [&](int meter) {
        return oneMeter ? QString() : station.meter(meter).identity().id() + QStringLiteral(": ");
    };
    for (int i = 0, first = 0; i < station.lineCount(); ++i) {
        const StationLine& line = station.line(i);
        const LineSpec& l = line.spec();
        const LineBudget& budget = line.budget();
        const QString where = line.label();
        if (l.isModbusTcp())
            say(QStringLiteral("line %1: Modbus TCP, %2 meter(s); polled every second until its "
                               "exchanges are measured")
                    .arg(where)
                    .arg(l.addresses.size()));
        else
            say(QStringLiteral("line %1: %2 bit/s, parity %3, %4 meter(s); %5 ms of wire per "
                               "meter and second, so the line carries %6 meters at one record "
                               "per second")
                    .arg(where, baudText(l.baud), parityText(l.parity))
                    .arg(l.addresses.size())
                    .arg(budget.msPerMeter, 0, 'f', 1)
                    .arg(budget.metersPerSecond));
        if (budget.periodMs > 1000)
            say(QStringLiteral("line %1: %2 meters do not fit one second of wire; each is polled "
                               "every %3 ms, records are still stored every second")
                    .arg(where)
                    .arg(l.addresses.size())
                    .arg(budget.periodMs));
        for (; first < station.meterCount() && station.meter(first).lineIndex() == i; ++first) {
            const StationMeter& m = station.meter(first);
            const QString db = m.meter().sampleDbPath();
            if (oneMeter)
                say(QStringLiteral("tr8420p %1 headless: port %2, address %3, %4 bit/s, parity %5, "
                                   "database %6")
                        .arg(QStringLiteral(TR8420P_VERSION))
                        .arg(l.port ? QString::number(l.port) : where)
                        .arg(m.address())
                        .arg(baudText(l.baud), parityText(l.parity), db));
            else
                say(QStringLiteral("meter %1: address %2 on %3, database %4")
                        .arg(m.identity().id())
                        .arg(m.address())
                        .arg(where, db));
        }
    }
    // What the line's exchanges are measured to take, when first measured
    // and whenever the period changes with them.
    std::vector<bool> measured(size_t(station.lineCount()), false);
    QObject::connect(&station, &Station::lineScheduleChanged, [&](int index, bool periodChanged) {
        const StationLine& line = station.line(index);
        const LineBudget& b = line.budget();
        const qsizetype meters = line.spec().addresses.size();
        const bool again = periodChanged && measured[size_t(index)];
        measured[size_t(index)] = true;
        QString text =
            QStringLiteral("line %1: exchanges %2 %3 ms per meter; ")
                .arg(line.label(), again ? QStringLiteral("now take") : QStringLiteral("take"))
                .arg(b.msPerMeter, 0, 'f', 1);
        if (b.periodMs <= 1000)
            text += QStringLiteral("the line carries its %1 meter(s) every second (room for %2)")
                        .arg(meters)
                        .arg(b.metersPerSecond);
        else
            text += QStringLiteral("%1 meters do not fit one second; each is polled every %2 ms, "
                                   "records are still stored every second")
                        .arg(meters)
                        .arg(b.periodMs);
        say(text);
    });
    QObject::connect(&station, &Station::linkStateChanged, [&](int meter, LinkState st) {
        const LinkCounters& c = station.meter(meter).meter().linkMonitor().counters();
        QString text =
            who(meter) +
            QStringLiteral("link %1 (%2)").arg(QLatin1String(linkStateKey(st)), linkStateText(st));
        if (c.lastError != LinkError::None && st != LinkState::Answering)
            text += QStringLiteral(": %1 (%2)")
                        .arg(QLatin1String(linkErrorKey(c.lastError)),
                             linkErrorText(c.lastError, c.device));
        const bool trouble = st == LinkState::NotAnswering || st == LinkState::BadAnswers ||
                             st == LinkState::DeviceGone || st == LinkState::NoLibrary ||
                             st == LinkState::NotSent;
        say(text, trouble ? Priority::Warning : Priority::Info);
    });
    QObject::connect(&station, &Station::storeStatusChanged, [&](int meter, const StoreStatus& st) {
        if (st.text().isEmpty())
            say(who(meter) + QStringLiteral("store ok"));
        else if (st.ok)
            say(who(meter) + QStringLiteral("store: %1").arg(st.text()), Priority::Warning);
        else
            say(who(meter) + QStringLiteral("store failing: %1 (%2 records "
                                            "waiting)")
                                 .arg(st.text())
                                 .arg(st.waiting),
                Priority::Error);
    });
    QObject::connect(&station, &Station::publishEvent,
                     [&](int meter, MqttPublisher::Event e, const QString& text) {
                         using E = MqttPublisher::Event;
                         const Priority p = e == E::Refused || e == E::Problem ? Priority::Error
                                            : e == E::ConnectionLost || e == E::Unreachable
                                                ? Priority::Warning
                                                : Priority::Info;
                         say(meter < 0 ? text : who(meter) + text, p);
                     });

    // A stop lets the stores write what waits, for StopWaitMs at most; a
    // second signal ends at once.
    bool stopping = false;
    int lost = 0; // records that never reached the file
    QElapsedTimer stopClock;
    QTimer stopWait;
    stopWait.setInterval(100);
    const auto endWhenStored = [&] {
        if (station.unstoredRecords() == 0) {
            station.finishStoring(); // the last commit is announced before the end
            app.quit();
        } else if (stopClock.elapsed() >= StopWaitMs) {
            lost = station.unstoredRecords();
            app.quit();
        }
    };
    QObject::connect(&stopWait, &QTimer::timeout, endWhenStored);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        if (stopping) {
            lost = station.unstoredRecords();
            app.quit();
            return;
        }
        stopping = true;
        const QString why = c == SIGHUP ? QStringLiteral(" (hangup)") : QString();
        say(QStringLiteral("stopping") + why);
        service.stopping("stopping" + why.toUtf8());
        attach.withdraw();
        station.closeLines();
        station.beginStop();
        stopClock.start();
        if (const int waiting = station.unstoredRecords())
            say(QStringLiteral("stopping: waiting up to %1 s for %2 records to be stored")
                    .arg(StopWaitMs / 1000)
                    .arg(waiting));
        endWhenStored();
        stopWait.start();
    });

    if (!station.start())
        return 2;
    // A logger that cannot offer its lines still logs: the window then
    // finds no offer and refuses, naming this program.
    if (attach.offer(
            station, [](const QString& line) { say(line); }, &why))
        say(QStringLiteral("attach: lines offered to this user's window in %1")
                .arg(attach.offerFile()));
    else
        say(QStringLiteral("attach: the window cannot attach: %1").arg(why), Priority::Warning);
    // The trace: the link threads hand their frames to the queue, which a
    // timer writes out, so that a slow file never holds up the wire.
    QFile traceOut;
    QTimer traceTimer;
    QHash<int32_t, QString> lineOfPort;
    for (int i = 0; i < station.lineCount(); ++i)
        lineOfPort.insert(station.line(i).settings().port, station.line(i).label());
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
        if (!TraceQueue::instance().attach(station.linkLibrary(), true))
            say(QStringLiteral("tr8420p: the link library %1 cannot trace")
                    .arg(station.options().linkLibraryPath),
                Priority::Warning);
        QObject::connect(&traceTimer, &QTimer::timeout, writeTrace);
        traceTimer.start(100);
    }
    // Ready for a service manager once each meter's line has tried its port
    // and each store its file, both said before.
    for (int i = 0; i < station.meterCount(); ++i) {
        Meter& m = station.meterToDrive(i);
        service.awaitFirst(&m.linkMonitor(), &LinkMonitor::stateChanged);
        service.awaitFirst(&m, &Meter::storeStatusChanged);
    }
    service.allPartsAwaited(QStringLiteral("logging %1 meter(s) on %2 line(s)")
                                .arg(station.meterCount())
                                .arg(station.lineCount())
                                .toUtf8());
    std::unique_ptr<WebServer> web;
    if (webListen) {
        std::vector<WebLine> webLines;
        for (int i = 0; i < station.lineCount(); ++i)
            webLines.push_back({station.line(i).label(), &station.line(i).line().linkMonitor()});
        std::vector<WebMeter> served;
        for (int i = 0; i < station.meterCount(); ++i) {
            const StationMeter& m = station.meter(i);
            served.push_back({m.identity().id(), m.lineLabel(), m.address(), &m.meter()});
        }
        web = std::make_unique<WebServer>(std::move(served), std::move(webLines));
        QString why;
        if (!web->listen(*webListen, &why)) {
            say(QStringLiteral("tr8420p: http: %1").arg(why), Priority::Error);
            return 2;
        }
        say(QStringLiteral("http: listening on %1 port %2")
                .arg(webListen->host.toString())
                .arg(web->port()));
    }
    std::vector<std::unique_ptr<ModbusServer>> servers;
    if (!startServers(
            station, serveSettings, servers, [](const QString& line) { say(line); }, &why)) {
        say(QStringLiteral("tr8420p: serve: %1").arg(why), Priority::Error);
        return 2;
    }
    for (const auto& server : servers)
        say(QStringLiteral("serve: Modbus TCP on %1 port %2")
                .arg(server->host())
                .arg(server->port()));
    station.openLines();
    const int code = app.exec();
    stopWait.stop();
    if (traceTimer.isActive()) {
        TraceQueue::instance().attach(station.linkLibrary(), false);
        writeTrace();
    }
    station.stopPublishing();
    if (lost > 0) {
        say(QStringLiteral("stopped: %1 records could not be stored").arg(lost));
        return RecordsLostStatus;
    }
    say(QStringLiteral("stopped"));
    return code;
}

} // namespace tr
