// A line of meters, measured on the real logger (tr8420p-logger) against the
// wire-paced simulator: the meters one line polls each second at 9600 8N1
// beside the physical maximum of their frames' wire time; the fresh records
// of 32 meters behind one Modbus TCP gateway whose exchanges take 2 ms,
// beside the bare loop against the same simulator; the records the
// answering meters keep when one of eight is silent, beside none silent; and
// the logger's CPU time and resident memory per meter beside a bare C loop
// (bare libmodbus and the bare SQLite C API, bench_lines_bare) doing the
// same reads and one commit per meter and second; the bytes the logger
// writes per meter and second (/proc/PID/io write_bytes) with every record
// committed and with records committed by tens, beside the bare loop
// committing the same way; its threads, open files and the memory of each
// added meter at 128 meters on 4 lines; 128 meters under a limit of 1024
// open files; and, with MQTT on, its CPU beside the bare loop publishing each
// record (QoS 1) over one libmosquitto connection.
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "engine/publish/MqttTestSupport.h"
#include "support/TestSupport.h"

using namespace tr::test;

namespace {

std::unique_ptr<DataDir> data;

// The frames of one meter's polls at 8N1: a request of 8 bytes; answers of
// 5 + 2 x 8 bytes (input registers), 6 (both relays), 5 + 2 x 16 (the
// parameters, every tenth poll); each frame followed by 3.5 characters of
// silence, each answer preceded by the meter's turnaround.
constexpr double Baud = 9600;
constexpr double BitsPerChar = 10; // start, 8 data, stop
constexpr double GapChars = 3.5;
constexpr int TurnaroundMs = 2;
constexpr double ExchangesPerPoll = 2 + 1.0 / 10;

double exchangeMs(double replyChars)
{
    return (8 + replyChars + 2 * GapChars) * BitsPerChar * 1000 / Baud + TurnaroundMs;
}

double pollWireMs()
{
    return exchangeMs(21) + exchangeMs(6) + exchangeMs(37) / 10;
}

QStringList pacedSim(const QString& addresses)
{
    return {QStringLiteral("--pace"),      QStringLiteral("--turnaround"),
            QString::number(TurnaroundMs), QStringLiteral("--count-requests"),
            QStringLiteral("--address"),   addresses};
}

// A child program, ended by SIGTERM; its standard error kept in a file.
class Child {
public:
    Child(const QString& program, const QStringList& args)
    {
        m_proc.setStandardOutputFile(data->path() + QStringLiteral("/child.out"));
        m_proc.setStandardErrorFile(data->path() + QStringLiteral("/child.err"));
        m_proc.start(program, args);
        m_proc.waitForStarted(5000);
    }
    ~Child() { stop(); }
    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_proc.processId()), SIGTERM);
        if (!m_proc.waitForFinished(15000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool running() const { return m_proc.state() == QProcess::Running; }
    pid_t pid() const { return pid_t(m_proc.processId()); }

private:
    QProcess m_proc;
};

// CPU seconds (user and system, all threads) of a live process.
double cpuSeconds(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 here.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(::sysconf(_SC_CLK_TCK));
}

// Resident memory of a live process, in kB.
double rssKb(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// A field of /proc/PID/status ("Threads:"), as a number.
double statusField(pid_t pid, const QByteArray& name)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// Bytes a live process caused to be written to storage (/proc/PID/io).
double writeBytes(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toDouble();
    return 0;
}

int openFiles(pid_t pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

long framesIn(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLong() : -1;
}

// One meter's records: the instant in seconds and input register 1, which
// the simulator sets to the count of requests it received, so that a record
// with the count of the one before it holds no new poll.
struct Record {
    double seconds;
    double requests;
};

std::vector<Record> recordsOf(const QString& path)
{
    std::vector<Record> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT (w_date + w_time) * 86400.0, v0 FROM pv_data "
                               "ORDER BY w_date + w_time",
                               -1, &q, nullptr) == SQLITE_OK)
            while (sqlite3_step(q) == SQLITE_ROW)
                out.push_back({sqlite3_column_double(q, 0), sqlite3_column_double(q, 1)});
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return out;
}

QString meterFile(const QString& id)
{
    return data->path() + QStringLiteral("/meters/") + id + QStringLiteral("/Rdatabj.db");
}

// Records and records with a new poll in the last whole seconds of the
// run, the last one left out: the seconds the frames were counted in, well
// past the start, whose first rounds find the port still opening.
struct Kept {
    double seconds = 0;
    double records = 0;
    double fresh = 0;
};

constexpr int WindowMs = 10000;

Kept kept(const QStringList& files)
{
    std::vector<std::vector<Record>> all;
    double to = 1e300;
    for (const QString& f : files) {
        all.push_back(recordsOf(f));
        if (all.back().size() < 2)
            return {};
        to = std::min(to, all.back().back().seconds);
    }
    const double from = to - WindowMs / 1000;
    Kept k;
    k.seconds = WindowMs / 1000;
    for (const auto& records : all)
        for (size_t i = 1; i < records.size(); ++i) {
            const double t = records[i].seconds;
            if (t < from - 0.5 || t >= from + k.seconds - 0.5)
                continue;
            ++k.records;
            k.fresh += records[i].requests != records[i - 1].requests;
        }
    return k;
}

bool waitForRecords(const QStringList& files, int records, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        bool all = true;
        for (const QString& f : files)
            all = all && QFileInfo::exists(f) && int(recordsOf(f).size()) >= records;
        if (all)
            return true;
        QThread::msleep(200);
    }
    return false;
}

