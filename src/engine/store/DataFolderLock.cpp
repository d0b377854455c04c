// This file implements the data folder's lock with flock(2).
#include "store/DataFolderLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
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
    const int fd =
        ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Result::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
    }
    // The holder's process id, for a person who looks; the lock is the flock.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t n = ::write(fd, pid.constData(), size_t(pid.size()));
    m_fd = fd;
    return Result::Held;
}

void DataFolderLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace tr
