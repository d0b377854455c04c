// This file implements the data folder's lock with flock(2).
#include "store/DataFolderLock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "samplefile/SampleFile.h"

namespace tr {

namespace {

// The locks this process holds, for the stores that check theirs; one mutex
// for the list and every check, which the store threads make at once.
std::mutex locksMutex;
std::vector<DataFolderLock*> heldLocks;

enum Note { Intact, Retaken, Recreated, Moved, Taken };

std::mutex holderNameMutex;
QByteArray holderName = program_invocation_short_name; // guarded by holderNameMutex

constexpr int MaxHolderBytes = 256; // "<program> <pid>\n", a program's name included

// What the lock file says of its holder: "<program> <pid>", or the bare pid
// that older versions wrote.
void readHolder(int fd, QString& program, qint64& pid)
{
    char buf[MaxHolderBytes];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    const QString text = n > 0 ? QString::fromUtf8(buf, qsizetype(n)).trimmed() : QString();
    const qsizetype space = text.lastIndexOf(u' ');
    bool ok = false;
    pid = text.mid(space + 1).toLongLong(&ok);
    if (!ok || pid <= 0)
        pid = 0;
    program = space > 0 ? text.left(space) : QString();
}

} // namespace

DataFolderLock::DataFolderLock(QString folder) : m_folder(std::move(folder))
{
}

void DataFolderLock::setHolderName(const QString& name)
{
    std::lock_guard lock(holderNameMutex);
    holderName = name.toUtf8();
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
    Result result = Result::Failed;
    const int fd = take(&result);
    if (fd < 0)
        return result;
    m_fd = fd;
    struct stat st;
    if (::stat(QFile::encodeName(m_folder).constData(), &st) == 0) {
        m_folderDevice = st.st_dev;
        m_folderInode = st.st_ino;
    }
    std::lock_guard lock(locksMutex);
    if (std::find(heldLocks.begin(), heldLocks.end(), this) == heldLocks.end())
        heldLocks.push_back(this);
    return Result::Held;
}

int DataFolderLock::take(Result* result)
{
    QDir().mkpath(m_folder);
    // The lock file is truncated and written, so a name planted in the
    // folder must not lead elsewhere: a symbolic link is not followed (it
    // could name any file of the user's), and only a regular file is taken
    // (O_NONBLOCK keeps a FIFO from hanging the open).
    const int fd = ::open(QFile::encodeName(lockPath()).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        m_errno = errno;
        *result = m_errno == ELOOP || m_errno == EISDIR ? Result::NotAFile : Result::Failed;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_errno = 0;
        *result = Result::NotAFile;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_errno = errno;
        if (m_errno == EWOULDBLOCK)
            readHolder(fd, m_holderProgram, m_holderPid);
        ::close(fd);
        *result = m_errno == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
        return -1;
    }
    // The holder's name and process id, for a program that is refused and a
    // person who looks; the lock is the flock.
    QByteArray holder;
    {
        std::lock_guard lock(holderNameMutex);
        holder = holderName.left(MaxHolderBytes - 24);
    }
    holder += ' ' + QByteArray::number(qint64(::getpid())) + '\n';
    m_holderProgram.clear();
    m_holderPid = 0;
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t n = ::write(fd, holder.constData(), size_t(holder.size()));
    *result = Result::Held;
    return fd;
}

DataFolderLock::Check DataFolderLock::verify()
{
    const QByteArray folder = QFile::encodeName(m_folder);
    const QByteArray lockFile = QFile::encodeName(lockPath());
    struct stat mine {
    }, there{}, dir{};
    const bool haveMine = m_fd >= 0 && ::fstat(m_fd, &mine) == 0;
    const bool lockThere = ::lstat(lockFile.constData(), &there) == 0;
    if (haveMine && lockThere && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino) {
        if (m_lastNote == Moved)
            m_lastNote = Intact; // moved back
        return Check{true, noteText(m_lastNote)};
    }
    // Only a lock file that is not ours at its name asks where the folder is.
    const bool dirThere = ::stat(folder.constData(), &dir) == 0;
    const bool sameFolder = dirThere && dir.st_dev == m_folderDevice && dir.st_ino == m_folderInode;

    if (haveMine && !sameFolder && mine.st_nlink > 0) {
        // The folder was renamed with the lock file in it: the lock still
        // holds it where it is now, and the stores follow their files there.
        if (m_lastNote != Moved || m_movedTo.isEmpty()) {
            const auto name = currentNameOf(FileIdentity{mine.st_dev, mine.st_ino});
            m_movedTo = name ? QFileInfo(*name).absolutePath() : QString();
        }
        m_lastNote = Moved;
        return Check{true, noteText(m_lastNote)};
    }

    // The lock file (or the folder with it) is gone or is another file now:
    // take the one at the name, made anew where needed.
    Result result = Result::Failed;
    const int fd = take(&result);
    if (fd < 0) {
        if (result != Result::HeldByOther)
            return Check{true, noteText(m_lastNote)}; // tried again at the next check
        m_lastNote = Taken;
        return Check{false, noteText(m_lastNote)};
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    if (::stat(folder.constData(), &dir) == 0) {
        m_folderDevice = dir.st_dev;
        m_folderInode = dir.st_ino;
    }
    m_lastNote = sameFolder ? Retaken : Recreated;
    return Check{true, noteText(m_lastNote)};
}

QString DataFolderLock::noteText(int kind) const
{
    switch (kind) {
    case Retaken:
        return QCoreApplication::translate("tr::DataFolderLock",
                                           "锁文件曾被删除，已重新锁定数据文件夹");
    case Recreated:
        return QCoreApplication::translate("tr::DataFolderLock",
                                           "数据文件夹曾被删除，已重新建立并锁定");
    case Moved:
        return QCoreApplication::translate("tr::DataFolderLock",
                                           "数据文件夹已被移到 %1，继续写入其中的数据库")
            .arg(m_movedTo);
    case Taken:
        return QCoreApplication::translate("tr::DataFolderLock",
                                           "另一个程序正在使用数据文件夹 %1，记录暂存在内存中")
            .arg(m_folder);
    }
    return QString();
}

DataFolderLock::Check DataFolderLock::verifyFor(const QString& path)
{
    std::lock_guard lock(locksMutex);
    for (DataFolderLock* l : heldLocks) {
        if (path.startsWith(l->m_folder + u'/'))
            return l->verify();
    }
    return Check{};
}

QString DataFolderLock::errorText() const
{
    if (m_fd >= 0)
        return QString();
    if (m_errno == ELOOP || m_errno == EISDIR || m_errno == 0)
        return QStringLiteral("%1 is not a regular file (a symbolic link, a folder or a device)")
            .arg(lockPath());
    if (m_errno == EWOULDBLOCK)
        return QStringLiteral("the data folder %1 is held by %2").arg(m_folder, holderText());
    return QStringLiteral("cannot make %1: %2")
        .arg(lockPath(), QString::fromLocal8Bit(std::strerror(m_errno)));
}

QString DataFolderLock::holderText() const
{
    const QString program =
        m_holderProgram.isEmpty() ? QStringLiteral("another program") : m_holderProgram;
    return m_holderPid > 0 ? QStringLiteral("%1 (pid %2)").arg(program).arg(m_holderPid) : program;
}

void DataFolderLock::release()
{
    {
        std::lock_guard lock(locksMutex);
        heldLocks.erase(std::remove(heldLocks.begin(), heldLocks.end(), this), heldLocks.end());
    }
    m_lastNote = Intact;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace tr