void clearMeters()
{
    for (const char* end : {"", "-wal", "-shm"})
        QFile::remove(data->dbPath() + QLatin1String(end));
    QDir(data->path() + QStringLiteral("/meters")).removeRecursively();
    QDir(data->path() + QStringLiteral("/bare")).removeRecursively();
}

QStringList meterIds(const QString& prefix, int from, int to)
{
    QStringList ids;
    for (int a = from; a <= to; ++a)
        ids << prefix + QString::number(a);
    return ids;
}

QStringList files(const QStringList& ids)
{
    QStringList out;
    for (const QString& id : ids)
        out << meterFile(id);
    return out;
}

// The logger on port 1 with addresses 1..listed against the simulator
// answering 1..answering: the records the answering meters keep, and the
// frames the line carries per second.
struct LineRun {
    Kept kept;
    double exchangesPerSecond = 0;
    bool ok = false;
};

LineRun runLine(int listed, int answering)
{
    clearMeters();
    const QString frames = data->path() + QStringLiteral("/frames");
    Simulator sim(pacedSim(QStringLiteral("1-%1").arg(answering)) +
                  QStringList{QStringLiteral("--frames-file"), frames});
    LineRun r;
    if (!sim.isReady())
        return r;
    Child logger(binDir() + QStringLiteral("/tr8420p-logger"),
                 {QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--address"),
                  QStringLiteral("1-%1").arg(listed)});
    // One meter alone keeps the data folder's own file.
    const QStringList answeringFiles = listed == 1
                                           ? QStringList{data->dbPath()}
                                           : files(meterIds(QStringLiteral("com1-"), 1, answering));
    if (!waitForRecords(answeringFiles, 2, 20000))
        return r;
    QThread::msleep(1500);
    QElapsedTimer t;
    t.start();
    const long f0 = framesIn(frames);
    QThread::msleep(WindowMs);
    const long f1 = framesIn(frames);
    r.exchangesPerSecond = double(f1 - f0) * 1000.0 / double(t.elapsed());
    QThread::msleep(1500);
    logger.stop();
    r.kept = kept(answeringFiles);
    r.ok = r.kept.seconds > 0;
    return r;
}

// The figures the table at the end sets beside their baselines.
std::map<std::string, double> summary;

