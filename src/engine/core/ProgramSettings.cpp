// This file implements the settings of [link], [chart] and [line.NAME]: their
// tables of keys and their reading by the one config reader.
#include "core/ProgramSettings.h"

#include <array>
#include <set>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace tr {

namespace {

// parseLinkParity compares with these alone, so a code missing here could not be read by its name.
constexpr std::array<ParityCode, ParityCodeCount> Parities = {ParityCode::None, ParityCode::Odd,
                                                              ParityCode::Even};

// QSettings delays its writing; sync forces it now, so that status can tell whether the file could
// be written. Only an access error counts as failure.
bool written(QSettings& s)
{
    s.sync();
    return s.status() != QSettings::AccessError;
}

} // namespace

QString baudText(BaudCode baud)
{
    return QString::number(bitsPerSecond(baud));
}

// Saving and parsing both go through this text, so a parity that saveLink writes is one that
// parseLinkParity finds again.
QString parityText(ParityCode parity)
{
    return QString::fromLatin1(parityName(parity));
}

// The port range of [link]; a [line.NAME] section takes up to 255, through parseLinePort.
std::optional<int32_t> parseLinkPort(const QString& text)
{
    return wholeNumberIn(text, 1, 20);
}

std::optional<int32_t> parseLinkAddress(const QString& text)
{
    return wholeNumberIn(text, MinAddress, MaxAddress);
}

std::optional<int32_t> parseCommitInterval(const QString& text)
{
    return wholeNumberIn(text, 1, 3600);
}

std::optional<BaudCode> parseLinkBaud(const QString& text)
{
    // The wide range only turns the text into a number; baudCodeOf then picks out the three rates,
    // so 9600 passes and 9601 gives nullopt.
    if (const auto baud = wholeNumberIn(text, 0, 1000000))
        return baudCodeOf(*baud);
    return std::nullopt;
}

std::optional<ParityCode> parseLinkParity(const QString& text)
{
    const QString name = text.trimmed();
    // Upper and lower case are the same and outer blanks are gone, so " Even " gives Even.
    for (const ParityCode p : Parities)
        if (name.compare(parityText(p), Qt::CaseInsensitive) == 0)
            return p;
    return std::nullopt;
}

std::optional<QString> parseDevicePath(const QString& text)
{
    const QString path = text.trimmed();
    // Refuses a relative path and a lone "/". Whether the device exists is not looked at here.
    if (path.size() < 2 || !path.startsWith(u'/'))
        return std::nullopt;
    return path;
}

std::optional<int32_t> parseLinePort(const QString& text)
{
    return wholeNumberIn(text, 1, 255);
}

// Keeps the addresses in the order they are first named, each once: "5-7,6,1" gives 5, 6, 7, 1.
// One bad item refuses the whole list. A list that is returned holds at least one address, which
// callers that take its front rely on.
std::optional<std::vector<int32_t>> parseAddressList(const QString& text)
{
    std::vector<int32_t> out;
    std::set<int32_t> seen;
    for (const QString& item : text.split(u',')) {
        const QStringList ends = item.split(u'-');
        if (ends.size() > 2)
            return std::nullopt;
        // An item without '-' splits into one part, which is then both front and back: "4" is the
        // range 4 to 4. "8-5" fails the test below.
        const auto lo = parseLinkAddress(ends.front());
        const auto hi = parseLinkAddress(ends.back());
        if (!lo || !hi || *hi < *lo)
            return std::nullopt;
        for (int32_t a = *lo; a <= *hi; ++a)
            if (seen.insert(a).second)
                out.push_back(a);
    }
    return out;
}

// Splits at the last colon and falls back to port 502: "gw" gives gw and 502, "gw:1502" gives gw
// and 1502.
std::optional<std::pair<QString, int32_t>> parseTcpTarget(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype colon = t.lastIndexOf(u':');
    const QString host = colon < 0 ? t : t.left(colon);
    int32_t port = 502;
    if (colon >= 0) {
        const auto p = wholeNumberIn(t.mid(colon + 1), 1, 65535);
        if (!p)
            return std::nullopt;
        port = *p;
    }
    // The host may hold no colon, so an IPv6 address is refused: "::1" splits into the host ":"
    // and the port 1, and the host fails here.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*$"));
    if (!hostName.match(host).hasMatch())
        return std::nullopt;
    return std::make_pair(host, port);
}

