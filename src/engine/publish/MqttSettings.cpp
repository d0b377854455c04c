// This file implements the MQTT settings: defaults, the configuration file,
// the command line and the checks of their values.
#include "publish/MqttSettings.h"

#include <cstring>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/MeterIdentity.h"
#include "publish/SecretFile.h"

namespace tr {

namespace {

constexpr int MinKeepalive = 5; // libmosquitto refuses shorter keepalives (0 aside)

// Shared taker for keys that accept any text: the member pointer picks the field to fill. The
// empty string it returns means "accepted"; the takers below answer with the reason when they
// refuse a value, and applyMqttOptions() tests for just that.
QString takeText(QString MqttSettings::*field, const QString& value, MqttSettings& s)
{
    s.*field = value;
    return {};
}

// The [mqtt] keys: the one table that checks the section, reads it, and
// documents it; the command line's options take their rules from it.
const ConfigKey<MqttSettings> MqttKeys[] = {
    {{"enabled", "true|false", "",
      "Whether to publish; by default on when host= is given. enabled=false keeps a "
      "configured broker unused."},
     [](const QString& v, MqttSettings& s) {
         // The field is written only after the value has parsed, so a refused value leaves the
         // earlier setting as it was. The other checked keys below follow the same order.
         const auto b = trueOrFalse(v);
         if (!b)
             return QStringLiteral("must be true or false");
         s.enabled = *b;
         return QString();
     }},
    {{"host", "HOST", "", "Publish the records to the MQTT broker on this host."},
     [](const QString& v, MqttSettings& s) {
         // Trimmed, unlike the other text keys, so a host of blanks becomes empty and counts as no
         // host, both when enabled is derived from it and in checkMqttSettings().
         return takeText(&MqttSettings::host, v.trimmed(), s);
     }},
    {{"port", "1..65535", "1883", "The broker's port (8883 with ca_file)."},
     [](const QString& v, MqttSettings& s) {
         // 0 is refused here, which keeps it free to mean "no port given" in the settings; the
         // resolving functions replace it with effectivePort().
         const auto n = wholeNumberIn(v, 1, 65535);
         if (!n)
             return QStringLiteral("must be a port number (1..65535)");
         s.port = *n;
         return QString();
     }},
    {{"prefix", "P", "tr8420p", "The topics' first levels."},
     [](const QString& v, MqttSettings& s) { return takeText(&MqttSettings::prefix, v, s); }},
    {{"meter_id", "ID", "<hostname>-<line>-<address>",
      "The meter's topic level; with several meters each adds -<meter> to it."},
     [](const QString& v, MqttSettings& s) { return takeText(&MqttSettings::meterId, v, s); }},
    {{"client_id", "ID", "tr8420p-<meter id>",
      "The MQTT client id; with several meters each adds -<meter> to it."},
     [](const QString& v, MqttSettings& s) { return takeText(&MqttSettings::clientId, v, s); }},
    {{"username", "NAME", "", "Log in to the broker with this user name."},
     [](const QString& v, MqttSettings& s) { return takeText(&MqttSettings::username, v, s); }},
    {{"password_file", "FILE", "",
      "Read the password from the first line of this file (never logged)."},
     [](const QString& v, MqttSettings& s) { return takeText(&MqttSettings::passwordFile, v, s); }},
    {{"ca_file", "FILE", "", "Use TLS and check the broker's certificate against this CA file."},
     [](const QString& v, MqttSettings& s) { return takeText(&MqttSettings::caFile, v, s); }},
    {{"keepalive", "5..65535", "30", "Seconds between keepalive pings."},
     [](const QString& v, MqttSettings& s) {
         // The lower bound is the one checkMqttSettings() tests again, so 4 is refused and 5
         // accepted whether the value came through a key or was set in code.
         const auto n = wholeNumberIn(v, MinKeepalive, 65535);
         if (!n)
             return QStringLiteral("must be a keepalive in seconds (%1..65535)").arg(MinKeepalive);
         s.keepalive = *n;
         return QString();
     }},
    {{"backlog", "new|all", "new",
      "On a first start, publish the records stored from then on (new) or the whole ring "
      "(all)."},
     [](const QString& v, MqttSettings& s) {
         // Case and surrounding blanks don't matter, so " All " selects the whole ring. An empty
         // value is refused, whereas an empty discovery below counts as none.
         const QString t = v.trimmed().toLower();
         if (t == QLatin1String("new"))
             s.backlog = MqttSettings::Backlog::New;
         else if (t == QLatin1String("all"))
             s.backlog = MqttSettings::Backlog::All;
         else
             return QStringLiteral("must be a backlog (new or all)");
         return QString();
     }},
    {{"stored_values", "true|false", "false",
      "Records that are not ok give the numbers stored in them instead of null."},
     [](const QString& v, MqttSettings& s) {
         const auto b = trueOrFalse(v);
         if (!b)
             return QStringLiteral("must be true or false");
         s.storedValues = *b;
         return QString();
     }},
    {{"discovery", "none|homeassistant", "none",
      "homeassistant: publish retained Home Assistant discovery configs on every connection."},
     [](const QString& v, MqttSettings& s) {
         const QString t = v.trimmed().toLower();
         if (t == QLatin1String("none") || t.isEmpty())
             s.discovery = MqttSettings::Discovery::None;
         else if (t == QLatin1String("homeassistant"))
             s.discovery = MqttSettings::Discovery::HomeAssistant;
         else
             return QStringLiteral("must be a discovery (none or homeassistant)");
         return QString();
     }},
};

// The command line's options and the keys whose rules they use; the help
// of each option is its own, for the words of --help.
struct OptionName {
    const char* option;
    // Must equal a key name in MqttKeys exactly, case included: applyMqttOptions() uses what
    // keyNamed() finds without testing it for null.
    const char* key;
    const char* valueName;
    const char* help;
};

// enabled, stored_values and discovery have no option of their own here; enabled is switched on by
// giving --mqtt-host.
const OptionName Options[] = {
    {"mqtt-host", "host", "host", "Publish the records to the MQTT broker on this host."},
    {"mqtt-port", "port", "port", "The broker's port (1883, or 8883 with --mqtt-ca-file)."},
    {"mqtt-prefix", "prefix", "prefix", "First levels of the topics (tr8420p)."},
    {"mqtt-meter-id", "meter_id", "id", "The meter's topic level (<hostname>-<line>-<address>)."},
    {"mqtt-client-id", "client_id", "id", "The MQTT client id (tr8420p-<meter id>)."},
    {"mqtt-username", "username", "name", "Log in to the broker with this user name."},
    {"mqtt-password-file", "password_file", "file",
     "Read the password from the first line of this file."},
    {"mqtt-ca-file", "ca_file", "file",
     "Use TLS and verify the broker's certificate against this CA file."},
    {"mqtt-keepalive", "keepalive", "seconds", "Seconds between keepalive pings (30)."},
    {"mqtt-backlog", "backlog", "new|all",
     "On a first start, publish the records stored from then on (new) or the whole ring (all)."},
};

const ConfigKey<MqttSettings>* keyNamed(const char* name)
{
    for (const ConfigKey<MqttSettings>& k : MqttKeys)
        if (std::strcmp(k.doc.name, name) == 0)
            return &k;
    return nullptr;
}

// The name without its leading dashes, as QCommandLineParser expects it both when an option is
// added and when it is queried.
QString optionName(const OptionName& o)
{
    return QString::fromLatin1(o.option);
}

} // namespace

// With prefix "site/a" and meter id "m1" this gives "site/a/m1/record": the prefix may span
// several levels, while checkMqttSettings() holds the meter id to one.
QString MqttSettings::recordTopic() const
{
    return prefix + u'/' + meterId + QStringLiteral("/record");
}

QString MqttSettings::statusTopic() const
{
    return prefix + u'/' + meterId + QStringLiteral("/status");
}

QString MqttSettings::brokerText() const
{
    // An IPv6 address holds colons itself, so it is bracketed to keep the port apart: "::1" with
    // port 1883 reads "[::1]:1883", while a host name stays bare.
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return h + u':' + QString::number(effectivePort());
}

MqttSettings resolvedMqttSettings(MqttSettings s, const MeterIdentity& meter)
{
    // Kept before meterId is overwritten, because the client id is worked out from the meter id as
    // configured, not from the resolved one.
    const QString configuredMeterId = s.meterId;
    s.meterId = meter.mqttMeterId(configuredMeterId);
    s.clientId = meter.mqttClientId(s.clientId, configuredMeterId);
    if (!s.port)
        s.port = s.effectivePort();
    return s;
}

MqttSettings resolvedStationMqttSettings(MqttSettings s)
{
    s.meterId = MeterIdentity::stationMqttId(s.meterId);
    // Comes after the meter id is resolved, since the default is built from it: a resolved id
    // "lab" gives "tr8420p-lab". A client id that was configured is kept unchanged.
    if (s.clientId.isEmpty())
        s.clientId = QStringLiteral("tr8420p-") + s.meterId;
    if (!s.port)
        s.port = s.effectivePort();
    return s;
}

// Gives the first problem found, or an empty string when the settings can be used. It expects
// resolved settings, because an empty meter id or client id is refused here.
QString checkMqttSettings(const MqttSettings& s)
{
    // MQTT reserves + and # for subscription filters and forbids the null character in topics, so
    // a topic holding one of them could not be published to.
    auto hasWildcard = [](const QString& t) {
        return t.contains(u'+') || t.contains(u'#') || t.contains(QChar(0));
    };
    if (s.host.isEmpty())
        return QStringLiteral("no broker host is set");
    if (s.port < 0 || s.port > 65535)
        return QStringLiteral("port %1 is not a port number (1..65535)").arg(s.port);
    if (s.keepalive < MinKeepalive || s.keepalive > 65535)
        return QStringLiteral("keepalive %1 is not %2..65535 seconds")
            .arg(s.keepalive)
            .arg(MinKeepalive);
    if (s.prefix.isEmpty() || hasWildcard(s.prefix))
        return QStringLiteral("topic prefix \"%1\" is empty or holds + or #").arg(s.prefix);
    // A slash would split the id into further topic levels, so it is refused here although the
    // prefix may hold it.
    if (s.meterId.isEmpty() || hasWildcard(s.meterId) || s.meterId.contains(u'/'))
        return QStringLiteral("meter id \"%1\" is empty or holds /, + or #").arg(s.meterId);
    if (s.clientId.isEmpty())
        return QStringLiteral("no client id is set");
    // MQTT 3.1.1 allows no password without a user name. The reverse, a user name alone, passes.
    if (!s.passwordFile.isEmpty() && s.username.isEmpty())
        return QStringLiteral("a password file needs a user name");
    // Equal bounds are accepted: 5..5 is a range, 0..5 and 10..5 are not.
    if (s.reconnectMinSeconds < 1 || s.reconnectMaxSeconds < s.reconnectMinSeconds)
        return QStringLiteral("reconnect waits %1..%2 s are not a range of whole seconds")
            .arg(s.reconnectMinSeconds)
            .arg(s.reconnectMaxSeconds);
    return {};
}

const ConfigSectionDoc& mqttSectionDoc()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const ConfigSectionDoc doc = sectionDoc<MqttSettings>(
        "mqtt",
        "Publishing every stored record over MQTT, for the window and the logger alike; the "
        "--mqtt-* options win over these keys.",
        MqttKeys);
    return doc;
}