// Meters per second on one line of N meters at 9600 8N1.
void BM_LineMeters9600(benchmark::State& st)
{
    const int n = int(st.range(0));
    LineRun r;
    for (auto _ : st)
        r = runLine(n, n);
    if (!r.ok) {
        st.SkipWithError("the logger stored no records");
        return;
    }
    const double perMeter = r.kept.seconds * n;
    const double maxExchanges = ExchangesPerPoll * 1000 / pollWireMs();
    const double wanted = ExchangesPerPoll * n;
    st.counters["meters"] = n;
    st.counters["records_per_meter_s"] = r.kept.records / perMeter;
    st.counters["fresh_per_meter_s"] = r.kept.fresh / perMeter;
    st.counters["fresh_floor"] = std::min(1.0, 1000 / (pollWireMs() * n));
    st.counters["exchanges_s"] = r.exchangesPerSecond;
    st.counters["wire_max_exch_s"] = maxExchanges;
    st.counters["wanted_exch_s"] = wanted;
    // What the line carried beside what the wire allows for what is wanted.
    st.counters["ratio"] = r.exchangesPerSecond / std::min(wanted, maxExchanges);
    summary["exchanges" + std::to_string(n)] = r.exchangesPerSecond;
    summary["wire_exchanges" + std::to_string(n)] = std::min(wanted, maxExchanges);
    summary["fresh" + std::to_string(n)] = r.kept.fresh / perMeter;
    summary["wire_fresh" + std::to_string(n)] = std::min(1.0, 1000 / (pollWireMs() * n));
}

// 32 meters behind one Modbus TCP gateway whose exchanges take 2 ms (a
// native device's pace): the records with a poll of their own per meter
// and second, the logger's and the bare loop's against the same simulator.
constexpr int GatewayMeters = 32;

void gatewayRun(benchmark::State& st, bool bare, const std::string& key)
{
    clearMeters();
    const int port = freeLoopbackPort();
    Gateway gateway(
        port, QStringLiteral("1-%1").arg(GatewayMeters),
        {QStringLiteral("--turnaround"), QStringLiteral("2"), QStringLiteral("--count-requests")});
    if (!gateway.isReady()) {
        st.SkipWithError("no gateway");
        return;
    }
    const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString out = data->path() + QStringLiteral("/bare");
    QStringList watched;
    for (int a = 1; a <= GatewayMeters; ++a)
        watched << (bare ? out + QStringLiteral("/line1-%1.db").arg(a)
                         : meterFile(QStringLiteral("127.0.0.1-%1-%2").arg(port).arg(a)));
    QDir().mkpath(out);
    Child child(bare ? binDir() + QStringLiteral("/bench_lines_bare")
                     : binDir() + QStringLiteral("/tr8420p-logger"),
                bare ? QStringList{QStringLiteral("tcp:") + target, out, QStringLiteral("1"),
                                   QString::number(GatewayMeters), QStringLiteral("1")}
                     : QStringList{QStringLiteral("--tcp"), target, QStringLiteral("--address"),
                                   QStringLiteral("1-%1").arg(GatewayMeters)});
    if (!waitForRecords(watched, 2, 20000)) {
        st.SkipWithError("no records");
        return;
    }
    QThread::msleep(1500 + WindowMs + 1500);
    child.stop();
    const Kept k = kept(watched);
    if (k.seconds <= 0) {
        st.SkipWithError("no records");
        return;
    }
    const double perMeter = k.seconds * GatewayMeters;
    st.counters["records_per_meter_s"] = k.records / perMeter;
    st.counters["fresh_per_meter_s"] = k.fresh / perMeter;
    summary[key] = k.fresh / perMeter;
}

void BM_GatewayLogger(benchmark::State& st)
{
    for (auto _ : st)
        gatewayRun(st, false, "gateway_fresh");
}

void BM_GatewayBare(benchmark::State& st)
{
    for (auto _ : st)
        gatewayRun(st, true, "gateway_bare_fresh");
}

// Eight meters listed; the simulator answers the first seven, or all eight.
void silentRun(benchmark::State& st, int answering)
{
    LineRun r;
    for (auto _ : st)
        r = runLine(8, answering);
    if (!r.ok) {
        st.SkipWithError("the logger stored no records");
        return;
    }
    // The seven that answer in both runs.
    const double perMeter = r.kept.seconds * answering;
    st.counters["records_share"] = r.kept.records / perMeter;
    st.counters["fresh_share"] = r.kept.fresh / perMeter;
    st.counters["exchanges_s"] = r.exchangesPerSecond;
    summary[answering == 7 ? "fresh_one_silent" : "fresh_none_silent"] = r.kept.fresh / perMeter;
}

void BM_EightOneSilent(benchmark::State& st)
{
    silentRun(st, 7);
}
void BM_EightNoneSilent(benchmark::State& st)
{
    silentRun(st, 8);
}

