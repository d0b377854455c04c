// This file implements where the Modbus TCP server listens.
#include "serve/ServeSettings.h"

namespace tr {

// Collects where the TCP server listens and who may write, from the command line and the config
// file. ServeKeyTable holds each key's help text next to the function that parses it, and both
// serveSectionDoc() and loadServeSettings() use it, so documentation and parsing come from one
// place. addServeOptions() must have run on the parser before it processes the arguments that
// loadServeSettings() looks at.
void addServeOptions(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("serve"),
                                        QStringLiteral("share the lines with other Modbus TCP "
                                                       "masters (unit id = address)"),
                                        QStringLiteral("[HOST:]PORT")));
}

namespace {

// Each row's function stores the value and returns an empty string, or returns the complaint when
// the value is not accepted. The third text is the documented default and has to agree with the
// initial value in ServeSettings, as "loopback" does with writesAny = false.
const ConfigKey<ServeSettings> ServeKeyTable[] = {
    {{"listen", "[HOST:]PORT", "",
      "Answer Modbus TCP requests for the lines' meters on PORT, at HOST (an address or "
      "localhost; default 127.0.0.1); the unit id is the meter's address. Polled registers are "
      "answered from the last poll, writes go to the meter between the logger's own exchanges. "
      "A [line.NAME] serve= puts that line behind a port of its own. --serve wins over it."},
     [](const QString& v, ServeSettings& k) {
         k.listen = parseWebListen(v);
         return k.listen ? QString() : QStringLiteral("must be [HOST:]PORT");
     }},
    {{"writes", "loopback|any", "loopback",
      "Who may write registers: clients on the loopback address 127.0.0.1 or ::1 only, or any "
      "client that reaches the port."},
     [](const QString& v, ServeSettings& k) {
         if (v == QLatin1String("loopback"))
             k.writesAny = false;
         else if (v == QLatin1String("any"))
             k.writesAny = true;
         else
             return QStringLiteral("must be loopback or any");
         return QString();
     }},
};

} // namespace

const ConfigSectionDoc& serveSectionDoc()
{
    static const ConfigSectionDoc doc = sectionDoc<ServeSettings>(
        "serve", "The headless logger's Modbus TCP server in front of its lines.", ServeKeyTable);
    return doc;
}

bool loadServeSettings(const QCommandLineParser& parser, const ConfigFile& file,
                       ServeSettings& settings, QString* error)
{
    // Starts from the defaults, so nothing survives from an earlier load, and a file without the
    // section leaves no listen address and loopback writes.
    settings = {};
    if (const ConfigSection* section = file.section(u"serve"))
        if (!readSection<ServeSettings>(file, *section, ServeKeyTable, settings, error))
            return false;
    // Comes after the section so that it replaces listen alone. With listen=1502 and writes=any in
    // the file, --serve 2502 gives port 2502 with writesAny still true. A bad listen= in the file
    // has already failed the load by now, even when --serve is given.
    if (parser.isSet(QStringLiteral("serve"))) {
        const QString text = parser.value(QStringLiteral("serve"));
        settings.listen = parseWebListen(text);
        if (!settings.listen) {
            if (error)
                *error = QStringLiteral("--serve: '%1' is not [HOST:]PORT").arg(text);
            return false;
        }
    }
    return true;
}

} // namespace tr