bool loadMqttSettings(const ConfigFile& file, MqttSettings& s, QString* error)
{
    const ConfigSection* section = file.section(u"mqtt");
    // A file without the section is no error and leaves s untouched, enabled included.
    if (!section)
        return true;
    if (!readSection<MqttSettings>(file, *section, MqttKeys, s, error))
        return false;
    // Has to follow readSection(), which fills in the host. An explicit enabled= wins, so
    // enabled=false keeps a configured host without publishing.
    if (!section->find(u"enabled"))
        s.enabled = !s.host.isEmpty();
    return true;
}

bool loadMqttSettings(const QString& path, MqttSettings& s, QString* error)
{
    const std::optional<ConfigFile> file = ConfigFile::read(path, false, error);
    return file && loadMqttSettings(*file, s, error);
}

// Call before the parser processes the arguments; applyMqttOptions() then queries the same names.
void addMqttOptions(QCommandLineParser& parser)
{
    for (const OptionName& o : Options)
        parser.addOption(QCommandLineOption(optionName(o), QString::fromLatin1(o.help),
                                            QString::fromLatin1(o.valueName)));
}

// Call after loadMqttSettings() for the options to win: only fields whose option was given are
// overwritten. On failure s may already hold the values of options that stand earlier in the
// table.
bool applyMqttOptions(const QCommandLineParser& parser, MqttSettings& s, QString* error)
{
    for (const OptionName& o : Options) {
        const QString name = optionName(o);
        if (!parser.isSet(name))
            continue;
        const QString value = parser.value(name);
        // The same taker that serves the configuration key, so "--mqtt-port 70000" fails with
        // "--mqtt-port 70000: must be a port number (1..65535)".
        const QString why = keyNamed(o.key)->take(value, s);
        if (!why.isEmpty()) {
            if (error)
                *error = QStringLiteral("--%1 %2: %3").arg(name, value, why);
            return false;
        }
    }
    // Tested after the loop, when the trimmed host is in s. Naming a host on the command line
    // switches publishing on even over enabled=false from the file; the other options alone leave
    // enabled as it is.
    if (parser.isSet(QStringLiteral("mqtt-host"))) {
        if (s.host.isEmpty()) {
            if (error)
                *error = QStringLiteral("--mqtt-host: the host is empty");
            return false;
        }
        s.enabled = true;
    }
    return true;
}

std::optional<QByteArray> readPasswordFile(const QString& path, QString* error)
{
    return readSecretLine(path, QStringLiteral("password file"), error);
}

} // namespace tr