// The records in every sample file of the run, the logger's (one folder per
// meter) and the bare loop's: what a figure per meter and second rests on,
// since a line of more meters than the wire carries in a second takes more
// than a second over a round in the bare loop.
double recordsStored()
{
    QStringList paths;
    for (const QFileInfo& d : QDir(data->path() + QStringLiteral("/meters"))
                                  .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        paths << d.filePath() + QStringLiteral("/Rdatabj.db");
    for (const QFileInfo& f :
         QDir(data->path() + QStringLiteral("/bare")).entryInfoList({QStringLiteral("*.db")}))
        paths << f.filePath();
    double n = 0;
    for (const QString& path : paths) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pv_data", -1, &q, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(q) == SQLITE_ROW)
                n += double(sqlite3_column_int64(q, 0));
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
    }
    return n;
}

// CPU time and resident memory of 4 lines of M meters each.
constexpr int Lines = 4;
constexpr int CpuWindowMs = 10000;

void measureChild(benchmark::State& st, Child& child, const QStringList& watched, int meters,
                  const std::string& key, int windowMs = CpuWindowMs)
{
    if (!child.running() || !waitForRecords(watched, 2, 30000)) {
        st.SkipWithError("no records");
        return;
    }
    // Past the files' creation and the first commits.
    QThread::msleep(3000);
    const double c0 = cpuSeconds(child.pid());
    const double w0 = writeBytes(child.pid());
    const double r0 = recordsStored();
    QElapsedTimer t;
    t.start();
    QThread::msleep(windowMs);
    const double cpu = cpuSeconds(child.pid()) - c0;
    const double written = writeBytes(child.pid()) - w0;
    const double seconds = double(t.elapsed()) / 1000;
    const double records = std::max(1.0, recordsStored() - r0);
    const double rss = rssKb(child.pid());
    const double threads = statusField(child.pid(), "Threads:");
    const int files = openFiles(child.pid());
    child.stop();
    const std::string m = std::to_string(meters);
    st.counters["meters"] = meters;
    st.counters["cpu_ms_per_meter_s"] = cpu * 1000 / seconds / meters;
    st.counters["rss_MB"] = rss / 1024;
    st.counters["threads"] = threads;
    st.counters["open_files"] = files;
    st.counters["written_KB_per_meter_s"] = written / 1024 / seconds / meters;
    st.counters["records_per_meter_s"] = records / seconds / meters;
    st.counters["cpu_ms_per_record"] = cpu * 1000 / records;
    st.counters["written_KB_per_record"] = written / 1024 / records;
    summary[key + "_cpu"] = cpu * 1000 / seconds / meters;
    summary[key + "_cpu" + m] = cpu * 1000 / seconds / meters;
    summary[key + "_rss" + m] = rss / 1024;
    summary[key + "_threads" + m] = threads;
    summary[key + "_files" + m] = files;
    summary[key + "_written" + m] = written / 1024 / seconds / meters;
    summary[key + "_cpu_record" + m] = cpu * 1000 / records;
    summary[key + "_written_record" + m] = written / 1024 / records;
}

struct Sims {
    explicit Sims(int perLine)
    {
        for (int k = 1; k <= Lines; ++k)
            sims.push_back(
                std::make_unique<Simulator>(pacedSim(QStringLiteral("1-%1").arg(perLine)), k));
    }
    bool ready() const
    {
        return std::all_of(sims.begin(), sims.end(), [](const auto& s) { return s->isReady(); });
    }
    std::vector<std::unique_ptr<Simulator>> sims;
};

// The config file of 4 lines of perLine meters, with extra sections after
// them; gives the files of each line's first and last meter.
QStringList writeLinesConfig(int perLine, const QByteArray& extra)
{
    QByteArray config;
    QStringList watched;
    for (int k = 1; k <= Lines; ++k) {
        const QString name = QStringLiteral("l%1").arg(k);
        config += QStringLiteral("[line.%1]\nport=%2\nbaud=9600\nparity=none\naddresses=1-%3\n\n")
                      .arg(name)
                      .arg(k)
                      .arg(perLine)
                      .toUtf8();
        watched << meterFile(name + QStringLiteral("-1"))
                << meterFile(name + QStringLiteral("-%1").arg(perLine));
    }
    QDir().mkpath(QFileInfo(data->settingsPath()).absolutePath());
    QFile f(data->settingsPath());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(config + extra);
    f.close();
    return watched;
}

