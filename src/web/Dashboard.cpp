// This file implements the dashboard's files.
#include "web/Dashboard.h"

#include <algorithm>
#include <vector>

#include <QFile>
#include <QList>
#include <QString>

namespace tr {

// Collects the zh and en entries with their q and takes the highest: "en;q=0.5, zh-CN;q=0.8" gives
// Chinese.
bool dashboardInChinese(const QByteArray& acceptLanguage)
{
    struct Choice {
        double q;
        int order;
        bool chinese;
    };
    std::vector<Choice> choices;
    int order = 0;
    for (const QByteArray& part : acceptLanguage.split(',')) {
        const QList<QByteArray> fields = part.split(';');
        // split() returns at least one element, so front() is valid even for an empty header,
        // which then adds no choice and ends as Chinese.
        const QByteArray tag = fields.front().trimmed().toLower();
        double q = 1;
        for (qsizetype i = 1; i < fields.size(); ++i) {
            const QByteArray f = fields[i].trimmed();
            if (f.startsWith("q=")) {
                bool ok = false;
                q = f.mid(2).toDouble(&ok);
                // An unreadable q counts as 0, which drops the language below, just as an explicit
                // q=0 refuses it.
                if (!ok)
                    q = 0;
            }
        }
        // The hyphen keeps other tags that merely begin with the same letters from matching.
        const bool zh = tag == "zh" || tag.startsWith("zh-");
        const bool en = tag == "en" || tag.startsWith("en-");
        if ((zh || en) && q > 0)
            choices.push_back({q, order, zh});
        ++order;
    }
    if (choices.empty())
        return true;
    // The sort must be stable: with equal q the header's order decides, so "en, zh" gives English.
    std::stable_sort(choices.begin(), choices.end(),
                     [](const Choice& a, const Choice& b) { return a.q > b.q; });
    return choices.front().chinese;
}

QByteArray dashboardPage(bool chinese)
{
    QFile f(QStringLiteral(":/web/dashboard.html"));
    // An empty page tells the caller that the resource could not be opened.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray page = f.readAll();
    // The page's texts, in both languages, are its script's; the page
    // names its language.
    page.replace("@LANG@", chinese ? "zh-CN" : "en");
    return page;
}

bool dashboardFile(const QString& path, QByteArray& body, QByteArray& contentType)
{
    // Only these exact paths are served; a new file needs a row here as well as its resource.
    static const struct {
        const char* path;
        const char* resource;
        const char* type;
    } files[] = {
        {"/dashboard.js", ":/web/dashboard.js", "text/javascript; charset=utf-8"},
        {"/dashboard.css", ":/web/dashboard.css", "text/css; charset=utf-8"},
    };
    for (const auto& file : files) {
        if (path != QLatin1String(file.path))
            continue;
        QFile f(QString::fromLatin1(file.resource));
        // On false, here or at the end, body and contentType are left as the caller passed them.
        if (!f.open(QIODevice::ReadOnly))
            return false;
        body = f.readAll();
        contentType = file.type;
        return true;
    }
    return false;
}

} // namespace tr