// The name wins, then the gateway, the device and last the port, so that an unnamed line still has
// a label, such as "gw:502" or "com3".
QString LineSpec::label() const
{
    if (!name.isEmpty())
        return name;
    if (!tcpHost.isEmpty())
        return QStringLiteral("%1:%2").arg(tcpHost).arg(tcpPort);
    if (!device.isEmpty())
        return device;
    return QStringLiteral("com%1").arg(port);
}

namespace {

// The rules of the keys, each refusing with the words the messages use.
const QString MustBePort20 = QStringLiteral("must be 1..20");
const QString MustBePort255 = QStringLiteral("must be 1..255");
const QString MustBeBaud = QStringLiteral("must be 4800, 9600 or 19200");
const QString MustBeParity = QStringLiteral("must be none, odd or even");
const QString MustBeDevice = QStringLiteral("must be an absolute path");
// loadLineSections cuts the first 8 characters, "must be ", off this text for its own message, so
// it has to go on beginning with them.
const QString MustBeAddresses = QStringLiteral("must be addresses 1..247 and ranges (1,2,5-8)");

// [link] and [chart] into what the window and the logger take from them.
const ConfigKey<SavedSettings> LinkKeys[] = {
    {{"port", "1..20", "",
      "The numbered serial port: the device that <data dir>/ports/comN links to, else "
      "/dev/ttyUSB(N-1), /dev/ttyACM(N-1) or /dev/ttyS(N-1). The window starts on port 1 "
      "without it; the logger needs it, or device=."},
     [](const QString& v, SavedSettings& s) {
         // The result is stored even when it is nullopt, so a refused value leaves the field
         // unset, and ProgramSettings::load can then fill it with the remembered one. The other
         // rules of SavedSettings do the same.
         s.port = parseLinkPort(v);
         return s.port ? QString() : MustBePort20;
     }},
    {{"device", "PATH", "",
      "A serial device by its absolute path (/dev/serial/by-id/...); wins over port=. The "
      "window lists it first and never remembers it."},
     [](const QString& v, SavedSettings& s) {
         s.device = parseDevicePath(v);
         return s.device ? QString() : MustBeDevice;
     }},
    {{"address", "LIST", "1",
      "The meters' Modbus addresses (1..247) and ranges, 1,2,5-8; the window polls the "
      "first."},
     [](const QString& v, SavedSettings& s) {
         s.addresses = parseAddressList(v);
         // The single address is the first of the list: "5-7,1" gives 5. A refused list clears
         // both fields.
         s.address = s.addresses ? std::optional<int32_t>(s.addresses->front()) : std::nullopt;
         return s.addresses ? QString() : MustBeAddresses;
     }},
    {{"baud", "4800|9600|19200", "9600", "The line's baud rate in bit/s."},
     [](const QString& v, SavedSettings& s) {
         s.baud = parseLinkBaud(v);
         return s.baud ? QString() : MustBeBaud;
     }},
    {{"parity", "none|odd|even", "none",
      "The line's parity, by name in any case; 8 data bits and 1 stop bit."},
     [](const QString& v, SavedSettings& s) {
         s.parity = parseLinkParity(v);
         return s.parity ? QString() : MustBeParity;
     }},
};

const ConfigKey<SavedSettings> ChartKeys[] = {
    {{"zoom", "1..4", "1", "The window's chart zoom level at start."},
     [](const QString& v, SavedSettings& s) {
         const auto n = wholeNumberIn(v, 1, 4);
         // The cast to 16 bits loses nothing, as the value is within 1..4 by now; for yscale the
         // limit of 12000 does the same.
         s.zoom = n ? std::optional<int16_t>(int16_t(*n)) : std::nullopt;
         return n ? QString() : QStringLiteral("must be 1..4");
     }},
    {{"yscale", "1..12000", "", "The window's chart Y full scale at start."},
     [](const QString& v, SavedSettings& s) {
         const auto n = wholeNumberIn(v, 1, 12000);
         s.yScale = n ? std::optional<int16_t>(int16_t(*n)) : std::nullopt;
         return n ? QString() : QStringLiteral("must be 1..12000");
     }},
};

// A [line.NAME] section as it is read: the line and which keys named it.
struct LineKeys {
    // The flags say which keys were given with a valid value, which the line alone cannot tell,
    // since its fields have values from the start. loadLineSections checks them once the section
    // is read.
    LineSpec line;
    bool port = false, device = false, tcp = false, rtuOverTcp = false, addresses = false;
};

const ConfigKey<LineKeys> LineKeyTable[] = {
    {{"port", "1..255", "",
      "The numbered serial port, as [link] port= names it. One of port=, device= and tcp= "
      "names the line."},
     [](const QString& v, LineKeys& k) {
         // The rules of a line store nothing until the value has passed, so a refusal leaves both
         // the line and its flag as they were.
         const auto n = parseLinePort(v);
         if (!n)
             return MustBePort255;
         k.line.port = *n;
         k.port = true;
         return QString();
     }},
    {{"device", "PATH", "", "A serial device by its absolute path."},
     [](const QString& v, LineKeys& k) {
         const auto path = parseDevicePath(v);
         if (!path)
             return MustBeDevice;
         k.line.device = *path;
         k.device = true;
         return QString();
     }},
    {{"tcp", "HOST[:PORT]", "",
      "A Modbus TCP gateway (TCP port 502 by default); the unit id is the meter's address."},
     [](const QString& v, LineKeys& k) {
         const auto target = parseTcpTarget(v);
         if (!target)
             return QStringLiteral("must be HOST or HOST:PORT (port 1..65535)");
         // tcp= and rtu_over_tcp= fill the same host and port. LineSpec::rtuOverTcp tells the two
         // apart, and this rule leaves it alone.
         k.line.tcpHost = target->first;
         k.line.tcpPort = target->second;
         k.tcp = true;
         return QString();
     }},
    {{"rtu_over_tcp", "HOST:PORT", "",
      "A transparent serial server (RS-485 to Ethernet) that carries the line's Modbus RTU "
      "frames as they are over a TCP connection, without the Modbus TCP header."},
     [](const QString& v, LineKeys& k) {
         const auto target = parseTcpTarget(v);
         // parseTcpTarget would fill in 502, the port of Modbus TCP, which says nothing about a
         // transparent server. A colon is therefore required: "gw" is refused, "gw:4001" is taken.
         if (!target || !v.contains(u':'))
             return QStringLiteral("must be HOST:PORT (port 1..65535)");
         k.line.tcpHost = target->first;
         k.line.tcpPort = target->second;
         k.line.rtuOverTcp = true;
         k.rtuOverTcp = true;
         return QString();
     }},
    {{"baud", "4800|9600|19200", "9600", "The line's baud rate in bit/s."},
     [](const QString& v, LineKeys& k) {
         const auto b = parseLinkBaud(v);
         if (!b)
             return MustBeBaud;
         k.line.baud = *b;
         return QString();
     }},
    {{"parity", "none|odd|even", "none", "The line's parity."},
     [](const QString& v, LineKeys& k) {
         const auto p = parseLinkParity(v);
         if (!p)
             return MustBeParity;
         k.line.parity = *p;
         return QString();
     }},
    {{"addresses", "LIST", "",
      "The meters on the line: Modbus addresses (1..247) and ranges, 1,2,5-8. Must be given."},
     [](const QString& v, LineKeys& k) {
         const auto list = parseAddressList(v);
         if (!list)
             return MustBeAddresses;
         k.line.addresses = *list;
         k.addresses = true;
         return QString();
     }},
    {{"response_timeout_ms", "1..60000", "",
      "How long each request waits for its reply, in ms; by default the link library's "
      "choice from the baud rate (about 0.9 s)."},
     [](const QString& v, LineKeys& k) {
         const auto ms = wholeNumberIn(v, 1, 60000);
         if (!ms)
             return QStringLiteral("must be 1..60000");
         // Without the key the field keeps the default of LineSpec.
         k.line.responseTimeoutMs = *ms;
         return QString();
     }},
    {{"serve", "[HOST:]PORT", "",
      "Serve this line's meters over Modbus TCP on a port of its own (default host "
      "127.0.0.1), apart from the [serve] listen= port."},
     [](const QString& v, LineKeys& k) {
         // An optional host and its colon, then the port. A host with colons of its own must stand
         // in brackets: "5020", "gw:5020" and "[::1]:5020" match, "::1:5020" does not.
         static const QRegularExpression form(
             QStringLiteral("^(?:(\\[[0-9A-Fa-f:.]+\\]|[^:\\[\\]]+):)?([0-9]{1,5})$"));
         const QRegularExpressionMatch m = form.match(v.trimmed());
         // Five digits are at most 99999, so toUInt cannot overflow, and the comparison catches
         // 65536 and above.
         if (!m.hasMatch() || m.captured(2).toUInt() > 65535)
             return QStringLiteral("must be [HOST:]PORT");
         // Kept as one text, host and port together; the match serves only to check its form.
         k.line.serve = v.trimmed();
         return QString();
     }},
};

} // namespace