QByteArray mqttSection(int port)
{
    return QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\n\n").arg(port).toUtf8();
}

// The logger on 4 lines of perLine meters: extra config sections, a key for
// its figures, a window; wrapped in a command (prlimit) when given.
void runLogger(benchmark::State& st, int perLine, const QByteArray& extra, const std::string& key,
               int windowMs = CpuWindowMs, const QStringList& wrapper = {})
{
    clearMeters();
    Sims sims(perLine);
    if (!sims.ready()) {
        st.SkipWithError("no simulator");
        return;
    }
    const QStringList watched = writeLinesConfig(perLine, extra);
    const QString logger = binDir() + QStringLiteral("/tr8420p-logger");
    Child child(wrapper.isEmpty() ? logger : wrapper.front(),
                wrapper.isEmpty() ? QStringList{} : wrapper.mid(1) << logger);
    measureChild(st, child, watched, Lines * perLine, key, windowMs);
    QFile::remove(data->settingsPath());
}

void runBare(benchmark::State& st, int perLine, int commitEvery, int mqttPort,
             const std::string& key, int windowMs = CpuWindowMs)
{
    clearMeters();
    Sims sims(perLine);
    if (!sims.ready()) {
        st.SkipWithError("no simulator");
        return;
    }
    const QString out = data->path() + QStringLiteral("/bare");
    QDir().mkpath(out);
    QStringList watched;
    for (int k = 1; k <= Lines; ++k)
        watched << out + QStringLiteral("/line%1-1.db").arg(k)
                << out + QStringLiteral("/line%1-%2.db").arg(k).arg(perLine);
    QStringList args{data->path() + QStringLiteral("/ports"), out, QString::number(Lines),
                     QString::number(perLine), QString::number(commitEvery)};
    if (mqttPort)
        args << QString::number(mqttPort);
    Child bare(binDir() + QStringLiteral("/bench_lines_bare"), args);
    measureChild(st, bare, watched, Lines * perLine, key, windowMs);
}

void BM_LoggerFourLines(benchmark::State& st)
{
    for (auto _ : st)
        runLogger(st, int(st.range(0)), {}, "logger");
}

void BM_BareCFourLines(benchmark::State& st)
{
    for (auto _ : st)
        runBare(st, int(st.range(0)), 1, 0, "bare");
}

// Records committed by tens, and the bare loop committing ten records of a
// meter in one transaction; over 30 s, three commits of each meter.
constexpr int CommitTenWindowMs = 30000;

void BM_LoggerCommitTen(benchmark::State& st)
{
    for (auto _ : st)
        runLogger(st, int(st.range(0)), "[store]\ncommit_interval=10\n\n", "logger_ten",
                  CommitTenWindowMs);
}

void BM_BareCommitTen(benchmark::State& st)
{
    for (auto _ : st)
        runBare(st, int(st.range(0)), 10, 0, "bare_ten", CommitTenWindowMs);
}

// 128 meters with MQTT on, to one broker; the logger also under a limit of
// 1024 open files (soft and hard, so that it cannot raise it).
std::unique_ptr<Broker> broker;
std::unique_ptr<QTemporaryDir> brokerDir;

bool brokerUp()
{
    if (!broker) {
        brokerDir = std::make_unique<QTemporaryDir>();
        broker = std::make_unique<Broker>(brokerDir->path());
        if (!broker->start())
            broker.reset();
    }
    return broker != nullptr;
}

void BM_LoggerMqtt(benchmark::State& st)
{
    for (auto _ : st) {
        if (!brokerUp()) {
            st.SkipWithError("no broker");
            return;
        }
        runLogger(st, int(st.range(0)), mqttSection(broker->port()), "logger_mqtt");
    }
}

void BM_BareMqtt(benchmark::State& st)
{
    for (auto _ : st) {
        if (!brokerUp()) {
            st.SkipWithError("no broker");
            return;
        }
        runBare(st, int(st.range(0)), 1, broker->port(), "bare_mqtt");
    }
}

