// This file implements a station: its lines and meters built from their
// specs, their start, their publishers, and the stop.
#include "station/Station.h"

#include <algorithm>
#include <set>

#include <QFileInfo>

#include "core/DataPaths.h"
#include "export/RecordExporter.h"
#include "link/LinkLibrary.h"
#include "link/LinkMonitor.h"
#include "link/ScheduleFit.h"
#include "publish/MqttHub.h"
#include "store/StorePool.h"
#include "store/StoreThread.h"

namespace tr {

namespace {

// The logger's rounds: every meter its record each second, or as often as
// the line's exchanges are measured to allow, starting from the budget; the
// parameters every ten seconds; a meter that stops answering asked again
// every 10 s.
PollSchedule loggerSchedule(const LineBudget& budget, int32_t responseTimeoutMs)
{
    PollSchedule s;
    s.periodMs = budget.periodMs;
    s.wholeRound = true;
    s.fitted = true;
    s.paramsEvery = ScheduleFit::paramsEvery(budget.periodMs);
    s.silentRetryMs = 10000;
    s.relaysTogether = true;
    if (responseTimeoutMs > 0)
        s.responseTimeoutMs = responseTimeoutMs;
    return s;
}

LineTarget targetOf(const LineSpec& spec)
{
    LineTarget t;
    t.device = spec.device;
    t.tcpHost = spec.tcpHost;
    t.tcpPort = spec.tcpPort;
    t.rtuOverTcp = spec.rtuOverTcp;
    t.responseTimeoutMs = spec.responseTimeoutMs;
    return t;
}

} // namespace

Station::Station(const Clock& clock, StationOptions options)
    : m_clock(clock), m_options(std::move(options)),
      m_lock(QFileInfo(defaultSampleDbPath()).absolutePath())
{
    if (m_options.linkLibraryPath.isEmpty())
        m_options.linkLibraryPath = LinkLibrary::defaultPath();
    m_library =
        m_options.link ? m_options.link : std::make_shared<LinkLibrary>(m_options.linkLibraryPath);
}

Station::~Station()
{
    stopPublishing();
}

QString Station::refusal(const std::vector<LineSpec>& specs)
{
    std::set<int32_t> ports;
    std::set<QString> ids;
    for (const LineSpec& l : specs) {
        if (l.port && !ports.insert(l.port).second)
            return QStringLiteral("port %1 is named by two lines").arg(l.port);
        for (const int32_t a : l.addresses) {
            const QString id = MeterIdentity(l, a, MeterIdentity::Files::OfSeveral).id();
            if (!ids.insert(id).second)
                return QStringLiteral("meter %1 is listed twice").arg(id);
        }
    }
    return QString();
}

QString Station::build(const std::vector<LineSpec>& specs)
{
    return buildLines(specs, {});
}

std::vector<LineSpec> Station::linesOf(const AttachOffer& offer)
{
    std::vector<LineSpec> lines;
    for (const OfferedLine& l : offer.lines) {
        LineSpec spec = l.spec;
        spec.addresses.clear();
        for (const OfferedMeter& m : l.meters)
            spec.addresses.push_back(m.address);
        lines.push_back(spec);
    }
    return lines;
}

QString Station::attach(const AttachOffer& offer)
{
    Q_ASSERT(m_lines.empty() && !m_started);
    m_offer = offer;
    const QString why = buildLines(linesOf(offer), [this](int line, int32_t address) {
        for (const OfferedMeter& m : m_offer->lines[size_t(line)].meters)
            if (m.address == address)
                return m.sampleDbPath;
        return QString();
    });
    if (!why.isEmpty())
        m_offer.reset();
    return why;
}

void Station::noteLoggerRunning(bool running)
{
    for (auto& m : m_meters)
        m->m_meter->setRecordKeeper(running ? RecordKeeper::Logger : RecordKeeper::StoppedLogger);
}

QString Station::buildLines(const std::vector<LineSpec>& specs,
                            const std::function<QString(int, int32_t)>& sampleDbOf)
{
    Q_ASSERT(m_lines.empty() && !m_started);
    if (QString why = refusal(specs); !why.isEmpty())
        return why;
    size_t meterCount = 0;
    for (const LineSpec& l : specs)
        meterCount += l.addresses.size();
    const MeterIdentity::Files files =
        meterCount == 1 ? MeterIdentity::Files::Alone : MeterIdentity::Files::OfSeveral;
    // Attached, the logger keeps the files: nothing is stored here.
    const bool attached = m_offer.has_value();

    if (m_options.polling == StationPolling::Logger && !attached)
        m_storeThreads = std::make_unique<StorePool>(int(specs.size()));

    // Lines on a device path or a gateway take the library's bound ports.
    int32_t nextBoundPort = FirstBoundPort;
    for (const LineSpec& l : specs) {
        const int lineIndex = int(m_lines.size());
        auto line = std::make_unique<StationLine>();
        line->m_spec = l;
        line->m_settings.port = l.port && !attached ? l.port : nextBoundPort++;
        line->m_settings.baud = l.baud;
        line->m_settings.parity = l.parity;
        LineOptions options{m_options.linkLibraryPath, m_library, m_options.linkThread, {}, {}};
        if (attached) {
            // The logger answers from its meters' fresh state over its
            // socket: no wire paces the window, every meter fits each second.
            line->m_budget = LineBudget{0.0, int(l.addresses.size()), 1000};
            options.target.tcpHost = m_offer->lines[size_t(lineIndex)].socketPath;
            options.target.tcpPort = 0;
            options.target.responseTimeoutMs = l.responseTimeoutMs;
        } else {
            line->m_budget = lineBudget(l.baud, l.parity, int(l.addresses.size()),
                                        m_library->readsRelaysTogether());
            // A Modbus TCP device may be native and fast, or a gateway in
            // front of a serial line of unknown speed: its rounds start at
            // one second and grow after the first round that does not fit.
            if (l.isModbusTcp())
                line->m_budget = LineBudget{0, 0, ScheduleFit::MinPeriodMs, false};
            // A device or a gateway named at start is opened on it by
            // either schedule.
            if (line->m_settings.port >= FirstBoundPort)
                options.target = targetOf(l);
        }
        if (m_options.polling == StationPolling::Logger)
            options.schedule = loggerSchedule(line->m_budget, l.responseTimeoutMs);
        line->m_line = std::make_unique<Line>(m_clock, options);
        for (const int32_t a : l.addresses) {
            auto m = std::make_unique<StationMeter>();
            m->m_identity = MeterIdentity(l, a, files);
            m->m_lineIndex = lineIndex;
            m->m_lineLabel = line->label();
            QString db = sampleDbOf ? sampleDbOf(lineIndex, a) : QString();
            if (db.isEmpty())
                db = files == MeterIdentity::Files::Alone && !m_options.aloneSampleDbPath.isEmpty()
                         ? m_options.aloneSampleDbPath
                         : m->m_identity.sampleDbPath();
            QThread* storeHost = m_storeThreads ? m_storeThreads->threadFor(lineIndex) : nullptr;
            m->m_meter = std::make_unique<Meter>(
                *line->m_line, m_clock,
                MeterOptions{db, storeHost, m_options.commitIntervalS,
                             attached ? RecordKeeper::Logger : RecordKeeper::Own});
            const int meterIndex = int(m_meters.size());
            Meter* meter = m->m_meter.get();
            connect(&meter->linkMonitor(), &LinkMonitor::stateChanged, this,
                    [this, meterIndex](LinkState s) { emit linkStateChanged(meterIndex, s); });
            connect(meter, &Meter::storeStatusChanged, this,
                    [this, meterIndex](const StoreStatus& s) {
                        emit storeStatusChanged(meterIndex, s);
                    });
            m_meters.push_back(std::move(m));
        }
        m_lines.push_back(std::move(line));
    }
    return QString();
}

QString Station::rebuild(const std::vector<LineSpec>& specs, StationPolling polling)
{
    if (QString why = refusal(specs); !why.isEmpty())
        return why;
    // Records of the old meters that cannot reach their files now stay
    // with their meters until they do.
    for (const auto& m : m_meters)
        if (!m->m_meter->storeStatus().ok || m->m_meter->unstoredRecords() > 0)
            return QStringLiteral("records of %1 wait to be stored").arg(m->m_identity.id());
    closeLines();
    beginStop();
    finishStoring();
    stopPublishing();
    m_hub.reset();    // its outboxes read the meters' files
    m_meters.clear(); // before their lines
    m_lines.clear();
    m_storeThreads.reset();
    m_started = false;
    m_offer.reset(); // the new lines are the station's own
    m_options.polling = polling;
    if (QString why = build(specs); !why.isEmpty())
        return why;
    start();
    openLines();
    return QString();
}

DataFolderLock::Result Station::lockDataFolder()
{
    return m_lock.acquire();
}

bool Station::start()
{
    Q_ASSERT(!m_started);
    m_started = true;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        StationLine& line = *m_lines[i];
        line.m_line->start();
        const Poller* poller = line.m_line->poller();
        connect(poller, &Poller::scheduleFitted, this, [this, i, poller](bool periodChanged) {
            if (const ScheduleFit* fit = poller->fit()) {
                m_lines[i]->m_budget =
                    LineBudget{fit->msPerMeter(), fit->metersPerSecond(), fit->periodMs(), true};
                emit lineScheduleChanged(int(i), periodChanged);
            }
        });
    }
    for (auto& m : m_meters)
        m->m_meter->start();
    // Attached, the logger publishes its meters' records.
    if (!m_options.mqtt.enabled || m_offer)
        return true;
    if (meterCount() > 1)
        return startHub();
    for (int i = 0; i < meterCount(); ++i)
        if (!startPublisher(i))
            return false;
    return true;
}

