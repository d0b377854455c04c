// This file implements the program's command line.
#include "app/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/ConfigSections.h"
#include "core/DataPaths.h"
#include "link/LineAdapters.h"
#include "publish/MqttSettings.h"
#include "serve/ServeSettings.h"
#include "web/WebSettings.h"

namespace tr {

namespace {

// The help of each program; both end with the logger's options, which
// tr8420p takes with --headless and tr8420p-logger always.
const char CompanionUsage[] =
    "usage: tr8420p [-h|--help] [--version] [--language en|zh] [--config FILE]\n"
    "               [--port N | --tcp HOST[:PORT] | --device PATH] [--address LIST]\n"
    "               [--baud 4800|9600|19200] [--parity none|odd|even]\n"
    "       tr8420p --headless [--config FILE] [--port N | --tcp HOST[:PORT] | --device PATH]\n"
    "               [--address LIST] [--baud 4800|9600|19200] [--parity none|odd|even]\n"
    "               [--commit-interval S] [--trace [FILE]] [--http [HOST:]PORT]\n"
    "               [--serve [HOST:]PORT]\n"
    "               [MQTT options]\n"
    "Watches a TR8420P meter on an RS-485 line (Modbus RTU), logs its readings\n"
    "once a second and rewrites its parameters. With --headless it logs lines of\n"
    "meters without a window: RS-485 lines on serial ports or devices (Modbus\n"
    "RTU) and Modbus TCP gateways, every meter one record a second. A line named\n"
    "by the options below or by [line.NAME] sections opens in the window at start;\n"
    "several meters show side by side in an overview of the line.\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "  --language  en or zh: the interface language (default: zh for Chinese\n"
    "              locales and for C/POSIX, en for any other locale)\n"
    "  --headless  log without a window, as tr8420p-logger does; records on stderr\n";
// The first line of --headless here tells why the logger accepts an option it does not need: the
// parser knows --headless in both programs, and the logger is headless whether it is given or not.
const char LoggerUsage[] =
    "usage: tr8420p-logger [-h|--help] [--version] [--language en|zh] [--config FILE]\n"
    "                      [--port N | --tcp HOST[:PORT] | --device PATH] [--address LIST]\n"
    "                      [--baud 4800|9600|19200] [--parity none|odd|even]\n"
    "                      [--commit-interval S] [--trace [FILE]] [--http [HOST:]PORT]\n"
    "                      [--serve [HOST:]PORT]\n"
    "                      [MQTT options]\n"
    "Logs lines of TR8420P meters without a window: RS-485 lines on serial ports\n"
    "or devices (Modbus RTU) and Modbus TCP gateways, every meter one record a\n"
    "second into its sample database, one line per event on stderr.\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "  --language  en or zh: the language of the messages (default: zh for Chinese\n"
    "              locales and for C/POSIX, en for any other locale)\n"
    "  --headless  taken and ignored, so that tr8420p --headless command lines work\n";
// Both usages put this text after their own and the list of config keys after this one, so the
// last sentence ends in a colon and a newline and must stay last.
const char HeadlessOptions[] =
    "  --config FILE\n"
    "              the config file (default ~/.config/tr8420p/tr8420p.conf, or\n"
    "              under $XDG_CONFIG_HOME); its [link] section gives what the\n"
    "              options below do not, and its [line.NAME] sections are the\n"
    "              lines when the options name none; a FILE that does not exist\n"
    "              is an error, the default may be missing\n"
    "  --port N    serial port 1..255\n"
    "  --tcp HOST[:PORT]\n"
    "              a Modbus TCP gateway instead of a port (TCP port 502 by default)\n"
    "  --rtu-over-tcp HOST:PORT\n"
    "              a transparent serial server instead of a port: the line's RTU\n"
    "              frames as they are over a TCP connection\n"
    "  --device PATH\n"
    "              a serial device by its path instead of a port\n"
    "  --address LIST\n"
    "              the meters on the line: addresses and ranges, 1,2,5-8\n"
    "              (default 1)\n"
    "  --baud B    4800, 9600 or 19200 (default 9600)\n"
    "  --parity P  none, odd or even (default none)\n"
    "  --commit-interval S\n"
    "              commit the records together every S seconds (1..3600, default 1,\n"
    "              or [store] commit_interval): fewer writes to storage that wears,\n"
    "              at the cost of up to S seconds of records on a power failure\n"
    "  --trace [FILE]\n"
    "              every frame on the lines, one line each (time, port, direction,\n"
    "              what it is, address, bytes), appended to FILE (default stderr)\n"
    "  --http [HOST:]PORT\n"
    "              serve a dashboard, the records and Prometheus metrics over HTTP\n"
    "              on PORT of 127.0.0.1, or of the address HOST (0.0.0.0: every\n"
    "              one); also [http] listen=HOST:PORT in the config file\n"
    "  --serve [HOST:]PORT\n"
    "              share the lines with other Modbus TCP masters (a SCADA, mbpoll)\n"
    "              on PORT of 127.0.0.1, or of HOST; unit id = the meter's address;\n"
    "              polled registers are answered from the last poll, writes go to\n"
    "              the meter between the logger's own exchanges (only from\n"
    "              127.0.0.1/::1 unless [serve] writes=any); also [serve]\n"
    "              listen=HOST:PORT in the config file\n"
    "Publishing every stored record over MQTT (also from the [mqtt] section of the\n"
    "config file, for the window too):\n"
    "  --mqtt-host H           the broker's host; publishing is on when it is given\n"
    "  --mqtt-port N           the broker's port (default 1883, or 8883 with\n"
    "                          --mqtt-ca-file)\n"
    "  --mqtt-prefix P         the topics' first levels (default tr8420p)\n"
    "  --mqtt-meter-id ID      the meter's topic level (default\n"
    "                          <hostname>-<line>-<address>, the line named by\n"
    "                          its port com<N>, gateway <host>-<port> or device\n"
    "                          dev-<name>; with several meters, ID-<meter>)\n"
    "  --mqtt-client-id ID     the MQTT client id (default tr8420p-<meter id>)\n"
    "  --mqtt-username U       log in to the broker as U\n"
    "  --mqtt-password-file F  the password, the first line of F\n"
    "  --mqtt-ca-file F        TLS, the broker's certificate checked against F\n"
    "  --mqtt-keepalive S      seconds between keepalive pings (default 30)\n"
    "  --mqtt-backlog new|all  on a first start, publish the records stored from\n"
    "                          then on (default new) or the whole ring (all)\n"
    "The config file's sections and keys (man 5 tr8420p.conf); a section or key\n"
    "not listed here is refused at start:\n";

// Qt's own options, which QApplication takes out of the arguments for
// itself (-platform offscreen, -style Fusion, -reverse ...).
struct QtOption {
    // Written without a dash: the constructor registers the name as it stands, and parse()
    // compares it with the parser's option names, which carry no dashes either.
    const char* name;
    // True when the next word belongs to the option. With a wrong false, the word offscreen in
    // "-platform offscreen" would be left over as a free argument, and parse() would refuse it.
    bool takesValue;
};
constexpr QtOption QtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},
    {"qwindowicon", true},     {"icon", true},
    {"qwindowtitle", true},    {"title", true},
    {"display", true},         {"name", true},
    {"session", true},         {"style", true},
    {"stylesheet", true},      {"qmljsdebugger", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
};

} // namespace

// Builds the option objects, then registers them with the parser; the other methods pass the same
// objects to isSet() and value(). A third text names a value and makes the option take one, while
// options without it are plain flags. The descriptions given here are not what the user reads, as
// parse() answers --help with usage().
CommandLine::CommandLine(Program program)
    : m_program(program),
      m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("this text")),
      m_version(QStringLiteral("version"), QStringLiteral("the program's version")),
      m_headless(QStringLiteral("headless"), QStringLiteral("run without a window")),
      m_config(QStringLiteral("config"), QStringLiteral("the config file"), QStringLiteral("FILE")),
      m_port(QStringLiteral("port"), QStringLiteral("serial port 1..20"), QStringLiteral("N")),
      m_address(QStringLiteral("address"), QStringLiteral("the meter's address 1..247"),
                QStringLiteral("A")),
      m_baud(QStringLiteral("baud"), QStringLiteral("4800, 9600 or 19200"), QStringLiteral("B")),
      m_parity(QStringLiteral("parity"), QStringLiteral("none, odd or even"), QStringLiteral("P")),
      m_language(QStringLiteral("language"), QStringLiteral("en or zh"), QStringLiteral("L")),
      m_tcp(QStringLiteral("tcp"), QStringLiteral("a Modbus TCP gateway"), QStringLiteral("HOST")),
      m_rtuOverTcp(QStringLiteral("rtu-over-tcp"), QStringLiteral("a transparent serial server"),
                   QStringLiteral("HOST:PORT")),
      m_device(QStringLiteral("device"), QStringLiteral("a serial device"), QStringLiteral("PATH")),
      m_commitInterval(QStringLiteral("commit-interval"),
                       QStringLiteral("seconds between two commits of the store"),
                       QStringLiteral("S")),
      m_trace(QStringLiteral("trace"), QStringLiteral("every frame on the lines")),
      m_traceFile(QStringLiteral("trace-file"), QString(), QStringLiteral("FILE"))
{
    // Single-dash words are Qt's options (-platform), not bundles of letters;
    // -h is the help.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser keeps copies of the options, so a change to one of these members after this call
    // would not reach it.
    m_parser.addOptions({m_help, m_version, m_headless, m_config, m_port, m_address, m_baud,
                         m_parity, m_language, m_tcp, m_rtuOverTcp, m_device, m_commitInterval,
                         m_trace});
    // Hidden because users write --trace FILE; parse() turns that into --trace-file. The flag has
    // to be set before addOption(), which copies the option.
    m_traceFile.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.addOption(m_traceFile);
    // These three helpers register options that have no member here. The code below and parse()
    // therefore know them by name: http, serve and the prefix mqtt-. Renaming one in its helper
    // without changing it here would let the window accept it.
    addMqttOptions(m_parser);
    addWebOptions(m_parser);
    addServeOptions(m_parser);
    // The line options name the window's line too; the trace, the web front
    // end, the Modbus TCP server and the commit interval are the logger's.
    m_headlessOnly = {QStringLiteral("http"), QStringLiteral("serve"), m_trace.names().front(),
                      m_traceFile.names().front(), m_commitInterval.names().front()};
    // The logger has no window, so Qt's options are unknown to it.
    if (m_program == Program::Logger)
        return;
    // Reached by the window program only, so m_windowOnly stays empty in the logger and the parser
    // there rejects these names as unknown options.
    for (const QtOption& o : QtOptions) {
        const QString name = QString::fromLatin1(o.name);
        // An empty value name makes the option a flag; the word "value" is never shown and only
        // tells the parser to take a value.
        QCommandLineOption option(name, QString(),
                                  o.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
        // Remembered so that parse() can refuse the option when the window program runs with
        // --headless.
        m_windowOnly << name;
    }
}

// Returns the whole help of the running program. The pointer stays valid until the program ends,
// since the strings are static and built once, on the first call.
const char* CommandLine::usage() const
{
    // Must come before the two strings below, which both copy it when they are initialized.
    static const std::string keys = configKeysHelp().toStdString();
    static const std::string companion = std::string(CompanionUsage) + HeadlessOptions + keys;
    static const std::string logger = std::string(LoggerUsage) + HeadlessOptions + keys;
    return m_program == Program::Logger ? logger.c_str() : companion.c_str();
}

const char* CommandLine::programName() const
{
    return m_program == Program::Logger ? "tr8420p-logger" : "tr8420p";
}

// Prints the reason and the full usage on stderr and returns exit status 2. It does not end the
// program; parse() stores the status and reports Outcome::Exit.
int CommandLine::usageError(const QString& why) const
{
    // The usage is passed as an argument, not as the format, so a percent sign in it would be
    // printed as it is.
    std::fprintf(stderr, "%s: %s\n%s", programName(), qPrintable(why), usage());
    return 2;
}

// Returns the same status 2 as usageError(), but prints the reason alone, without the long usage
// text.
int CommandLine::configError(const QString& why) const
{
    std::fprintf(stderr, "%s: %s\n", programName(), qPrintable(why));
    return 2;
}

// Like the other methods that ask the parser, it gives a meaningful answer only after parse() has
// run.
QString CommandLine::configPath() const
{
    return m_parser.isSet(m_config) ? m_parser.value(m_config) : configFilePath();
}

std::optional<ConfigFile> CommandLine::readConfig(QString* error) const
{
    // The second argument tells whether the user named the file. By the help text, a FILE given
    // with --config must exist, while the default one may be missing.
    return readConfigFile(configPath(), m_parser.isSet(m_config), error);
}

// The option wins over the config file. With --commit-interval 60 the result is 60 and the store
// settings are not loaded at all, so a bad value there is not reported by this call. On failure
// the result is empty and *error holds the reason.
std::optional<int32_t> CommandLine::commitInterval(const ConfigFile& config, QString* error) const
{
    if (m_parser.isSet(m_commitInterval)) {
        const auto s = parseCommitInterval(m_parser.value(m_commitInterval));
        if (!s)
            *error = QStringLiteral("--commit-interval: a whole number of seconds 1..3600");
        // Returned in both cases: the number when it parsed, or the empty optional that goes with
        // the error set above.
        return s;
    }
    StoreSettings store;
    if (!loadStoreSettings(config, store, error))
        return std::nullopt;
    return store.commitIntervalS;
}

// Has three results: no value means no trace, an empty string means --trace without a file, which
// the help sends to stderr, and any other text is the file. Callers must tell the empty string
// from no value.
std::optional<QString> CommandLine::traceFile() const
{
    // Asked first, so when both a bare --trace and one with a file are given, the file wins.
    if (m_parser.isSet(m_traceFile))
        return m_parser.value(m_traceFile);
    if (m_parser.isSet(m_trace))
        return QString();
    return std::nullopt;
}

// Checks the arguments and decides how the program goes on. Exit means that the answer or the
// error is already printed and m_exitCode is set to 0 or 2; for Headless and Window m_exitCode is
// left alone. The config file is not read here, so its errors come later, from the methods that
// take a ConfigFile.
CommandLine::Outcome CommandLine::parse(const QStringList& given)
{
    // --trace takes a file when a word that is no option follows it (or
    // after "="): the parser knows no optional values, so such a value is
    // passed to it as --trace-file.
    QStringList args = given;
    // Starts at 1 because the first word is the program's name, which the parser skips too.
    for (qsizetype i = 1; i < args.size(); ++i) {
        // For example "--trace log.txt" becomes "--trace-file log.txt", while in "--trace --http
        // 8080" the next word starts with a dash and --trace stays a flag. The bound on i + 1
        // covers --trace as the last word. In the other form, mid(8) drops the eight characters of
        // "--trace=", so "--trace=a.log" becomes "--trace-file=a.log".
        if (args[i] == QLatin1String("--trace") && i + 1 < args.size() &&
            !args[i + 1].startsWith(u'-'))
            args[i] = QStringLiteral("--trace-file");
        else if (args[i].startsWith(QLatin1String("--trace=")))
            args[i] = QStringLiteral("--trace-file=") + args[i].mid(8);
    }
    // Unlike process(), parse() neither prints nor exits on an error; it returns false, so the
    // messages and the exit status stay in this class's hands. An unknown option or a missing
    // value makes it false, so "--help --nope" ends in a usage error, while "--help --port 999"
    // still prints the help because values are checked later.
    const bool parsed = m_parser.parse(args);
    // The help and the version are answered even beside options that would
    // not do, but not beside words that are no options at all.
    if (parsed && m_parser.isSet(m_help)) {
        // Help that was asked for goes to stdout with status 0; the same text after a mistake goes
        // to stderr with status 2.
        std::fputs(usage(), stdout);
        m_exitCode = 0;
        return Outcome::Exit;
    }
    // Tested after the help, so --help wins when both are given.
    if (parsed && m_parser.isSet(m_version)) {
        std::printf("%s %s\n", programName(), TR8420P_VERSION);
        m_exitCode = 0;
        return Outcome::Exit;
    }
    // Lets each check below print its error, store the status and leave parse() in a single return
    // statement.
    auto fail = [this](const QString& why) {
        m_exitCode = usageError(why);
        return Outcome::Exit;
    };
    if (!parsed)
        return fail(m_parser.errorText());
    // The program takes no free words. A file after --trace does not count as one, because it has
    // become the value of --trace-file above.
    if (!m_parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(m_parser.positionalArguments()[0]));

    // Without --language, m_chosenLanguage is not touched here, so the default is left to whoever
    // reads it.
    if (m_parser.isSet(m_language)) {
        m_chosenLanguage = parseLanguage(m_parser.value(m_language));
        if (!m_chosenLanguage)
            return fail(QStringLiteral("--language must be en or zh"));
    }

    const bool headless = m_program == Program::Logger || m_parser.isSet(m_headless);
    // The names come without dashes and in the order they were typed, so the first option that
    // does not fit the mode is the one reported. Both --trace and --trace-file are in
    // m_headlessOnly because the rewriting above may have produced either.
    for (const QString& name : m_parser.optionNames()) {
        const bool forHeadless =
            m_headlessOnly.contains(name) || name.startsWith(QLatin1String("mqtt-"));
        if (!headless && forHeadless)
            return fail(QStringLiteral("--%1 needs --headless").arg(name));
        // Can only be true in the window program run with --headless; in the logger the list is
        // empty, and such options have already failed in the parser.
        if (headless && m_windowOnly.contains(name))
            return fail(
                QStringLiteral("-%1 is an option of the window, not of --headless").arg(name));
    }
    return headless ? Outcome::Headless : Outcome::Window;
}

bool CommandLine::namesLines(const ConfigFile& config) const
{
    if (m_parser.isSet(m_port) || m_parser.isSet(m_tcp) || m_parser.isSet(m_device) ||
        m_parser.isSet(m_address))
        return true;
    // The section's name alone decides, whatever keys it holds. A [link] section does not count,
    // even when it names a port or a device.
    return std::any_of(config.sections().begin(), config.sections().end(),
                       [](const ConfigSection& s) { return s.name.startsWith(u"line."); });
}

// Gives the lines to log: namedLines() finds them, and then no two may use the same adapter. When
// the result is empty, *error tells why.
std::optional<std::vector<LineSpec>> CommandLine::headlessLines(const ConfigFile& config,
                                                                QString* error) const
{
    std::optional<std::vector<LineSpec>> lines = namedLines(config, error);
    if (!lines)
        return std::nullopt;
    // An empty text means that there is no clash; otherwise it is the message itself, and only the
    // config file's path is put before it.
    const QString shared = linesSharingAnAdapter(*lines, PortFolders::system());
    if (!shared.isEmpty()) {
        *error = config.path() + QStringLiteral(": ") + shared;
        return std::nullopt;
    }
    return lines;
}

// Looks for the lines in a fixed order: the options first, then the [line.NAME] sections, then
// [link]. The options and [link] give exactly one line, the sections may give several.
std::optional<std::vector<LineSpec>> CommandLine::namedLines(const ConfigFile& config,
                                                             QString* error) const
{
    // Holds the valid [link] values and, in rejected, the keys whose values were not valid. A
    // rejected key becomes an error only where its value is needed.
    const SavedSettings saved = readSavedSettings(config);
    const QString configPath = config.path();
    const bool rtuOverTcp = m_parser.isSet(m_rtuOverTcp);
    const bool tcp = m_parser.isSet(m_tcp) || rtuOverTcp;
    const bool device = m_parser.isSet(m_device);
    // Counts the options that name a line. With --port 3 --tcp gw the sum is 2 and the command
    // line is refused; a sum of 0 is fine, as the config file may name the line.
    if (int(m_parser.isSet(m_tcp)) + int(rtuOverTcp) + int(device) + int(m_parser.isSet(m_port)) >
        1) {
        *error = QStringLiteral(
            "--port, --tcp, --rtu-over-tcp and --device name one line: give one of them");
        return std::nullopt;
    }
    // Here --address counts as a line option too: "--address 5" alone passes over the [line.NAME]
    // sections and asks meter 5 on the line of [link].
    if (!tcp && !device && !m_parser.isSet(m_port) && !m_parser.isSet(m_address)) {
        auto sections = loadLineSections(config, error);
        if (!sections)
            return std::nullopt;
        // Without any such section the result is an empty list, not an error, and the search goes
        // on with [link].
        if (!sections->empty())
            return sections;
    }
    LineSpec line;
    // Has to be tested before tcp, which is true for --rtu-over-tcp as well.
    if (rtuOverTcp) {
        const QString text = m_parser.value(m_rtuOverTcp);
        const auto target = parseTcpTarget(text);
        // The colon is checked separately because the port may be left out only for a gateway,
        // where the help gives 502 as the default; a serial server has no such default.
        if (!target || !text.contains(u':')) {
            *error = QStringLiteral("--rtu-over-tcp must be HOST:PORT");
            return std::nullopt;
        }
        line.tcpHost = target->first;
        line.tcpPort = target->second;
        line.rtuOverTcp = true;
    } else if (tcp) {
        const auto target = parseTcpTarget(m_parser.value(m_tcp));
        if (!target) {
            *error = QStringLiteral("--tcp must be HOST or HOST:PORT");
            return std::nullopt;
        }
        line.tcpHost = target->first;
        line.tcpPort = target->second;
    } else if (device) {
        const auto path = parseDevicePath(m_parser.value(m_device));
        if (!path) {
            *error = QStringLiteral("--device must be an absolute path");
            return std::nullopt;
        }
        line.device = *path;
    } else if (!m_parser.isSet(m_port)) {
        // The [link] section's device= names the line unless --port does.
        if (saved.rejected.contains(QStringLiteral("link/device"))) {
            *error = QStringLiteral("device in the [link] section of %1 must be an absolute path")
                         .arg(configPath);
            return std::nullopt;
        }
        // Reached only without --port, so a port given as an option wins over a device in the
        // config file.
        if (saved.device)
            line.device = *saved.device;
    }
    // Nothing names a line at all: say where one can be named.
    if (!tcp && !device && line.device.isEmpty() && !m_parser.isSet(m_port) && !saved.port &&
        !saved.rejected.contains(QStringLiteral("link/port"))) {
        *error = QStringLiteral("no line to poll: give --port N, --tcp HOST[:PORT] or --device "
                                "PATH, or name one in %1 ([line.NAME] sections, or port= or "
                                "device= in [link])")
                     .arg(configPath);
        // A rejected port= does not end here: the condition lets it through, so that
        // headlessLink() can name the faulty key instead of saying that no line is given.
        return std::nullopt;
    }
    // A gateway or a device stands for the port; the rest by the same rule.
    SavedSettings withPort = saved;
    // headlessLink() fails without a port, so a gateway or device line gets 1 to satisfy it. The
    // number goes no further, since the port is copied below for serial port lines only. It also
    // keeps a rejected port= in [link] from failing a line that does not use it, because a saved
    // value is looked at before the rejected keys.
    if (tcp || !line.device.isEmpty())
        withPort.port = 1;
    const auto link = headlessLink(withPort, configPath, error);
    if (!link)
        return std::nullopt;
    // For a gateway or a device, line.port keeps its initial value.
    if (!tcp && line.device.isEmpty())
        line.port = link->port;
    line.baud = link->baud;
    line.parity = link->parity;
    // The meters: --address, else [link] address= (a list too), else meter 1,
    // as the window polls it.
    line.addresses = {link->address};
    // The list is dereferenced without a check because headlessLink() has parsed the same text and
    // returned nothing if it was bad; this must therefore stay after that call. With --address
    // 1,2,5-8 the link carries only the first address, 1, and the full list is taken here.
    if (m_parser.isSet(m_address))
        line.addresses = *parseAddressList(m_parser.value(m_address));
    else if (saved.addresses)
        line.addresses = *saved.addresses;
    return std::vector<LineSpec>{line};
}

// Settles port, address, baud rate and parity for one line, or returns nothing with the reason in
// *error. It uses only what is in saved, so namedLines() can pass a changed copy.
std::optional<LinkSettings> CommandLine::headlessLink(const SavedSettings& saved,
                                                      const QString& configPath,
                                                      QString* error) const
{
    // Each value: the option when given, else [link]'s, else the default;
    // a [link] value that is not valid is an error unless its option is given.
    auto pick = [&](const QCommandLineOption& option, auto rule, const auto& fromFile,
                    auto fallback, const char* range) -> decltype(rule(QString())) {
        // The option's name is also the key looked up in rejected, as in link/baud, so an option
        // and its [link] key must have the same name.
        const QString name = option.names().front();
        decltype(rule(QString())) value;
        if (m_parser.isSet(option))
            value = rule(m_parser.value(option));
        else if (fromFile)
            value = fromFile;
        else if (saved.rejected.contains(QStringLiteral("link/") + name)) {
            *error = QStringLiteral("%1 in the [link] section of %2 must be %3")
                         .arg(name, configPath, QLatin1String(range));
            return std::nullopt;
        } else
            value = fallback;
        // Reached with no value when the option's text broke its rule or when there is no default.
        // The test for an empty error keeps this message from replacing one set by an earlier
        // pick.
        if (!value && error->isEmpty())
            *error = QStringLiteral("--%1 must be %2").arg(name, QLatin1String(range));
        return value;
    };
    // The test in pick relies on this: a text left over from before would suppress the new
    // message.
    error->clear();
    // LinkSettings has room for one address, so the whole list is checked but only its first entry
    // kept: 1,2,5-8 gives 1, and a bad entry anywhere fails the option.
    const auto firstAddress = [](const QString& text) -> std::optional<int32_t> {
        const auto list = parseAddressList(text);
        return list ? std::optional<int32_t>(list->front()) : std::nullopt;
    };
    // The one value without a default: if neither the option nor [link] gives a port, the result
    // is empty and the call fails.
    const auto port = pick(m_port, parseLinePort, saved.port, std::optional<int32_t>(), "1..255");
    const auto address = pick(m_address, firstAddress, saved.address,
                              std::optional<int32_t>(MinAddress), "addresses 1..247 (1,2,5-8)");
    const auto baud = pick(m_baud, parseLinkBaud, saved.baud,
                           std::optional<BaudCode>(BaudCode::Baud9600), "4800, 9600 or 19200");
    const auto parity = pick(m_parity, parseLinkParity, saved.parity,
                             std::optional<ParityCode>(ParityCode::None), "none, odd or even");
    // Tested after all four picks, so the values below can be dereferenced.
    if (!port || !address || !baud || !parity)
        return std::nullopt;
    LinkSettings link;
    link.port = *port;
    link.address = *address;
    link.baud = *baud;
    link.parity = *parity;
    return link;
}

} // namespace tr
