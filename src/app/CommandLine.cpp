// This file implements the program's command line.
#include "app/CommandLine.h"

#include <cstdio>

#include "publish/MqttSettings.h"

namespace tr {

namespace {

const char Usage[] =
    "usage: tr8420p [-h|--help] [--version]\n"
    "       tr8420p --headless [--port N | --tcp HOST[:PORT] | --device PATH]\n"
    "               [--address LIST] [--baud 4800|9600|19200] [--parity none|odd|even]\n"
    "Watches one TR8420P meter on an RS-485 line (Modbus RTU), logs its\n"
    "readings once a second and rewrites its parameters.\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "  --headless  log without a window; settings not given come from the [link]\n"
    "              section of ~/.config/tr8420p/tr8420p.conf, or its [line.NAME]\n"
    "              sections are the lines; records on stderr\n"
    "  --port N    serial port 1..255; --tcp HOST[:PORT] a Modbus TCP gateway\n"
    "              (port 502 by default); --device PATH a serial device\n"
    "  --address LIST  the meters on the line: addresses and ranges, 1,2,5-8\n"
    "  --mqtt-host H [--mqtt-port N] [--mqtt-prefix P] [--mqtt-meter-id ID]\n"
    "  [--mqtt-client-id ID] [--mqtt-username U] [--mqtt-password-file F]\n"
    "  [--mqtt-ca-file F] [--mqtt-keepalive S] [--mqtt-backlog new|all]\n"
    "              with --headless: publish every stored record over MQTT (also\n"
    "              from the [mqtt] section of the same file, in both modes)\n";

// Qt's own options, which QApplication takes out of the arguments for
// itself (-platform offscreen, -style Fusion, -reverse ...).
struct QtOption {
    const char* name;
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

CommandLine::CommandLine()
    : m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("this text")),
      m_version(QStringLiteral("version"), QStringLiteral("the program's version")),
      m_headless(QStringLiteral("headless"), QStringLiteral("run without a window")),
      m_port(QStringLiteral("port"), QStringLiteral("serial port 1..20"), QStringLiteral("N")),
      m_address(QStringLiteral("address"), QStringLiteral("the meter's address 1..247"),
                QStringLiteral("A")),
      m_baud(QStringLiteral("baud"), QStringLiteral("4800, 9600 or 19200"), QStringLiteral("B")),
      m_parity(QStringLiteral("parity"), QStringLiteral("none, odd or even"), QStringLiteral("P")),
      m_tcp(QStringLiteral("tcp"), QStringLiteral("a Modbus TCP gateway"), QStringLiteral("HOST")),
      m_device(QStringLiteral("device"), QStringLiteral("a serial device"), QStringLiteral("PATH"))
{
    // Single-dash words are Qt's options (-platform), not bundles of letters;
    // -h is the help.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions(
        {m_help, m_version, m_headless, m_port, m_address, m_baud, m_parity, m_tcp, m_device});
    addMqttOptions(m_parser);
    m_headlessOnly = {m_port.names().front(), m_address.names().front(),
                      m_baud.names().front(), m_parity.names().front(),
                      m_tcp.names().front(),  m_device.names().front()};
    for (const QtOption& o : QtOptions) {
        const QString name = QString::fromLatin1(o.name);
        QCommandLineOption option(name, QString(),
                                  o.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
        m_windowOnly << name;
    }
}

const char* CommandLine::usage()
{
    return Usage;
}

int CommandLine::usageError(const QString& why)
{
    std::fprintf(stderr, "tr8420p: %s\n%s", qPrintable(why), Usage);
    return 2;
}

CommandLine::Outcome CommandLine::parse(const QStringList& args)
{
    const bool parsed = m_parser.parse(args);
    // The help and the version are answered even beside options that would
    // not do, but not beside words that are no options at all.
    if (parsed && m_parser.isSet(m_help)) {
        std::fputs(Usage, stdout);
        m_exitCode = 0;
        return Outcome::Exit;
    }
    if (parsed && m_parser.isSet(m_version)) {
        std::printf("tr8420p %s\n", TR8420P_VERSION);
        m_exitCode = 0;
        return Outcome::Exit;
    }
    auto fail = [this](const QString& why) {
        m_exitCode = usageError(why);
        return Outcome::Exit;
    };
    if (!parsed)
        return fail(m_parser.errorText());
    if (!m_parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(m_parser.positionalArguments()[0]));

    const bool headless = m_parser.isSet(m_headless);
    for (const QString& name : m_parser.optionNames()) {
        const bool forHeadless =
            m_headlessOnly.contains(name) || name.startsWith(QLatin1String("mqtt-"));
        if (!headless && forHeadless)
            return fail(QStringLiteral("--%1 needs --headless").arg(name));
        if (headless && m_windowOnly.contains(name))
            return fail(
                QStringLiteral("-%1 is an option of the window, not of --headless").arg(name));
    }
    return headless ? Outcome::Headless : Outcome::Window;
}

namespace {

// The first of an address list; the whole list is read by headlessLines.
std::optional<int32_t> firstAddress(const QString& text)
{
    const auto list = parseAddressList(text);
    return list ? std::optional<int32_t>(list->front()) : std::nullopt;
}

} // namespace

std::optional<std::vector<LineSpec>> CommandLine::headlessLines(const SavedSettings& saved,
                                                                const QString& configPath,
                                                                QString* error) const
{
    const bool tcp = m_parser.isSet(m_tcp);
    const bool device = m_parser.isSet(m_device);
    if (int(tcp) + int(device) + int(m_parser.isSet(m_port)) > 1) {
        *error = QStringLiteral("--port, --tcp and --device name one line: give one of them");
        return std::nullopt;
    }
    if (!tcp && !device && !m_parser.isSet(m_port) && !m_parser.isSet(m_address)) {
        auto sections = loadLineSections(configPath, error);
        if (!sections)
            return std::nullopt;
        if (!sections->empty())
            return sections;
    }
    LineSpec line;
    if (tcp) {
        const auto target = parseTcpTarget(m_parser.value(m_tcp));
        if (!target) {
            *error = QStringLiteral("--tcp must be HOST or HOST:PORT");
            return std::nullopt;
        }
        line.tcpHost = target->first;
        line.tcpPort = target->second;
    } else if (device) {
        line.device = m_parser.value(m_device);
        if (!line.device.startsWith(u'/')) {
            *error = QStringLiteral("--device must be an absolute path");
            return std::nullopt;
        }
    }
    // A gateway or a device stands for the port; the rest by the same rule.
    SavedSettings withPort = saved;
    if (tcp || device)
        withPort.port = 1;
    const auto link = headlessLink(withPort, configPath, error);
    if (!link)
        return std::nullopt;
    if (!tcp && !device)
        line.port = link->port;
    line.baud = link->baud;
    line.parity = link->parity;
    line.addresses = {link->address};
    if (m_parser.isSet(m_address))
        line.addresses = *parseAddressList(m_parser.value(m_address));
    return std::vector<LineSpec>{line};
}

std::optional<LinkSettings> CommandLine::headlessLink(const SavedSettings& saved,
                                                      const QString& configPath,
                                                      QString* error) const
{
    struct Field {
        const QCommandLineOption& option;
        std::optional<int32_t> (*rule)(const QString&);
        const std::optional<int32_t>& saved;
        std::optional<int32_t> fallback;
        const char* range;
        int32_t LinkSettings::*target;
    };
    const Field fields[] = {
        {m_port, parseLinePort, saved.port, std::nullopt, "1..255", &LinkSettings::port},
        {m_address, firstAddress, saved.address, std::nullopt, "1..247", &LinkSettings::address},
        {m_baud, parseLinkBaud, saved.baud, 1, "4800, 9600 or 19200", &LinkSettings::baud},
        {m_parity, parseLinkParity, saved.parity, 0, "none, odd or even", &LinkSettings::parity},
    };
    LinkSettings link;
    for (const Field& f : fields) {
        const QString name = f.option.names().front();
        std::optional<int32_t> value;
        if (m_parser.isSet(f.option)) {
            value = f.rule(m_parser.value(f.option));
        } else if (f.saved) {
            value = f.saved;
        } else if (saved.rejected.contains(QStringLiteral("link/") + name)) {
            *error = QStringLiteral("%1 in the [link] section of %2 must be %3")
                         .arg(name, configPath, QLatin1String(f.range));
            return std::nullopt;
        } else {
            value = f.fallback;
        }
        if (!value) {
            *error = QStringLiteral("--%1 must be %2").arg(name, QLatin1String(f.range));
            return std::nullopt;
        }
        link.*f.target = *value;
    }
    return link;
}

} // namespace tr