bool Station::startHub()
{
    // Several meters share one connection: the station's own client id and
    // status topic, whose will marks its meters offline; each meter keeps
    // its own topics and retained status.
    m_hub = std::make_unique<MqttHub>(resolvedStationMqttSettings(m_options.mqtt));
    connect(m_hub.get(), &MqttHub::message, this,
            [this](int meter, MqttPublisher::Event e, const QString& text) {
                emit publishEvent(meter, e, text);
            });
    for (auto& m : m_meters) {
        const int n = m_hub->addMeter(m->m_meter->sampleDbPath(),
                                      resolvedMqttSettings(m_options.mqtt, m->m_identity),
                                      std::make_shared<LinkColumn>());
        // The store thread tells the hub of each commit itself: the
        // station's thread is not woken for it.
        if (StoreThread* store = m->m_meter->store())
            store->watchCommits(
                [notice = m_hub->storedNotice(n)](const StoreCommit&) { notice(); });
    }
    return m_hub->start();
}

bool Station::startPublisher(int meterIndex)
{
    StationMeter& m = *m_meters[size_t(meterIndex)];
    // One connection per meter, each with its own client id, retained
    // status and will.
    m.m_publisher = std::make_unique<MqttPublisher>(
        m.m_meter->sampleDbPath(), resolvedMqttSettings(m_options.mqtt, m.m_identity));
    m.m_publisher->setLinkColumn(std::make_shared<LinkColumn>());
    connect(m.m_publisher.get(), &MqttPublisher::message, this,
            [this, meterIndex](MqttPublisher::Event e, const QString& text) {
                emit publishEvent(meterIndex, e, text);
            });
    connect(m.m_meter.get(), &Meter::recordsCommitted, m.m_publisher.get(),
            &MqttPublisher::recordsStored);
    return m.m_publisher->start();
}

