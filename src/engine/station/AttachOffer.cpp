// This file implements the logger's offer file: JSON written to a temporary
// name and renamed into place, readable only by its owner, and read back only
// when it is the user's own and nobody else's to read.
#include "station/AttachOffer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/MeterRegisters.h"

namespace tr {

namespace {

// Carries an AttachOffer from the logger to a reader through a JSON file in a private folder. Both
// sides work out the folder with attachFolder() from the data folder's path, so they meet only if
// they see the same path and, for the fallback place, the same environment. Writing goes from
// makeAttachFolder() through offerJson() to a temporary file and a rename; reading opens the file,
// checks the open descriptor and hands the bytes to offerOf(). The keys in specJson() and
// offerJson() must match those in specOf() and offerOf().
constexpr qint64 MaxOfferBytes = 1 << 20; // far beyond any station's lines

// Cleaning makes "/data/a/" and "/data/a" one text, and so one folder and one hash. Symbolic links
// are not resolved: two routes to the same folder give different results.
QString absoluteFolder(const QString& dataFolder)
{
    return QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
}

// The folder's own place, <dataFolder>/logger.
QString folderInData(const QString& dataFolder)
{
    return absoluteFolder(dataFolder) + QStringLiteral("/logger");
}

// Counts bytes in the local encoding, not characters, with one for the slash. The strict
// comparison leaves room for the closing zero: where sun_path has 108 bytes, a folder of 90 gives
// 107 and fits, one of 91 gives 108 and does not.
bool fitsSocketAddress(const QString& folder)
{
    const qsizetype bytes = folder.toLocal8Bit().size() + 1 + MaxSocketNameBytes;
    return bytes < qsizetype(sizeof(sockaddr_un::sun_path));
}

// Makes the folder (0700) or checks the one there: a real folder of this
// user's, which is then set to 0700.
bool makePrivateFolder(const QString& folder, QString* why)
{
    const QByteArray path = QFile::encodeName(folder);
    // An existing entry is no failure yet; the checks below decide on it. Parent folders are not
    // made, so a missing one is reported here.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is refused even if it leads to a folder.
    // The owner matters because the fallback place may be a temporary folder shared with other
    // users.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (why)
            *why = QStringLiteral("%1: not a folder of this user's").arg(folder);
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset just as 0755 is.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// Baud and parity are written as a rate and a name, so the file does not depend on the numbering
// of the codes. The addresses are left out: offerOf() refills them from the meters.
QJsonObject specJson(const LineSpec& s)
{
    return QJsonObject{
        {QStringLiteral("name"), s.name},
        {QStringLiteral("port"), s.port},
        {QStringLiteral("device"), s.device},
        {QStringLiteral("tcpHost"), s.tcpHost},
        {QStringLiteral("tcpPort"), s.tcpPort},
        {QStringLiteral("rtuOverTcp"), s.rtuOverTcp},
        {QStringLiteral("baud"), bitsPerSecond(s.baud)},
        {QStringLiteral("parity"), QString::fromLatin1(parityName(s.parity))},
        {QStringLiteral("responseTimeoutMs"), s.responseTimeoutMs},
    };
}

// Searches parityName() backwards, so both directions share one set of names. An unknown name
// gives nullopt, on which specOf() refuses the line.
std::optional<ParityCode> parityOf(const QString& name)
{
    for (int c = 0; c < ParityCodeCount; ++c)
        if (name == QLatin1String(parityName(ParityCode(c))))
            return ParityCode(c);
    return std::nullopt;
}

// Missing keys fall back to an empty text, 0 or false, and tcpPort to 502, the standard Modbus TCP
// port. Only baud and parity can refuse a spec.
std::optional<LineSpec> specOf(const QJsonObject& o)
{
    LineSpec s;
    s.name = o.value(QStringLiteral("name")).toString();
    s.port = o.value(QStringLiteral("port")).toInt();
    s.device = o.value(QStringLiteral("device")).toString();
    s.tcpHost = o.value(QStringLiteral("tcpHost")).toString();
    s.tcpPort = o.value(QStringLiteral("tcpPort")).toInt(502);
    s.rtuOverTcp = o.value(QStringLiteral("rtuOverTcp")).toBool();
    s.responseTimeoutMs = o.value(QStringLiteral("responseTimeoutMs")).toInt();
    const auto baud = baudCodeOf(o.value(QStringLiteral("baud")).toInt());
    const auto parity = parityOf(o.value(QStringLiteral("parity")).toString());
    if (!baud || !parity)
        return std::nullopt;
    s.baud = *baud;
    s.parity = *parity;
    return s;
}

QByteArray offerJson(const AttachOffer& offer)
{
    QJsonArray lines;
    for (const OfferedLine& line : offer.lines) {
        QJsonArray meters;
        for (const OfferedMeter& m : line.meters)
            meters.append(QJsonObject{{QStringLiteral("address"), m.address},
                                      {QStringLiteral("id"), m.id},
                                      {QStringLiteral("sampleDb"), m.sampleDbPath}});
        lines.append(QJsonObject{{QStringLiteral("label"), line.label},
                                 {QStringLiteral("socket"), line.socketPath},
                                 {QStringLiteral("spec"), specJson(line.spec)},
                                 {QStringLiteral("meters"), meters}});
    }
    const QJsonObject root{{QStringLiteral("program"), offer.program},
                           {QStringLiteral("pid"), offer.pid},
                           {QStringLiteral("dataFolder"), offer.dataFolder},
                           {QStringLiteral("lines"), lines}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<AttachOffer> offerOf(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    AttachOffer offer;
    offer.program = root.value(QStringLiteral("program")).toString();
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above a process
    // id. A missing pid reads as 0 and is refused below.
    offer.pid = qint64(root.value(QStringLiteral("pid")).toDouble());
    offer.dataFolder = root.value(QStringLiteral("dataFolder")).toString();
    const QJsonValue lines = root.value(QStringLiteral("lines"));
    if (offer.program.isEmpty() || offer.pid <= 0 || offer.dataFolder.isEmpty() || !lines.isArray())
        return std::nullopt;
    for (const QJsonValue& l : lines.toArray()) {
        const QJsonObject o = l.toObject();
        OfferedLine line;
        line.label = o.value(QStringLiteral("label")).toString();
        line.socketPath = o.value(QStringLiteral("socket")).toString();
        const auto spec = specOf(o.value(QStringLiteral("spec")).toObject());
        const QJsonValue meters = o.value(QStringLiteral("meters"));
        // One bad line refuses the whole offer, so the lines of an accepted offer keep the
        // positions they have in the file.
        if (!line.socketPath.startsWith(u'/') || !spec || !meters.isArray())
            return std::nullopt;
        line.spec = *spec;
        for (const QJsonValue& mv : meters.toArray()) {
            const QJsonObject mo = mv.toObject();
            OfferedMeter m;
            m.address = mo.value(QStringLiteral("address")).toInt();
            m.id = mo.value(QStringLiteral("id")).toString();
            m.sampleDbPath = mo.value(QStringLiteral("sampleDb")).toString();
            if (m.address < MinAddress || m.address > MaxAddress || m.sampleDbPath.isEmpty())
                return std::nullopt;
            // Filled in step with line.meters, so both lists have the same meters in the same
            // order.
            line.spec.addresses.push_back(m.address);
            line.meters.push_back(std::move(m));
        }
        offer.lines.push_back(std::move(line));
    }
    return offer;
}

bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

// The fallback name has a fixed length however deep the data folder lies: a slash, 15 characters
// of prefix and 16 hex digits of hash. Under "/run/user/1000" that makes 14 + 32 = 46 bytes, and
// the longest socket path 63. The hash keeps the loggers of different data folders apart.
QString attachFolder(const QString& dataFolder)
{
    const QString inData = folderInData(dataFolder);
    if (fitsSocketAddress(inData))
        return inData;
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QByteArray hash =
        QCryptographicHash::hash(absoluteFolder(dataFolder).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QDir::cleanPath(runtime) + QStringLiteral("/tr8420p-logger-") +
           QString::fromLatin1(hash);
}

QString lineSocketPath(const QString& dataFolder, int lineIndex)
{
    return attachFolder(dataFolder) + QStringLiteral("/line-%1.sock").arg(lineIndex);
}

QString offerPath(const QString& dataFolder)
{
    return attachFolder(dataFolder) + QStringLiteral("/lines.json");
}

bool makeAttachFolder(const QString& dataFolder, QString* why)
{
    return makePrivateFolder(attachFolder(dataFolder), why);
}

bool writeOffer(const AttachOffer& offer, QString* why)
{
    if (!makeAttachFolder(offer.dataFolder, why))
        return false;
    const QByteArray bytes = offerJson(offer);
    const QByteArray target = QFile::encodeName(offerPath(offer.dataFolder));
    // The temporary file lies beside the target because rename() replaces a file in one step only
    // within one file system.
    const QByteArray temp = target + ".new";
    ::unlink(temp.constData()); // one left by a logger that was killed while writing
    // O_EXCL makes the open fail if the name exists, so the file is new and has its mode of 0600
    // from the start.
    const int fd =
        ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(why, QStringLiteral("%1: %2").arg(QFile::decodeName(temp),
                                                      QString::fromLocal8Bit(strerror(errno))));
    // The descriptor, opened with the flags above, is the file's to close.
    QFile file;
    // A QFile that failed to open has not taken over the descriptor, so it is closed here.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    // The order matters: flush() empties Qt's buffer into the system and fsync() brings the data
    // to disk, both before the rename, so that a crash cannot leave the final name on a partly
    // written file. The chain stops at the first failure.
    const bool ok =
        file.isOpen() && file.write(bytes) == bytes.size() && file.flush() && ::fsync(fd) == 0;
    // Saved at once, since close() may overwrite errno.
    const int writeErrno = errno;
    file.close();
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        // If the writing went well, it was the rename that failed and errno is its own. Either way
        // the earlier offer stays in place.
        const int e = ok ? errno : writeErrno;
        ::unlink(temp.constData());
        return fail(why, QStringLiteral("%1: %2").arg(QFile::decodeName(target),
                                                      QString::fromLocal8Bit(strerror(e))));
    }
    return true;
}

// The result of unlink is dropped, so removing an offer that is already gone does nothing. The
// folder and its sockets stay.
void removeOffer(const QString& dataFolder)
{
    ::unlink(QFile::encodeName(offerPath(dataFolder)).constData());
}

std::optional<AttachOffer> readOffer(const QString& dataFolder, QString* why)
{
    const QString path = offerPath(dataFolder);
    // With O_NOFOLLOW a symbolic link under this name fails to open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        return std::nullopt;
    }
    // The checks ask the descriptor, not the path, so they hold for the very file that is read
    // even if a writer renames a new offer into place meanwhile. Any permission bit for group or
    // others refuses it: 0640 leaves 040 under the mask, 0600 leaves 0.
    struct stat st;
    QString refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refused = QStringLiteral("%1: not a file").arg(path);
    else if (st.st_uid != ::geteuid())
        refused = QStringLiteral("%1: not this user's").arg(path);
    else if ((st.st_mode & 077) != 0)
        refused = QStringLiteral("%1: readable by others").arg(path);
    else if (st.st_size > MaxOfferBytes)
        refused = QStringLiteral("%1: too large").arg(path);
    QByteArray bytes;
    QFile file;
    // QFile takes the descriptor of a refused file too, so that close() below releases it. If this
    // open fails, bytes stays empty and offerOf() turns it down.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    else if (refused.isEmpty())
        bytes = file.read(MaxOfferBytes);
    file.close();
    if (!refused.isEmpty()) {
        fail(why, refused);
        return std::nullopt;
    }
    auto offer = offerOf(bytes);
    if (!offer)
        fail(why, QStringLiteral("%1: not an offer of lines").arg(path));
    return offer;
}

} // namespace tr
