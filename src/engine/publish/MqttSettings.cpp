// This file implements the MQTT settings: defaults, the configuration file,
// the command line and the checks of their values.
#include "publish/MqttSettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

#include "core/DataPaths.h"

namespace tr {

namespace {

constexpr int MinKeepalive = 5; // libmosquitto refuses shorter keepalives (0 aside)

// The option names without their dashes, and the INI keys they stand for.
struct OptionName {
    const char* option;
    const char* key;
    const char* valueName;
    const char* help;
};

const OptionName Options[] = {
    {"mqtt-host", "host", "host", "Publish the records to the MQTT broker on this host."},
    {"mqtt-port", "port", "port", "The broker's port (1883, or 8883 with --mqtt-ca-file)."},
    {"mqtt-prefix", "prefix", "prefix", "First levels of the topics (tr8420p)."},
    {"mqtt-meter-id", "meter_id", "id",
     "The meter's topic level (<hostname>-com<port>-<address>)."},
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

// Replaces what a topic level cannot hold.
QString topicLevel(QString text)
{
    for (QChar& c : text)
        if (c == u'/' || c == u'+' || c == u'#' || c.isSpace() || c.unicode() < 0x20)
            c = u'_';
    return text;
}

std::optional<int> wholeNumber(const QString& text, int min, int max)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

// Takes one named value into settings; an error names where it came from.
bool takeValue(const QString& key, const QString& value, MqttSettings& s, const QString& where,
               QString* error)
{
    auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: \"%2\" is not %3").arg(where, value, what);
        return false;
    };
    if (key == QLatin1String("host")) {
        s.host = value.trimmed();
    } else if (key == QLatin1String("port")) {
        const auto v = wholeNumber(value, 1, 65535);
        if (!v)
            return fail(QStringLiteral("a port number (1..65535)"));
        s.port = *v;
    } else if (key == QLatin1String("prefix")) {
        s.prefix = value;
    } else if (key == QLatin1String("meter_id")) {
        s.meterId = value;
    } else if (key == QLatin1String("client_id")) {
        s.clientId = value;
    } else if (key == QLatin1String("username")) {
        s.username = value;
    } else if (key == QLatin1String("password_file")) {
        s.passwordFile = value;
    } else if (key == QLatin1String("ca_file")) {
        s.caFile = value;
    } else if (key == QLatin1String("keepalive")) {
        const auto v = wholeNumber(value, MinKeepalive, 65535);
        if (!v)
            return fail(QStringLiteral("a keepalive in seconds (%1..65535)").arg(MinKeepalive));
        s.keepalive = *v;
    } else if (key == QLatin1String("backlog")) {
        const QString v = value.trimmed().toLower();
        if (v == QLatin1String("new"))
            s.backlog = MqttSettings::Backlog::New;
        else if (v == QLatin1String("all"))
            s.backlog = MqttSettings::Backlog::All;
        else
            return fail(QStringLiteral("a backlog (new or all)"));
    } else if (key == QLatin1String("enabled") || key == QLatin1String("stored_values")) {
        bool& flag = key == QLatin1String("enabled") ? s.enabled : s.storedValues;
        const QString v = value.trimmed().toLower();
        if (v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes"))
            flag = true;
        else if (v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("no"))
            flag = false;
        else
            return fail(QStringLiteral("true or false"));
    } else if (key == QLatin1String("discovery")) {
        const QString v = value.trimmed().toLower();
        if (v == QLatin1String("none") || v.isEmpty())
            s.discovery = MqttSettings::Discovery::None;
        else if (v == QLatin1String("homeassistant"))
            s.discovery = MqttSettings::Discovery::HomeAssistant;
        else
            return fail(QStringLiteral("a discovery (none or homeassistant)"));
    }
    return true;
}

QString optionName(const OptionName& o)
{
    return QString::fromLatin1(o.option);
}

} // namespace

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
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return h + u':' + QString::number(effectivePort());
}