void Station::openOn(StationLine& line, int index)
{
    for (auto& m : m_meters) {
        if (m->m_lineIndex != index)
            continue;
        LinkSettings s = line.m_settings;
        s.address = m->m_identity.address();
        m->m_meter->useLink(s);
    }
    line.m_line->open(line.m_settings);
}

void Station::openLines()
{
    for (int i = 0; i < lineCount(); ++i)
        openOn(*m_lines[size_t(i)], i);
}

void Station::openLine(int index, const LinkSettings& settings, const LineTarget& target)
{
    StationLine& line = *m_lines.at(size_t(index));
    const bool bound = settings.port >= FirstBoundPort;
    line.m_settings = LinkSettings{settings.port, settings.baud, settings.parity, 0};
    line.m_spec.port = bound ? 0 : settings.port;
    line.m_spec.device = bound ? target.device : QString();
    line.m_spec.tcpHost = bound ? target.tcpHost : QString();
    line.m_spec.tcpPort = target.tcpPort;
    line.m_spec.baud = settings.baud;
    line.m_spec.parity = settings.parity;
    line.m_line->setTarget(bound ? target : LineTarget{});
    std::vector<int> onLine;
    for (int i = 0; i < meterCount(); ++i)
        if (m_meters[size_t(i)]->m_lineIndex == index)
            onLine.push_back(i);
    // Each of several meters is named by its files, which stay; a meter
    // alone on its line follows to the address and target given.
    if (onLine.size() == 1) {
        line.m_spec.addresses = {settings.address};
        const StationMeter& m = *m_meters[size_t(onLine.front())];
        rename(onLine.front(), MeterIdentity(line.m_spec, settings.address, m.m_identity.files()));
    }
    openOn(line, index);
}

