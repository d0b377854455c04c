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
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include "app/CommandLine.h"
#include "core/DataPaths.h"
#include "core/ProgramSettings.h"
#include "export/RecordExporter.h"
#include "link/LinkMonitor.h"
#include "meter/Engine.h"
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

} // namespace

int runHeadless(int argc, char** argv, const CommandLine& commandLine)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tr8420p"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));
    installTranslation(app, commandLine.language()); // the link's and the store's texts

    // The command line wins over the config file's [link] section.
    const QString configPath = commandLine.configPath();
    QString why;
    const std::optional<LinkSettings> link =
        commandLine.headlessLink(ProgramSettings(configPath).load(), configPath, &why);
    if (!link)
        return commandLine.usageError(why);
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
    Engine engine(clock, {});
    QObject::connect(&engine.line().linkMonitor(), &LinkMonitor::stateChanged, [&](LinkState st) {
        const LinkCounters& c = engine.line().linkMonitor().counters();
        QString line =
            QStringLiteral("link %1 (%2)").arg(QLatin1String(stateKey(st)), linkStateText(st));
        if (c.lastError != LinkError::None && st != LinkState::Answering)
            line += QStringLiteral(": %1 (%2)")
                        .arg(QLatin1String(linkErrorKey(c.lastError)), linkErrorText(c.lastError));
        const bool trouble = st == LinkState::NotAnswering || st == LinkState::BadAnswers ||
                             st == LinkState::DeviceGone || st == LinkState::NoLibrary;
        say(line, trouble ? Priority::Warning : Priority::Info);
    });
    QObject::connect(&engine.meter(), &Meter::storeStatusChanged, [&](const StoreStatus& st) {
        if (st.text().isEmpty())
            say(QStringLiteral("store ok"));
        else
            say(QStringLiteral("store failing: %1 (%2 records waiting)")
                    .arg(st.text())
                    .arg(st.waiting),
                Priority::Error);
    });
    // A stop lets the store write what waits, for StopWaitMs at most; a
    // second signal ends at once.
    bool stopping = false;
    int lost = 0; // records that never reached the file
    QElapsedTimer stopClock;
    QTimer stopWait;
    stopWait.setInterval(100);
    const auto endWhenStored = [&] {
        Meter& meter = engine.meter();
        if (meter.unstoredRecords() == 0) {
            meter.finishStoring(); // the last commit is announced before the end
            app.quit();
        } else if (stopClock.elapsed() >= StopWaitMs) {
            lost = meter.unstoredRecords();
            app.quit();
        }
    };
    QObject::connect(&stopWait, &QTimer::timeout, endWhenStored);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        if (stopping) {
            lost = engine.meter().unstoredRecords();
            app.quit();
            return;
        }
        stopping = true;
        say(QStringLiteral("stopping"));
        engine.closeLink();
        engine.meter().stopTakingRecords();
        if (engine.meter().storeStatus().ok)
            engine.meter().finishStoring(); // records on their way reach the working file
        stopClock.start();
        if (const int waiting = engine.meter().unstoredRecords())
            say(QStringLiteral("stopping: waiting up to %1 s for %2 records to be stored")
                    .arg(StopWaitMs / 1000)
                    .arg(waiting));
        endWhenStored();
        stopWait.start();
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
                         [](MqttPublisher::Event e, const QString& text) {
                             using E = MqttPublisher::Event;
                             const Priority p = e == E::Refused || e == E::Problem ? Priority::Error
                                                : e == E::ConnectionLost || e == E::Unreachable
                                                    ? Priority::Warning
                                                    : Priority::Info;
                             say(text, p);
                         });
        QObject::connect(&engine.meter(), &Meter::recordsCommitted, publisher.get(),
                         &MqttPublisher::recordsStored);
        if (!publisher->start())
            return 2;
    }
    engine.openLink(s);
    const int code = app.exec();
    stopWait.stop();
    if (publisher)
        publisher->stop();
    if (lost > 0) {
        say(QStringLiteral("stopped: %1 records could not be stored").arg(lost));
        return RecordsLostStatus;
    }
    say(QStringLiteral("stopped"));
    return code;
}

} // namespace tr
