// The web front end: the metrics of 128 meters, written in this process by
// the server's own handler beside a bare loop writing the same text from the
// same values, and scraped over HTTP from the real logger; a full ring's
// records through the API (curl writing them to a file) beside tr8420p-export
// of the same ring to a file;
// and the logger's CPU time with the dashboard open in Chromium beside the
// same span without it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "BenchSupport.h"
#include "link/Line.h"
#include "link/LinkLibrary.h"
#include "meter/Meter.h"
#include "support/TestSupport.h"
#include "web/Chromium.h"
#include "web/Metrics.h"
#include "web/WebServer.h"

using namespace tr;
using namespace tr::test;

namespace {

// Also the number of rows in bareMetrics' label table and the count of answering meters LoggerRun
// waits for, so it has to agree with the address range "1-128" given to the simulator and the
// logger.
constexpr int Meters = 128;

// 128 meters of two lines in this process, not polled: the handler's work
// is the same for any values.
struct LocalServer {
    // Members are destroyed in reverse order: the server, which holds pointers to the meters and
    // link monitors, goes first, then the meters, then the lines and the clock they were built on.
    // Keep this order when adding members.
    SystemClock clock;
    // Held by pointer so that a Line stays at one address while the vector grows; webLines takes
    // the address of its monitor as soon as it is added.
    std::vector<std::unique_ptr<Line>> lines;
    std::vector<std::unique_ptr<Meter>> meters;
    std::unique_ptr<WebServer> server;
    LocalServer(const QString& folder)
    {
        auto library = std::make_shared<LinkLibrary>(LinkLibrary::defaultPath());
        std::vector<WebMeter> served;
        std::vector<WebLine> webLines;
        for (int l = 0; l < 2; ++l) {
            LineOptions options{LinkLibrary::defaultPath(), library, true, {}, {}};
            lines.push_back(std::make_unique<Line>(clock, options));
            webLines.push_back({QStringLiteral("line%1").arg(l + 1), &lines.back()->linkMonitor()});
        }
        for (int i = 0; i < Meters; ++i) {
            // Meters alternate between the two lines, addresses counting up on both: i = 0 gives
            // line1-1, i = 1 gives line2-1 and i = 127 gives line2-64.
            const QString id = QStringLiteral("line%1-%2").arg(i % 2 + 1).arg(i / 2 + 1);
            meters.push_back(std::make_unique<Meter>(
                *lines[size_t(i % 2)], clock,
                MeterOptions{folder + u'/' + id + QStringLiteral("/Rdatabj.db")}));
            served.push_back({id, webLines[size_t(i % 2)].name, i / 2 + 1, meters.back().get()});
        }
        server = std::make_unique<WebServer>(std::move(served), std::move(webLines));
    }
};

// Set in main before the benchmarks run. The folder has to exist before local and logger, which
// both place their meter files below it.
std::unique_ptr<DataDir> data;
std::unique_ptr<LocalServer> local;

// The same text as writeMetrics, by a bare loop: one snprintf of the labels
// per meter, then for each family a line per meter of the name, the labels
// and the value.
void bareMetrics(std::string& out, const std::vector<MeterFigures>& meters,
                 const std::vector<LineFigures>& lines, const ProcessFigures& p)
{
    struct F {
        const char* head;
        const char* name;
    };
    // Each family's HELP and TYPE lines, as writeMetrics has them.
    static std::vector<std::string> heads;
    // Filled on the first call and kept. With no meters and no lines writeMetrics still gives the
    // head of each family, which are cut out here in the order written; the fixed indexes 0 to 19
    // below depend on that order.
    if (heads.empty()) {
        std::string reference;
        writeMetrics(reference, {}, {}, p);
        size_t at = 0;
        while (at < reference.size()) {
            const size_t help = reference.find("# HELP ", at);
            if (help == std::string::npos)
                break;
            // The cut runs from "# HELP " through the newline that ends the TYPE line. Sample
            // lines that follow, such as the process figures, are passed over because the next
            // search looks for another "# HELP ".
            const size_t afterType = reference.find('\n', reference.find("# TYPE ", help)) + 1;
            heads.push_back(reference.substr(help, afterType - help));
            at = afterType;
        }
    }
    // One row per meter, so the caller may pass at most Meters of them. The text is left without
    // its closing brace, so that a relay or state label can still be added behind it.
    char labels[Meters][256];
    for (size_t i = 0; i < meters.size(); ++i)
        std::snprintf(labels[i], sizeof labels[i],
                      "{meter=\"%s\",line=\"%s\",address=\"%d\",unit=\"%s\"", meters[i].id.c_str(),
                      meters[i].line.c_str(), meters[i].address, meters[i].unit.c_str());
    char num[32];
    // NaN is written by hand because to_chars would give "nan". For other values to_chars writes
    // the shortest text that reads back as the same double, at most 24 characters, which fits in
    // num.
    auto value = [&](double v) {
        if (std::isnan(v)) {
            out += "NaN";
            return;
        }
        out.append(num, std::to_chars(num, num + sizeof num, v).ptr);
    };
    // Joins the open label text, the extra label and the closing brace. With l = {line="line1" and
    // an empty extra, the value 5 gives name{line="line1"} 5.
    auto line = [&](const char* name, const char* l, const char* extra, double v) {
        out += name;
        out += l;
        out += extra;
        out += "} ";
        value(v);
        out += '\n';
    };
    const double nan = std::nan("");
    const char* names[] = {"tr8420p_meter_value",
                           "tr8420p_meter_frequency",
                           "tr8420p_meter_retransmission",
                           "tr8420p_meter_relay_closed",
                           "tr8420p_meter_link_state",
                           "tr8420p_meter_fresh_record_age_seconds",
                           "tr8420p_meter_records_stored_total",
                           "tr8420p_meter_records_waiting",
                           "tr8420p_meter_storing"};
    // The outer loop goes over families and the inner one over meters, because the samples of a
    // family have to stand together under its head. The case numbers follow the order of names.
    for (int f = 0; f < 9; ++f) {
        out += heads[size_t(f)];
        for (size_t i = 0; i < meters.size(); ++i) {
            const MeterFigures& m = meters[i];
            switch (f) {
            // A meter without readings keeps its line and shows NaN, so the number of lines does
            // not depend on the meters' state.
            case 0: line(names[f], labels[i], "", m.haveReadings ? m.value : nan); break;
            case 1: line(names[f], labels[i], "", m.haveReadings ? m.frequency : nan); break;
            case 2: line(names[f], labels[i], "", m.haveReadings ? m.retransmission : nan); break;
            case 3:
                line(names[f], labels[i], ",relay=\"1\"", m.relays[0]);
                line(names[f], labels[i], ",relay=\"2\"", m.relays[1]);
                break;
            case 4:
                // One line per possible state: the comparison gives 1 for the state the meter is
                // in and 0 for the others. LoggerRun counts the 1 lines of the answering state to
                // see when the meters are up.
                for (int s = 0; s < LinkStateCount; ++s) {
                    char extra[40];
                    std::snprintf(extra, sizeof extra, ",state=\"%s\"", linkStateKey(LinkState(s)));
                    line(names[f], labels[i], extra, m.linkState == s);
                }
                break;
            case 5:
                // A negative age stands for no age to report and is written as NaN.
                line(names[f], labels[i], "", m.freshAgeSeconds < 0 ? nan : m.freshAgeSeconds);
                break;
            case 6: line(names[f], labels[i], "", double(m.recordsStored)); break;
            case 7: line(names[f], labels[i], "", m.recordsWaiting); break;
            case 8: line(names[f], labels[i], "", m.storing); break;
            }
        }
    }
    const char* lineNames[] = {"tr8420p_line_exchanges_total", "tr8420p_line_answers_total",
                               "tr8420p_line_timeouts_total", "tr8420p_line_crc_errors_total",
                               "tr8420p_line_bad_answers_total"};
    for (int f = 0; f < 5; ++f) {
        // The line families follow the nine meter families in heads, so their heads are at 9 to
        // 13.
        out += heads[size_t(9 + f)];
        for (const LineFigures& l : lines) {
            // The order must match lineNames, since f picks from both.
            const int64_t v[] = {l.exchanges, l.answers, l.timeouts, l.crcErrors, l.badAnswers};
            char lab[128];
            std::snprintf(lab, sizeof lab, "{line=\"%s\"", l.name.c_str());
            line(lineNames[f], lab, "", double(v[f]));
        }
    }
    const std::pair<const char*, double> process[] = {
        {"process_cpu_seconds_total", p.cpuSeconds},
        {"process_resident_memory_bytes", p.residentBytes},
        {"process_virtual_memory_bytes", p.virtualBytes},
        {"process_start_time_seconds", p.startTimeSeconds},
        {"process_open_fds", p.openFds},
        {"process_max_fds", p.maxFds}};
    for (int f = 0; f < 6; ++f) {
        // The last six heads, 14 to 19. These samples carry no labels, so they are written without
        // the line helper, which would add a closing brace.
        out += heads[size_t(14 + f)];
        out += process[f].first;
        out += ' ';
        value(process[f].second);
        out += '\n';
    }
}

// Times the handler's whole work, gathering the figures from the meters as well as writing them,
// while the bare loop is timed on writing alone.
void BM_MetricsHandler128(benchmark::State& st)
{
    size_t bytes = 0;
    for (auto _ : st) {
        const std::string text = local->server->metricsText();
        benchmark::DoNotOptimize(text.data());
        bytes = text.size();
    }
    st.counters["bytes"] = double(bytes);
}

void BM_MetricsBareLoop128(benchmark::State& st)
{
    // The same values the handler gathers, gathered once.
    const std::vector<MeterFigures> meters = local->server->meterFigures();
    const std::vector<LineFigures> lines = local->server->lineFigures();
    const ProcessFigures p = readProcessFigures();
    std::string bare, real;
    // This untimed call also fills the static heads, so the timed loop does not pay for building
    // them. Both writers get the same gathered figures; a second gathering could differ in ages or
    // CPU time and make the comparison fail.
    bareMetrics(bare, meters, lines, p);
    writeMetrics(real, meters, lines, p);
    // The ratio means something only if both produce the same bytes, so any difference ends the
    // benchmark with an error instead of a figure.
    if (bare != real) {
        st.SkipWithError("the bare loop writes another text");
        return;
    }
    for (auto _ : st) {
        std::string out;
        // The final size is known from the reference text, so the bare loop writes without growing
        // the string.
        out.reserve(real.size());
        bareMetrics(out, meters, lines, p);
        benchmark::DoNotOptimize(out.data());
    }
}

// The real logger on 128 simulated meters behind a gateway, with a full
// ring in the first meter's file.
struct LoggerRun {
    QProcess sim, logger;
    int httpPort = 0;
    QString firstId;
    bool ready = false;
    // The order matters: the ports are chosen first because the meter's id contains the gateway
    // port, the ring is written before the logger starts, and the simulator is up before the
    // logger connects to it. An early return leaves ready false.
    LoggerRun()
    {
        const int gateway = freeLoopbackPort();
        httpPort = freeLoopbackPort();
        // Has to equal the id the logger gives the meter at address 1, since it names the ring's
        // folder here and later the meter in the API address and in the export's arguments.
        firstId = QStringLiteral("127.0.0.1-%1-1").arg(gateway);
        const QString db =
            data->path() + QStringLiteral("/meters/") + firstId + QStringLiteral("/Rdatabj.db");
        QDir().mkpath(QFileInfo(db).absolutePath());
        // Time as days with a fraction, 1970-01-01 being day 25569; one second is 1/86400 of a
        // day.
        const double now = double(QDateTime::currentSecsSinceEpoch()) / 86400.0 + 25569.0;
        fillRing(
            db, RingSlots, 5000,
            [&](int s) { return now - ((5000 - s + RingSlots) % RingSlots + 60) / 86400.0; },
            [](int s, int k) { return k == 0 ? 2200.0f + float(s % 97) : float(k); });
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(binDir() + QStringLiteral("/tr8420p-sim"),
                  {"--tcp", QString::number(gateway), "--address", "1-128"});
        // The simulator's first output is taken as the sign that it is up, so its standard output
        // stays readable while its errors are forwarded.
        if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
            return;
        logger.setStandardErrorFile(QProcess::nullDevice());
        logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                     {"--tcp", QStringLiteral("127.0.0.1:%1").arg(gateway), "--address", "1-128",
                      "--http", QString::number(httpPort)});
        ready = logger.waitForStarted(5000);
        // Every meter answering.
        for (int i = 0; ready && i < 600; ++i) {
            QThread::msleep(100);
            // While the logger is not listening yet, scrape returns an empty text, which counts 0
            // and leads to another try. 600 tries 100 ms apart give it at least a minute.
            if (QByteArray::fromStdString(scrape()).count("state=\"answering\"} 1") == Meters)
                return;
        }
        ready = false;
    }
    ~LoggerRun()
    {
        // The logger is stopped before the simulator it polls. SIGTERM lets them end by
        // themselves; one still running after 10 s is killed when its QProcess is destroyed.
        for (QProcess* p : {&logger, &sim}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            ::kill(pid_t(p->processId()), SIGTERM);
            p->waitForFinished(10000);
        }
    }
    // One GET /metrics on a connection of its own kept for the next ones.
    std::string scrape()
    {
        // Connects on the first call and again after a failed read, which sets m_fd back to -1. An
        // empty result therefore means failure, and the caller may simply call again.
        if (m_fd < 0) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(quint16(httpPort));
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(m_fd);
                m_fd = -1;
                return {};
            }
        }
        static const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(m_fd, request, sizeof request - 1) != ssize_t(sizeof request - 1))
            return {};
        std::string in;
        size_t bodyAt = std::string::npos, length = 0;
        char buf[65536];
        // The connection stays open, so the end of the answer is found by length and not by end of
        // file. With a header of 150 bytes and a Content-Length of 60000, reading goes on until in
        // holds 60150 bytes.
        while (bodyAt == std::string::npos || in.size() < bodyAt + length) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(m_fd);
                m_fd = -1;
                return {};
            }
            in.append(buf, size_t(n));
            if (bodyAt == std::string::npos &&
                (bodyAt = in.find("\r\n\r\n")) != std::string::npos) {
                // Relies on the server sending this header in exactly this spelling; 16 is the
                // length of the text searched for.
                const size_t cl = in.find("Content-Length: ");
                length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
                bodyAt += 4;
            }
        }
        return in.substr(bodyAt);
    }
    double cpuSeconds() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(logger.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray s = f.readAll();
        // The program name stands in parentheses and may itself contain spaces or a parenthesis,
        // so fields are split after the last one. Field 0 is then the process state, and 11 and 12
        // are user and system time in clock ticks: 150 + 50 ticks at 100 a second are 2 s.
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    int m_fd = -1;
};
std::unique_ptr<LoggerRun> logger;

