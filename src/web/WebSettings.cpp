// This file implements where the web front end listens.
#include "web/WebSettings.h"

#include <QRegularExpression>

namespace tr {

// Matches the overall form first, then range-checks the port, then turns the host into an address;
// a failure at any step gives nullopt.
std::optional<WebListen> parseWebListen(const QString& given)
{
    const QString text = given.trimmed();
    // An unbracketed host may hold no colon, so "::1:8080" fails while "[::1]:8080" gives host
    // "[::1]" and port "8080". ":8080" fails too, as a colon needs a host before it.
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\[[0-9A-Fa-f:.]+\\]|[^:\\[\\]]+):)?([0-9]{1,5})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint port = m.captured(2).toUInt(&ok);
    // Five digits reach 99999; without this check 70000 would wrap to 4464 in the quint16.
    if (!ok || port > 65535)
        return std::nullopt;
    WebListen out;
    out.port = quint16(port);
    QString host = m.captured(1);
    if (host.isEmpty())
        return out;
    // Drops both brackets: "[::1]" has 5 characters, so 3 are kept from index 1, "::1".
    if (host.startsWith(u'['))
        host = host.mid(1, host.size() - 2);
    // Must come before setAddress, which parses only literal addresses; the default host is
    // already loopback.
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

namespace {

// What [http] holds as it is read.
struct HttpKeys {
    std::optional<WebListen> listen;
};

const ConfigKey<HttpKeys> HttpKeyTable[] = {
    {{"listen", "[HOST:]PORT", "",
      "Serve the dashboard, the records API and the metrics over HTTP on PORT, at HOST "
      "(an address or localhost; default 127.0.0.1). --http wins over it."},
     [](const QString& v, HttpKeys& k) {
         // An empty string means the value was accepted.
         k.listen = parseWebListen(v);
         return k.listen ? QString() : QStringLiteral("must be [HOST:]PORT");
     }},
};

} // namespace

const ConfigSectionDoc& httpSectionDoc()
{
    static const ConfigSectionDoc doc = sectionDoc<HttpKeys>(
        "http", "The headless logger's web front end: a dashboard, the records and metrics.",
        HttpKeyTable);
    return doc;
}

bool loadWebListen(const QCommandLineParser& parser, const ConfigFile& file,
                   std::optional<WebListen>& listen, QString* error)
{
    listen.reset();
    // Returns in either case, so a bad --http is an error and never falls back to the config file.
    if (parser.isSet(QStringLiteral("http"))) {
        const QString text = parser.value(QStringLiteral("http"));
        listen = parseWebListen(text);
        if (!listen && error)
            *error = QStringLiteral("--http: '%1' is not [HOST:]PORT").arg(text);
        return listen.has_value();
    }
    const ConfigSection* section = file.section(u"http");
    if (!section)
        return true;
    HttpKeys keys;
    if (!readSection<HttpKeys>(file, *section, HttpKeyTable, keys, error))
        return false;
    // Still nullopt, yet a success, when the section set no listen key.
    listen = keys.listen;
    return true;
}

} // namespace tr
