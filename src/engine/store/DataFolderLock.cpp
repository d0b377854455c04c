// This file implements the data folder's lock with flock(2).
#include "store/DataFolderLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace tr {

DataFolderLock::DataFolderLock(QString folder) : m_folder(std::move(folder))
{
}

DataFolderLock::~DataFolderLock()
{
    release();
}

QString DataFolderLock::lockPath() const
{
    return m_folder + QStringLiteral("/tr8420p.lock");
}

DataFolderLock::Result DataFolderLock::acquire()
{
    if (m_fd >= 0)
        return Result::Held;
    QDir().mkpath(m_folder);
    // The lock file is truncated and written, so a name planted in the
    // folder must not lead elsewhere: a symbolic link is not followed (it
    // could name any file of the user's), and only a regular file is taken
    // (O_NONBLOCK keeps a FIFO from hanging the open).
    const int fd = ::open(QFile::encodeName(lockPath()).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        m_errno = errno;
        return m_errno == ELOOP || m_errno == EISDIR ? Result::NotAFile : Result::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_errno = 0;
        return Result::NotAFile;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_errno = errno;
        ::close(fd);
        return m_errno == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
    }
    // The holder's process id, for a person who looks; the lock is the flock.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t n = ::write(fd, pid.constData(), size_t(pid.size()));
    m_fd = fd;
    return Result::Held;
}

QString DataFolderLock::errorText() const
{
    if (m_fd >= 0)
        return QString();
    if (m_errno == ELOOP || m_errno == EISDIR || m_errno == 0)
        return QStringLiteral("%1 is not a regular file (a symbolic link, a folder or a device)")
            .arg(lockPath());
    if (m_errno == EWOULDBLOCK)
        return QStringLiteral("another copy of the program uses %1").arg(m_folder);
    return QStringLiteral("cannot make %1: %2")
        .arg(lockPath(), QString::fromLocal8Bit(std::strerror(m_errno)));
}

void DataFolderLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace tr