bool loggerReady(benchmark::State& st)
{
    // Started by the first benchmark that needs it and shared by the later ones. A failed start is
    // kept too, so those are skipped without waiting for another try.
    if (!logger)
        logger = std::make_unique<LoggerRun>();
    if (!logger->ready)
        st.SkipWithError("the logger did not start on the simulated meters");
    return logger->ready;
}

void BM_MetricsScrapeHttp128(benchmark::State& st)
{
    if (!loggerReady(st))
        return;
    size_t bytes = 0;
    for (auto _ : st) {
        std::string text = logger->scrape();
        if (text.empty()) // the server closes a connection after its last request allowed
            text = logger->scrape();
        bytes = text.size();
        if (text.empty()) {
            st.SkipWithError("a scrape failed");
            return;
        }
    }
    st.counters["bytes"] = double(bytes);
}

// The time includes starting the program, for curl and the export alike. A program that cannot
// start, crashes, takes over 120 s or returns an exit code other than 0 ends the benchmark with an
// error.
void runProgram(benchmark::State& st, const QString& program, const QStringList& args)
{
    for (auto _ : st) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            st.SkipWithError(qPrintable(program + QStringLiteral(" failed")));
            return;
        }
    }
}

void BM_RecordsApiFullRing(benchmark::State& st)
{
    if (!loggerReady(st))
        return;
    // With -f curl returns a failing exit code on an HTTP error, so an error page is not timed as
    // if it were the records.
    runProgram(st, QStringLiteral("curl"),
               {"-s", "-f", "-o", data->path() + QStringLiteral("/api.csv"),
                QStringLiteral("http://127.0.0.1:%1/api/meters/%2/records")
                    .arg(logger->httpPort)
                    .arg(logger->firstId)});
}