void Station::reopenLine(int index)
{
    openOn(*m_lines.at(size_t(index)), index);
}

void Station::closeLine(int index)
{
    m_lines.at(size_t(index))->m_line->close();
}

void Station::closeLines()
{
    for (auto& line : m_lines)
        line->m_line->close();
}

void Station::followAddress(int meterIndex, int32_t address)
{
    StationMeter& m = *m_meters.at(size_t(meterIndex));
    StationLine& line = *m_lines[size_t(m.m_lineIndex)];
    std::replace(line.m_spec.addresses.begin(), line.m_spec.addresses.end(), m.address(), address);
    rename(meterIndex, MeterIdentity(line.m_spec, address, m.m_identity.files()));
    m.m_meter->followAddress(address);
}

void Station::rename(int meterIndex, const MeterIdentity& identity)
{
    StationMeter& m = *m_meters[size_t(meterIndex)];
    if (identity == m.m_identity)
        return;
    m.m_identity = identity;
    m.m_lineLabel = m_lines[size_t(m.m_lineIndex)]->label();
    // A publisher's topics, client id and will are its connection's: the
    // old one says "offline" under the old topics, a new one goes on from
    // the last record the broker acknowledged.
    const MqttSettings moved = resolvedMqttSettings(m_options.mqtt, identity);
    if (m.m_publisher && (moved.meterId != m.m_publisher->settings().meterId ||
                          moved.clientId != m.m_publisher->settings().clientId)) {
        m.m_publisher.reset();
        startPublisher(meterIndex);
    }
    emit identityChanged(meterIndex);
}

void Station::beginStop()
{
    for (auto& m : m_meters) {
        m->m_meter->stopTakingRecords();
        if (m->m_meter->storeStatus().ok)
            m->m_meter->finishStoring(); // records on their way reach the working file
    }
}

int Station::unstoredRecords() const
{
    int n = 0;
    for (const auto& m : m_meters)
        n += m->m_meter->unstoredRecords();
    return n;
}

int Station::metersWithUnstoredRecords() const
{
    return int(std::count_if(m_meters.begin(), m_meters.end(),
                             [](const auto& m) { return m->m_meter->unstoredRecords() > 0; }));
}

void Station::finishStoring()
{
    for (auto& m : m_meters)
        m->m_meter->finishStoring();
}

void Station::stopPublishing()
{
    if (m_hub)
        m_hub->stop();
    for (auto& m : m_meters)
        if (m->m_publisher)
            m->m_publisher->stop();
}

} // namespace tr
