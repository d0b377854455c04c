// tr8420p-config-doc: writes the config file's man page, tr8420p.conf(5),
// from its template and the tables of keys the programs check the file by,
// so that the page lists every section and key they accept and nothing else.
//
//   tr8420p-config-doc TEMPLATE OUTPUT
// @TR8420P_CONF_SECTIONS@ in TEMPLATE becomes one subsection per section.
#include <cstdio>

#include <QFile>
#include <QString>

#include "app/ConfigSections.h"

namespace {

// Text as roff prints it: backslashes and dashes escaped, no line that
// begins with a control character.
QString roff(const char* text)
{
    QString out = QString::fromUtf8(text);
    out.replace(u'\\', QStringLiteral("\\e"));
    out.replace(u'-', QStringLiteral("\\-"));
    if (out.startsWith(u'.') || out.startsWith(u'\''))
        out.prepend(QStringLiteral("\\&"));
    return out;
}

QString sections()
{
    QString page;
    for (const tr::ConfigSectionDoc& s : tr::configSections()) {
        page += QStringLiteral(".SS \"[%1]\"\n%2\n").arg(roff(s.name), roff(s.help));
        for (const tr::ConfigKeyDoc& k : s.keys) {
            page += QStringLiteral(".TP\n.BI %1= \"%2\"\n%3\n")
                        .arg(roff(k.name), roff(k.form), roff(k.help));
            if (*k.fallback)
                page += QStringLiteral("Default: %1.\n").arg(roff(k.fallback));
        }
    }
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tr8420p-config-doc TEMPLATE OUTPUT\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tr8420p-config-doc: %s: %s\n", argv[1], qPrintable(in.errorString()));
        return 1;
    }
    QString page = QString::fromUtf8(in.readAll());
    page.replace(QStringLiteral("@TR8420P_CONF_SECTIONS@\n"), sections());
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(page.toUtf8()) < 0) {
        std::fprintf(stderr, "tr8420p-config-doc: %s: %s\n", argv[2],
                     qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
