// This file implements where the web front end listens.
#include "web/WebSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace tr {

std::optional<WebListen> parseWebListen(const QString& given)
{
    const QString text = given.trimmed();
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\[[0-9A-Fa-f:.]+\\]|[^:\\[\\]]+):)?([0-9]{1,5})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint port = m.captured(2).toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    WebListen out;
    out.port = quint16(port);
    QString host = m.captured(1);
    if (host.isEmpty())
        return out;
    if (host.startsWith(u'['))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost"))
        return out;
    if (!out.host.setAddress(host))
        return std::nullopt;
    return out;
}

void addWebOptions(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("http"),
                                        QStringLiteral("serve the dashboard, the records and "
                                                       "the metrics"),
                                        QStringLiteral("[HOST:]PORT")));
}

bool loadWebListen(const QCommandLineParser& parser, const QString& configPath,
                   std::optional<WebListen>& listen, QString* error)
{
    listen.reset();
    QString text;
    QString where;
    if (parser.isSet(QStringLiteral("http"))) {
        text = parser.value(QStringLiteral("http"));
        where = QStringLiteral("--http");
    } else if (QFileInfo::exists(configPath)) {
        QSettings ini(configPath, QSettings::IniFormat);
        if (!ini.contains(QStringLiteral("http/listen")))
            return true;
        text = ini.value(QStringLiteral("http/listen")).toString();
        where = QDir::toNativeSeparators(configPath) + QStringLiteral(" [http] listen");
    } else {
        return true;
    }
    listen = parseWebListen(text);
    if (!listen && error)
        *error = QStringLiteral("%1: '%2' is not [HOST:]PORT").arg(where, text);
    return listen.has_value();
}

} // namespace tr