// Under 1024 open files: whether every meter stores, and how many store
// failures the logger said.
void BM_LoggerFileLimit(benchmark::State& st)
{
    const int perLine = int(st.range(0));
    for (auto _ : st) {
        if (!brokerUp()) {
            st.SkipWithError("no broker");
            return;
        }
        runLogger(st, perLine, mqttSection(broker->port()), "logger_limit", CpuWindowMs,
                  {QStringLiteral("prlimit"), QStringLiteral("--nofile=1024:1024")});
        QFile err(data->path() + QStringLiteral("/child.err"));
        err.open(QIODevice::ReadOnly);
        const QByteArray text = err.readAll();
        int failures = 0, mqttProblems = 0;
        for (const QByteArray& line : text.split('\n')) {
            failures += line.contains("store failing");
            mqttProblems += line.contains("mqtt:") && !line.contains("connected") &&
                            !line.contains("stopped") && !line.contains("catching up") &&
                            !line.contains("caught up");
        }
        int storing = 0;
        for (int k = 1; k <= Lines; ++k)
            for (int a = 1; a <= perLine; ++a)
                storing += recordsOf(meterFile(QStringLiteral("l%1-%2").arg(k).arg(a))).size() >= 2;
        st.counters["store_failures"] = failures;
        st.counters["mqtt_problems"] = mqttProblems;
        st.counters["meters_storing"] = storing;
        summary["limit_failures"] = failures;
        summary["limit_mqtt_problems"] = mqttProblems;
        summary["limit_storing"] = storing;
        summary["limit_meters"] = Lines * perLine;
    }
}

// One row: the figure, the kind of its baseline (floor: the wire's; bare:
// the bare C loop; earlier: the program's own other run), both, the ratio.
void row(const std::string& label, const char* kind, const std::string& figure,
         const std::string& baseline)
{
    if (!summary.count(figure) || !summary.count(baseline))
        return;
    const double a = summary[figure], b = summary[baseline];
    std::printf("%-70s %-8s %10.4f %10.4f %7.3f\n", label.c_str(), kind, a, b, b > 0 ? a / b : 0.0);
}

