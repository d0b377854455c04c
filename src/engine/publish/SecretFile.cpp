// This file implements the lookup and reading of secrets.
#include "publish/SecretFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tr {

namespace {

// Fetches a secret as the first line of a file. locateSecret() decides whether the given text
// names a service credential or a path, readSecretLine() opens the result and strips the line end,
// and openError() turns a failed open into advice that depends on errno and on how the name was
// resolved. The messages carry names, owners and modes, not the secret's content.
constexpr qint64 MaxLine = 4096;

QString userName(uid_t uid)
{
    // A user without an entry is shown by number.
    if (const passwd* p = ::getpwuid(uid))
        return QString::fromLocal8Bit(p->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    if (const group* g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

// Why the file cannot be opened, in words that say what to do.
QString openError(const SecretLocation& where, const QString& given, const QString& what, int error)
{
    const QString name = QDir::toNativeSeparators(where.path);
    const QString credentialName = QFileInfo(where.path).fileName();
    if (!where.credential.isEmpty() && error == ENOENT)
        return QStringLiteral("%1 %2: the service was given no credential of that name (in "
                              "$CREDENTIALS_DIRECTORY, %3); add "
                              "LoadCredential=%2:/etc/tr8420p/%2 to the unit "
                              "(systemctl edit tr8420p-logger@NAME)")
            .arg(what, where.credential,
                 QDir::toNativeSeparators(QFileInfo(where.path).absolutePath()));
    // Reached for a bare name when no credentials folder is set, so the path tried was relative to
    // the working directory.
    if (error == ENOENT && !given.contains(u'/'))
        return QStringLiteral("%1 %2: no such file; a name without a folder is read from the "
                              "credentials a service is given (LoadCredential=%2:FILE in a "
                              "systemd unit), and this program was given none")
            .arg(what, name);
    if (error == EACCES || error == EPERM) {
        QString owner;
        struct stat st {};
        // stat() needs search permission on the folders but no read permission on the file, so it
        // can often describe a file that open() refused. If it fails too, owner stays empty and
        // the message omits it. The mask drops the file type bits: octal 0100600 is shown as 0600.
        if (::stat(QFile::encodeName(where.path).constData(), &st) == 0)
            owner = QStringLiteral(" (owner %1, group %2, mode %3)")
                        .arg(userName(st.st_uid), groupName(st.st_gid))
                        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        // The effective user is named because access is checked against it, not against the real
        // one.
        const uid_t uid = ::geteuid();
        return QStringLiteral("%1 %2: user %3 (uid %4) may not read it%5; as a system service, "
                              "pass it as a credential instead (LoadCredential=%6:%2 in the "
                              "unit, password_file=%6 in the config), or let this user read it")
            .arg(what, name, userName(uid))
            .arg(uid)
            .arg(owner, credentialName);
    }
    return QStringLiteral("%1 %2: %3")
        .arg(what, name, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

SecretLocation locateSecret(const QString& given)
{
    const QByteArray folder = qgetenv("CREDENTIALS_DIRECTORY");
    // With the folder "/run/creds", "pass" becomes "/run/creds/pass" and is marked as a
    // credential, while "./pass" contains a slash and stays a path.
    if (!given.isEmpty() && !given.contains(u'/') && !folder.isEmpty())
        return {QFile::decodeName(folder) + u'/' + given, given};
    return {given, {}};
}

// Returns nullopt on failure and explains it in error, which may be null.
std::optional<QByteArray> readSecretLine(const QString& given, const QString& what, QString* error)
{
    const SecretLocation where = locateSecret(given);
    const QString shown = where.credential.isEmpty()
                              ? QDir::toNativeSeparators(where.path)
                              : QStringLiteral("credential ") + where.credential;
    const int fd = ::open(QFile::encodeName(where.path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = openError(where, given, what, errno);
        return std::nullopt;
    }
    QFile f;
    // From here the file object owns the descriptor and closes it on every return.
    f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    QByteArray line = f.readLine(MaxLine);
    // Removes line ends of either style but keeps other trailing characters: "abc \r\n" gives "abc
    // " with its space.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // An empty file ends up here too, as does one that starts with a blank line, even if text
    // follows.
    if (line.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 %2: its first line is empty").arg(what, shown);
        return std::nullopt;
    }
    return line;
}

} // namespace tr