void BM_ExportToFileFullRing(benchmark::State& st)
{
    if (!loggerReady(st))
        return;
    runProgram(st, binDir() + QStringLiteral("/tr8420p-export"),
               {"--meter", logger->firstId, "--output", data->path() + QStringLiteral("/out.csv")});
}

// The logger's CPU time over 20 s, as the manual time.
void loggerCpu(benchmark::State& st, bool dashboard)
{
    if (!loggerReady(st))
        return;
    for (auto _ : st) {
        // Lives to the end of the iteration, so the page stays open through the measured span;
        // without the dashboard it stays empty.
        std::unique_ptr<Chromium> browser;
        if (dashboard) {
            browser = std::make_unique<Chromium>();
            if (!browser->isReady() ||
                !browser->open(QStringLiteral("http://127.0.0.1:%1/").arg(logger->httpPort))) {
                st.SkipWithError("Chromium did not open the dashboard");
                return;
            }
            QThread::sleep(3); // loaded, its trends fetched
        }
        const double before = logger->cpuSeconds();
        QThread::sleep(20);
        // The reported time is CPU time and not the span: 100 ms here would be 0.5 % of one core
        // over the 20 s.
        st.SetIterationTime(logger->cpuSeconds() - before);
    }
}
void BM_LoggerCpuDashboardOpen(benchmark::State& st)
{
    loggerCpu(st, true);
}
void BM_LoggerCpuDashboardClosed(benchmark::State& st)
{
    loggerCpu(st, false);
}

} // namespace

