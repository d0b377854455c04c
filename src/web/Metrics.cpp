// This file implements the metrics in the Prometheus text format.
#include "web/Metrics.h"

#include <charconv>
#include <cmath>

#include "link/LinkMonitor.h"

namespace tr {

namespace {

// Turns figures gathered beforehand into the text a Prometheus server scrapes, appending to a
// string the caller owns. writeMetrics() goes family by family: it writes a family's HELP and TYPE
// lines, then one sample for each meter or line, since the format wants the samples of a family
// kept together. The label sets are built once up front and used again for each family. Label text
// and numbers go through the two append functions that know the format's spelling.
struct Family {
    const char* name;
    const char* type;
    const char* help;
};

// Call it once per family and before its samples. The help text goes out unescaped, so it must
// hold no backslash or line feed.
void appendFamily(std::string& out, const Family& f)
{
    out += "# HELP ";
    out += f.name;
    out += ' ';
    out += f.help;
    out += "\n# TYPE ";
    out += f.name;
    out += ' ';
    out += f.type;
    out += '\n';
}

// The labels every series of a meter carries, from "{" up to the last value's
// closing quote.
std::string meterLabels(const MeterFigures& m)
{
    // The set is left without its closing brace so that appendSample() can add a further label,
    // such as the relay, before it closes it.
    std::string l = "{meter=\"";
    appendLabelValue(l, m.id);
    l += "\",line=\"";
    appendLabelValue(l, m.line);
    l += "\",address=\"";
    l += std::to_string(m.address);
    l += "\",unit=\"";
    appendLabelValue(l, m.unit);
    l += '"';
    return l;
}

// The labels must be an open set such as meterLabels() builds, because the closing brace is
// written here. An extra label brings its own leading comma: ",relay=\"1\"" turns {unit="V" into
// {unit="V",relay="1"}.
void appendSample(std::string& out, const char* name, const std::string& labels, double value,
                  const char* extra = nullptr)
{
    out += name;
    out += labels;
    if (extra)
        out += extra;
    out += "} ";
    appendSampleValue(out, value);
    out += '\n';
}

const Family MeterValue{"tr8420p_meter_value", "gauge",
                        "The measured value scaled by the meter's decimal point, in its unit."};
const Family MeterFrequency{"tr8420p_meter_frequency", "gauge",
                            "The frequency register of the meter's input."};
const Family MeterRetransmission{"tr8420p_meter_retransmission", "gauge",
                                 "The retransmission (analogue output) register."};
const Family MeterRelay{"tr8420p_meter_relay_closed", "gauge",
                        "Whether an alarm relay is closed (1) or open (0)."};
const Family MeterLink{"tr8420p_meter_link_state", "gauge",
                       "The link state of the meter: 1 for the state it is in, 0 for the others."};
const Family MeterFreshAge{"tr8420p_meter_fresh_record_age_seconds", "gauge",
                           "Seconds since the newest record taken from a fresh answer."};
const Family MeterStored{"tr8420p_meter_records_stored_total", "counter",
                         "Records that reached the meter's sample database in this run."};
const Family MeterWaiting{"tr8420p_meter_records_waiting", "gauge",
                          "Records taken that are not in the sample database yet."};
const Family MeterStoring{"tr8420p_meter_storing", "gauge",
                          "Whether the store's last attempt stored what it had (1) or failed (0)."};

const Family LineExchanges{"tr8420p_line_exchanges_total", "counter",
                           "Requests sent on the line since it was opened."};
const Family LineAnswers{"tr8420p_line_answers_total", "counter",
                         "Good answers on the line since it was opened."};
const Family LineTimeouts{"tr8420p_line_timeouts_total", "counter",
                          "Requests on the line that met no answer."};
const Family LineCrc{"tr8420p_line_crc_errors_total", "counter",
                     "Replies with a bad checksum, broken off, or fitting no request."};
const Family LineBad{"tr8420p_line_bad_answers_total", "counter", "Exception replies on the line."};

} // namespace

// Working byte by byte is enough for UTF-8 text, as the three bytes looked for do not occur inside
// a multi-byte character. The text a\b comes out as a\\b.
void appendLabelValue(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

void appendSampleValue(std::string& out, double value)
{
    // NaN and the infinities are spelled out here because std::to_chars would write them as nan
    // and inf.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion fits and its error code needs no check. There is no closing zero; the end
    // comes from r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void writeMetrics(std::string& out, std::span<const MeterFigures> meters,
                  std::span<const LineFigures> lines, const ProcessFigures& process)
{
    std::vector<std::string> labels;
    labels.reserve(meters.size());
    for (const MeterFigures& m : meters)
        labels.push_back(meterLabels(m));
    // A rough guess at the final size that saves repeated growth; a longer text still fits, as the
    // string grows by itself.
    out.reserve(out.size() + meters.size() * 2600 + lines.size() * 600 + 1500);

    // A meter without readings in this run gives NaN and not 0, so its series is there from the
    // start and no false zero gets into a graph.
    const double nan = std::nan("");
    appendFamily(out, MeterValue);
    for (size_t i = 0; i < meters.size(); ++i)
        appendSample(out, MeterValue.name, labels[i],
                     meters[i].haveReadings ? meters[i].value : nan);
    appendFamily(out, MeterFrequency);
    for (size_t i = 0; i < meters.size(); ++i)
        appendSample(out, MeterFrequency.name, labels[i],
                     meters[i].haveReadings ? meters[i].frequency : nan);
    appendFamily(out, MeterRetransmission);
    for (size_t i = 0; i < meters.size(); ++i)
        appendSample(out, MeterRetransmission.name, labels[i],
                     meters[i].haveReadings ? meters[i].retransmission : nan);
    appendFamily(out, MeterRelay);
    for (size_t i = 0; i < meters.size(); ++i) {
        appendSample(out, MeterRelay.name, labels[i], meters[i].relays[0], ",relay=\"1\"");
        appendSample(out, MeterRelay.name, labels[i], meters[i].relays[1], ",relay=\"2\"");
    }
    appendFamily(out, MeterLink);
    // One series per state, named by its key in the state label. With linkState 2 the third series
    // is 1 and the others are 0, so a change of state moves the 1 and makes no series appear or
    // vanish.
    for (size_t i = 0; i < meters.size(); ++i) {
        for (int s = 0; s < LinkStateCount; ++s) {
            std::string extra = ",state=\"";
            extra += linkStateKey(LinkState(s));
            extra += '"';
            appendSample(out, MeterLink.name, labels[i], meters[i].linkState == s ? 1 : 0,
                         extra.c_str());
        }
    }
    // A negative age stands for no fresh record in this run and becomes NaN, so that it cannot
    // pass for a very recent one.
    appendFamily(out, MeterFreshAge);
    for (size_t i = 0; i < meters.size(); ++i)
        appendSample(out, MeterFreshAge.name, labels[i],
                     meters[i].freshAgeSeconds < 0 ? nan : meters[i].freshAgeSeconds);
    appendFamily(out, MeterStored);
    for (size_t i = 0; i < meters.size(); ++i)
        appendSample(out, MeterStored.name, labels[i], double(meters[i].recordsStored));
    appendFamily(out, MeterWaiting);
    for (size_t i = 0; i < meters.size(); ++i)
        appendSample(out, MeterWaiting.name, labels[i], meters[i].recordsWaiting);
    appendFamily(out, MeterStoring);
    for (size_t i = 0; i < meters.size(); ++i)
        appendSample(out, MeterStoring.name, labels[i], meters[i].storing ? 1 : 0);

    // Complete but for the closing brace, like the meters' labels, and in the order of the lines,
    // so that one index serves both below.
    std::vector<std::string> lineLabels;
    for (const LineFigures& l : lines) {
        std::string s = "{line=\"";
        appendLabelValue(s, l.name);
        s += '"';
        lineLabels.push_back(std::move(s));
    }
    // Pairs each family with the field that feeds it, so that one loop writes them. A new counter
    // needs its family above, a field in LineFigures and a row here.
    const std::pair<const Family*, int64_t LineFigures::*> lineFamilies[] = {
        {&LineExchanges, &LineFigures::exchanges},
        {&LineAnswers, &LineFigures::answers},
        {&LineTimeouts, &LineFigures::timeouts},
        {&LineCrc, &LineFigures::crcErrors},
        {&LineBad, &LineFigures::badAnswers}};
    // Families outside and lines inside: the other way round would scatter a family's samples
    // between the headers of others.
    for (const auto& [family, field] : lineFamilies) {
        appendFamily(out, *family);
        for (size_t i = 0; i < lines.size(); ++i)
            appendSample(out, family->name, lineLabels[i], double(lines[i].*field));
    }

    // These names carry no product prefix because they are the usual ones of Prometheus clients,
    // which ready-made dashboards look for.
    const std::pair<Family, double> processFamilies[] = {
        {{"process_cpu_seconds_total", "counter",
          "Total user and system CPU time spent in seconds."},
         process.cpuSeconds},
        {{"process_resident_memory_bytes", "gauge", "Resident memory size in bytes."},
         process.residentBytes},
        {{"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes."},
         process.virtualBytes},
        {{"process_start_time_seconds", "gauge",
          "Start time of the process since unix epoch in seconds."},
         process.startTimeSeconds},
        {{"process_open_fds", "gauge", "Number of open file descriptors."}, process.openFds},
        {{"process_max_fds", "gauge", "Maximum number of open file descriptors."}, process.maxFds}};
    // The process has no labels, so the sample is written by hand; appendSample() would add a
    // closing brace that nothing opened.
    for (const auto& [family, value] : processFamilies) {
        appendFamily(out, family);
        out += family.name;
        out += ' ';
        appendSampleValue(out, value);
        out += '\n';
    }
}

} // namespace tr