const ConfigKey<StoreSettings> StoreKeys[] = {
    {{"commit_interval", "1..3600", "1",
      "Commit the records together every this many seconds, for storage that wears (SD cards, "
      "eMMC): fewer writes, at the cost of up to this many seconds of records on a power "
      "failure. 1 commits every record as it is taken. --commit-interval wins over it."},
     [](const QString& v, StoreSettings& s) {
         // A refused value leaves the interval that s held before.
         const auto n = parseCommitInterval(v);
         if (n)
             s.commitIntervalS = *n;
         return n ? QString() : QStringLiteral("must be a whole number of seconds 1..3600");
     }},
};

// Built at the first call and then kept, so the reference stays valid. It is made from the table
// that loadStoreSettings reads with, so a key added there is documented and read at once; the
// link, chart and line sections work in the same way.
const ConfigSectionDoc& storeSectionDoc()
{
    static const ConfigSectionDoc doc = sectionDoc<StoreSettings>(
        "store", "How the headless logger writes the meters' sample databases.", StoreKeys);
    return doc;
}

// A file without a [store] section is no error: the result is true and s keeps its values, so the
// caller sets the defaults beforehand.
bool loadStoreSettings(const ConfigFile& file, StoreSettings& s, QString* error)
{
    const ConfigSection* section = file.section(u"store");
    return !section || readSection<StoreSettings>(file, *section, StoreKeys, s, error);
}