BENCHMARK(BM_MetricsHandler128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetricsBareLoop128)->Unit(benchmark::kMillisecond);
// Real time, because the work is done in the logger's process and this one's CPU time would miss
// it. The same holds for the two program runs below.
BENCHMARK(BM_MetricsScrapeHttp128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordsApiFullRing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExportToFileFullRing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// One iteration is set because the manual time is far below the 20 s that pass; left to itself the
// library would repeat the span to reach its minimum time. The closed case is registered first, so
// it runs before a browser has touched the logger.
BENCHMARK(BM_LoggerCpuDashboardClosed)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_LoggerCpuDashboardOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data = std::make_unique<DataDir>();
    local = std::make_unique<LocalServer>(data->path() + QStringLiteral("/local"));
    // Each entry names the measured benchmark first and its baseline second, by the names
    // registered above.
    const int code = tr::bench::runWithRatios(
        argc, argv,
        {{"BM_MetricsHandler128", "BM_MetricsBareLoop128"},
         {"BM_MetricsScrapeHttp128", "BM_MetricsBareLoop128"},
         {"BM_RecordsApiFullRing", "BM_ExportToFileFullRing", "earlier"},
         {"BM_LoggerCpuDashboardOpen", "BM_LoggerCpuDashboardClosed", "earlier"}});
    // Ends the child processes and the local server while the application object and the data
    // folder still exist, and not during static destruction.
    logger.reset();
    local.reset();
    return code;
}