void printSummary()
{
    std::printf("\nbaseline: floor = the wire's physical maximum at 9600 8N1; bare = a bare C "
                "loop over libmodbus and the SQLite C API; earlier = the program's own other "
                "run\n");
    std::printf("%-70s %-8s %10s %10s %7s\n", "figure / baseline", "baseline", "figure", "baseline",
                "ratio");
    for (int n : {1, 14, 15}) {
        const std::string m = std::to_string(n), meters = m + (n == 1 ? " meter" : " meters");
        row("exchanges per second, " + meters + " on a line / the wire's maximum", "floor",
            "exchanges" + m, "wire_exchanges" + m);
        row("fresh records per meter and second, " + meters + " / the wire's maximum", "floor",
            "fresh" + m, "wire_fresh" + m);
    }
    // Seven answering meters take 7 polls' wire time a second, well inside
    // the second: the wire lets every record of theirs be fresh.
    summary["wire_fresh7"] = std::min(1.0, 1000 / (pollWireMs() * 7));
    row("fresh records of 7 answering, 1 of 8 silent / the wire's maximum", "floor",
        "fresh_one_silent", "wire_fresh7");
    row("fresh records of 7 answering, 1 of 8 silent / none silent", "earlier", "fresh_one_silent",
        "fresh_none_silent");
    row("fresh records per meter and second, 32 meters behind a 2 ms gateway: logger / bare C",
        "bare", "gateway_fresh", "gateway_bare_fresh");
    summary["one_per_second"] = 1;
    row("fresh records per meter and second, 32 meters behind a 2 ms gateway / one", "floor",
        "gateway_fresh", "one_per_second");
    row("CPU ms per meter and second, 32 meters: logger / bare C", "bare", "logger_cpu",
        "bare_cpu");
    for (const auto& [few, many] : {std::pair{Lines * 2, Lines * 8}, {Lines * 8, Lines * 32}}) {
        const std::string lf = "logger_rss" + std::to_string(few),
                          lm = "logger_rss" + std::to_string(many),
                          bf = "bare_rss" + std::to_string(few),
                          bm = "bare_rss" + std::to_string(many);
        if (!summary.count(lf) || !summary.count(lm) || !summary.count(bf) || !summary.count(bm))
            continue;
        const std::string span = std::to_string(few) + "_" + std::to_string(many);
        summary["logger_rss_per_meter" + span] = (summary[lm] - summary[lf]) / (many - few);
        summary["bare_rss_per_meter" + span] = (summary[bm] - summary[bf]) / (many - few);
        row("MB of resident memory per added meter (" + std::to_string(few) + " to " +
                std::to_string(many) + "): logger / bare C",
            "bare", "logger_rss_per_meter" + span, "bare_rss_per_meter" + span);
    }
    const int all = Lines * 32;
    const std::string n = std::to_string(all);
    row("threads, " + n + " meters on 4 lines: logger / bare C", "bare", "logger_threads" + n,
        "bare_threads" + n);
    summary["threads_allowed"] = 2 * Lines + 10;
    row("threads, " + n + " meters on 4 lines: logger / 2 per line + 10", "floor",
        "logger_threads" + n, "threads_allowed");
    row("open files, " + n + " meters: logger / bare C", "bare", "logger_files" + n,
        "bare_files" + n);
    row("open files, " + n + " meters with MQTT: logger / bare C", "bare", "logger_mqtt_files" + n,
        "bare_mqtt_files" + n);
    row("threads, " + n + " meters with MQTT: logger / bare C", "bare", "logger_mqtt_threads" + n,
        "bare_mqtt_threads" + n);
    for (int m : {Lines * 8, Lines * 32})
        row("KB written per meter and second, commit every record, " + std::to_string(m) +
                " meters: logger / bare C",
            "bare", "logger_written" + std::to_string(m), "bare_written" + std::to_string(m));
    row("KB written per meter and second, commit every 10 s, 32 meters: logger / bare C", "bare",
        "logger_ten_written32", "bare_ten_written32");
    row("KB written per meter and second, commit every 10 s / every record (logger, 32 meters)",
        "earlier", "logger_ten_written32", "logger_written32");
    row("CPU ms per meter and second, " + n + " meters: logger / bare C", "bare", "logger_cpu" + n,
        "bare_cpu" + n);
    row("CPU ms per meter and second, " + n +
            " meters with MQTT: logger / bare C with one libmosquitto connection",
        "bare", "logger_mqtt_cpu" + n, "bare_mqtt_cpu" + n);
    // Per record stored: the bare loop takes a record of each meter only as
    // often as its round of the line comes, the logger every second.
    row("CPU ms per record, " + n + " meters with MQTT: logger / bare C", "bare",
        "logger_mqtt_cpu_record" + n, "bare_mqtt_cpu_record" + n);
    for (const auto& [label, logger, bare] :
         {std::tuple{"commit every record, 32 meters", "logger_written_record32",
                     "bare_written_record32"},
          {"commit every record, 128 meters with MQTT", "logger_mqtt_written_record128",
           "bare_mqtt_written_record128"},
          {"commit every 10 s, 32 meters", "logger_ten_written_record32",
           "bare_ten_written_record32"}})
        row(std::string("KB written per record, ") + label + ": logger / bare C", "bare", logger,
            bare);
    row("meters storing under 1024 open files (soft and hard), MQTT on / meters", "floor",
        "limit_storing", "limit_meters");
    if (summary.count("limit_failures"))
        std::printf("store failures said under 1024 open files: %.0f; MQTT problems said: %.0f\n",
                    summary["limit_failures"], summary["limit_mqtt_problems"]);
}

} // namespace

BENCHMARK(BM_LineMeters9600)->Arg(1)->Arg(14)->Arg(15)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GatewayLogger)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GatewayBare)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EightOneSilent)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EightNoneSilent)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoggerFourLines)->Arg(2)->Arg(8)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareCFourLines)->Arg(2)->Arg(8)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoggerCommitTen)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareCommitTen)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoggerMqtt)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareMqtt)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoggerFileLimit)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data = std::make_unique<DataDir>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    broker.reset();
    brokerDir.reset();
    data.reset();
    return 0;
}