// readSavedSettings finds the section by the name given here and drops the keys that this
// description does not list.
const ConfigSectionDoc& linkSectionDoc()
{
    static const ConfigSectionDoc doc = sectionDoc<SavedSettings>(
        "link",
        "One line with its meters: the window's link at start (a value here wins over the one "
        "the window remembers), and the headless logger's line when the command line names none "
        "and no [line.NAME] section is given. A value that is not valid is passed over by the "
        "window and refused by the logger unless its option replaces it.",
        LinkKeys);
    return doc;
}

const ConfigSectionDoc& chartSectionDoc()
{
    static const ConfigSectionDoc doc = sectionDoc<SavedSettings>(
        "chart", "The window's trend chart at start; a value here wins over the remembered one.",
        ChartKeys);
    return doc;
}

// The name stands for a family of sections and matches none by itself; loadLineSections goes by
// the "line." prefix instead.
const ConfigSectionDoc& lineSectionDoc()
{
    static const ConfigSectionDoc doc = sectionDoc<LineKeys>(
        "line.NAME",
        "One line of meters for the headless logger, named NAME (letters, digits, _ and -, up to "
        "64); any number of them, each its own port, device or gateway. When the file has one, "
        "[link] does not name a line; an option that names a line wins over them all.",
        LineKeyTable);
    return doc;
}

// Gives the lines in the order of the file's sections. No such section gives an empty list, which
// is not a failure; the first section with a fault gives nullopt and discards the lines read
// before it.
std::optional<std::vector<LineSpec>> loadLineSections(const ConfigFile& file, QString* error)
{
    std::vector<LineSpec> lines;
    static const QRegularExpression lineName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    for (const ConfigSection& section : file.sections()) {
        if (!section.name.startsWith(QLatin1String("line.")))
            continue;
        // Puts the section's place in the file before the reason. The nullopt it returns lets a
        // check report and leave in one statement; error may be null.
        auto fail = [&](const QString& why) {
            if (error)
                *error = file.where(section) + QStringLiteral(": ") + why;
            return std::nullopt;
        };
        LineKeys keys;
        // "line." has 5 characters, so "line.hall" is named "hall". A bare "line." leaves an empty
        // name, which the pattern refuses.
        keys.line.name = section.name.mid(5);
        if (!lineName.match(keys.line.name).hasMatch())
            return fail(QStringLiteral("the name after \"line.\" must be 1 to 64 letters, "
                                       "digits, _ or -"));
        // Returns without fail(), as readSection was handed error itself and a second message
        // would replace its own.
        if (!readSection<LineKeys>(file, section, LineKeyTable, keys, error))
            return std::nullopt;
        // The sum counts the keys that name a way to the meters: port with tcp gives 2 and none
        // gives 0, and both are refused.
        if (int(keys.port) + int(keys.device) + int(keys.tcp) + int(keys.rtuOverTcp) != 1)
            return fail(QStringLiteral("port, device, tcp or rtu_over_tcp must be given, one of "
                                       "them"));
        // mid(8) drops "must be ", so the message goes on with "addresses 1..247 and ranges
        // (1,2,5-8)".
        if (!keys.addresses)
            return fail(QStringLiteral("addresses must be given: ") + MustBeAddresses.mid(8));
        lines.push_back(keys.line);
    }
    return lines;
}