QString defaultMeterId(int meterPort, int meterAddress)
{
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return topicLevel(host) + QStringLiteral("-com%1-%2").arg(meterPort).arg(meterAddress);
}

MqttSettings resolvedMqttSettings(MqttSettings s, int meterPort, int meterAddress)
{
    if (s.meterId.isEmpty())
        s.meterId = defaultMeterId(meterPort, meterAddress);
    if (s.clientId.isEmpty())
        s.clientId = QStringLiteral("tr8420p-") + s.meterId;
    if (!s.port)
        s.port = s.effectivePort();
    return s;
}

QString checkMqttSettings(const MqttSettings& s)
{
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
    if (s.meterId.isEmpty() || hasWildcard(s.meterId) || s.meterId.contains(u'/'))
        return QStringLiteral("meter id \"%1\" is empty or holds /, + or #").arg(s.meterId);
    if (s.clientId.isEmpty())
        return QStringLiteral("no client id is set");
    if (!s.passwordFile.isEmpty() && s.username.isEmpty())
        return QStringLiteral("a password file needs a user name");
    if (s.reconnectMinSeconds < 1 || s.reconnectMaxSeconds < s.reconnectMinSeconds)
        return QStringLiteral("reconnect waits %1..%2 s are not a range of whole seconds")
            .arg(s.reconnectMinSeconds)
            .arg(s.reconnectMaxSeconds);
    return {};
}

QString defaultConfigPath()
{
    return configFilePath();
}

bool loadMqttSettings(const QString& path, MqttSettings& s, QString* error)
{
    if (!QFileInfo::exists(path))
        return true;
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        if (error)
            *error = QDir::toNativeSeparators(path) + QStringLiteral(": cannot be read");
        return false;
    }
    ini.beginGroup(QStringLiteral("mqtt"));
    bool ok = true;
    QString firstError;
    const QStringList keys = ini.childKeys();
    QStringList known = {QStringLiteral("enabled"), QStringLiteral("discovery"),
                         QStringLiteral("stored_values")};
    for (const OptionName& o : Options)
        known << QString::fromLatin1(o.key);
    for (const QString& key : known) {
        if (!keys.contains(key))
            continue;
        // A value with a comma comes back as a list; the key's text is wanted.
        const QVariant v = ini.value(key);
        const QString text = v.typeId() == QMetaType::QStringList
                                 ? v.toStringList().join(QStringLiteral(", "))
                                 : v.toString();
        QString e;
        const QString where = QDir::toNativeSeparators(path) + QStringLiteral(" [mqtt] ") + key;
        if (!takeValue(key, text, s, where, &e) && ok) {
            ok = false;
            firstError = e;
        }
    }
    if (!keys.contains(QStringLiteral("enabled")))
        s.enabled = !s.host.isEmpty();
    if (!ok && error)
        *error = firstError;
    return ok;
}

void addMqttOptions(QCommandLineParser& parser)
{
    for (const OptionName& o : Options)
        parser.addOption(QCommandLineOption(optionName(o), QString::fromLatin1(o.help),
                                            QString::fromLatin1(o.valueName)));
}

bool applyMqttOptions(const QCommandLineParser& parser, MqttSettings& s, QString* error)
{
    for (const OptionName& o : Options) {
        const QString name = optionName(o);
        if (!parser.isSet(name))
            continue;
        const QString value = parser.value(name);
        if (!takeValue(QString::fromLatin1(o.key), value, s, QStringLiteral("--") + name, error))
            return false;
    }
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
    QFile f(path);
    const QString name = QDir::toNativeSeparators(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("password file %1: %2").arg(name, f.errorString());
        return std::nullopt;
    }
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        if (error)
            *error = QStringLiteral("password file %1: its first line is empty").arg(name);
        return std::nullopt;
    }
    return line;
}

} // namespace tr