SavedSettings readSavedSettings(const ConfigFile& file)
{
    SavedSettings out;
    // Keys the table does not know are the start-up check's to refuse; here
    // they are passed over, so that the state file of another version reads.
    auto read = [&](const ConfigSectionDoc& doc, std::span<const ConfigKey<SavedSettings>> keys) {
        const ConfigSection* section = file.section(QString::fromLatin1(doc.name));
        if (!section)
            return;
        // The file is const, so the unknown keys are taken out of a copy of the section.
        ConfigSection known = *section;
        std::erase_if(known.entries, [&](const ConfigEntry& e) { return !doc.key(e.key); });
        QString ignored;
        // Bad values are collected in out.rejected for the caller to judge; the error text and the
        // result are dropped on purpose.
        readSection<SavedSettings>(file, known, keys, out, &ignored, BadValue::Collect,
                                   &out.rejected);
    };
    // The two tables write different fields of the same settings, so neither reading undoes the
    // other.
    read(linkSectionDoc(), LinkKeys);
    read(chartSectionDoc(), ChartKeys);
    return out;
}

// A file that cannot be read gives the same unset fields as one without these sections, and no
// message.
SavedSettings readSettingsFile(const QString& path)
{
    const std::optional<ConfigFile> file = ConfigFile::read(path, false, nullptr);
    return file ? readSavedSettings(*file) : SavedSettings{};
}

// The config file wins and the state file only fills the gaps: with baud=9600 in the first and
// port=3, baud=19200 in the second, the result is port 3 at 9600. A config value that was refused
// is unset and so counts as a gap. The rejected values reported are those of the config file
// alone.
SavedSettings ProgramSettings::load() const
{
    SavedSettings out = readSettingsFile(m_path);
    if (m_statePath.isEmpty())
        return out;
    const SavedSettings kept = readSettingsFile(m_statePath);
    auto fill = [](auto& value, const auto& remembered) {
        if (!value)
            value = remembered;
    };
    // device and addresses are not filled from the state file, as saveLink writes neither; the
    // remembered meter comes back through address alone.
    fill(out.port, kept.port);
    fill(out.address, kept.address);
    fill(out.baud, kept.baud);
    fill(out.parity, kept.parity);
    fill(out.zoom, kept.zoom);
    fill(out.yScale, kept.yScale);
    return out;
}

bool ProgramSettings::saveLink(const LinkSettings& link) const
{
    if (m_statePath.isEmpty())
        return false;
    // The result is not checked: a folder that cannot be made shows up as a failed write at the
    // end.
    QDir().mkpath(QFileInfo(m_statePath).absolutePath());
    QSettings s(m_statePath, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("link"));
    // The limits are those of parseLinkPort, so that the saved file reads back. A port outside
    // them, such as the 0 of a fresh LinkSettings, is left out, and the file keeps the port it
    // had.
    if (link.port >= 1 && link.port <= 20)
        s.setValue(QStringLiteral("port"), link.port);
    if (link.address >= 1 && link.address <= 247)
        s.setValue(QStringLiteral("address"), link.address);
    // Written as a rate and not as its code, since parseLinkBaud expects the rate: Baud19200 is
    // saved as 19200, not as 2.
    s.setValue(QStringLiteral("baud"), bitsPerSecond(link.baud));
    s.setValue(QStringLiteral("parity"), parityText(link.parity));
    s.endGroup();
    return written(s);
}

// Writes only the [chart] group, so the link that saveLink stored in the same file stays. As
// there, false means that no state file is set or that it could not be written.
bool ProgramSettings::saveChart(int zoom, int yScale) const
{
    if (m_statePath.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(m_statePath).absolutePath());
    QSettings s(m_statePath, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("chart"));
    // Each value is tested by itself against the range of its key in ChartKeys: zoom 5 with yscale
    // 600 saves the 600 and leaves the earlier zoom.
    if (zoom >= 1 && zoom <= 4)
        s.setValue(QStringLiteral("zoom"), zoom);
    if (yScale >= 1 && yScale <= 12000)
        s.setValue(QStringLiteral("yscale"), yScale);
    s.endGroup();
    return written(s);
}

} // namespace tr
