// This file implements the file operations of the store: an atomic creation
// of a complete new database file, the move of a damaged file aside, and the
// identity of the file behind a name.
#include "samplefile/SampleFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "core/DataPaths.h"
#include "samplefile/OwnPath.h"
#include "samplefile/Schema.h"
#include "samplefile/Sqlite.h"

namespace tr {

namespace {

std::atomic<int> tempSerial{0};

// Creations in one process (two stores of a test, a tool) may meet; one at a
// time decides what lies at the name.
std::mutex creationMutex;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// mkdir -p that keeps errno of the step that failed.
bool makeFolders(const QString& folder, int* err)
{
    struct stat st;
    if (::stat(native(folder).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        *err = ENOTDIR;
        return false;
    }
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !makeFolders(parent, err))
        return false;
    if (::mkdir(native(folder).constData(), 0755) != 0 && errno != EEXIST) {
        *err = errno;
        return false;
    }
    return true;
}

void syncPath(const QString& path, int flags)
{
    const int fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

// Renames without replacing anything; false with errno when it cannot.
bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = native(from), t = native(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link never replaces either.
    if (::link(f.constData(), t.constData()) != 0)
        return false;
    ::unlink(f.constData());
    return true;
}

// Renames from to the first free name of base, base.2, base.3, ... with
// suffix appended; gives the name used.
std::optional<QString> renameToFreeName(const QString& from, const QString& base,
                                        const QString& suffix,
                                        const std::function<bool(const QString&)>& taken)
{
    for (int n = 1; n < 1000; ++n) {
        const QString stem = n == 1 ? base : base + QStringLiteral(".%1").arg(n);
        if (taken(stem))
            continue;
        if (renameNoReplace(from, stem + suffix))
            return stem;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

QString stamp(const QDateTime& now)
{
    return now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Incomplete new files of a process that no longer runs hold nothing.
void removeStaleTemps(const QString& path)
{
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QStringLiteral(".tmp-");
    const QDir dir = target.absoluteDir();
    const QStringList names = dir.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        bool ok = false;
        const pid_t pid = pid_t(name.mid(prefix.size()).section(u'-', 0, 0).toLong(&ok));
        if (!ok || pid == ::getpid() || pid <= 0)
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        ::unlink(native(dir.filePath(name)).constData());
    }
}

// Takes the journal files away from path before a new file appears there:
// one with content is kept under a dated name, an empty one and the shared
// memory index (rebuilt from the journal) are removed.
void clearJournalFiles(const QString& path)
{
    const QString wal = path + QStringLiteral("-wal");
    struct stat st;
    if (::lstat(native(wal).constData(), &st) == 0) {
        if (st.st_size > 0) {
            const QString base =
                path + QStringLiteral(".orphan-") + stamp(QDateTime::currentDateTime());
            renameToFreeName(wal, base, QStringLiteral("-wal"), [](const QString& stem) {
                return exists(stem + QStringLiteral("-wal"));
            });
        } else {
            ::unlink(native(wal).constData());
        }
    }
    ::unlink(native(path + QStringLiteral("-shm")).constData());
}

// Builds the complete file at tmp; the fault when it cannot.
DbFault buildFile(const QString& tmp)
{
    Connection db;
    if (!db.open(tmp, Connection::Mode::Create, StoreBusyTimeoutMs))
        return db.fault();
    DbFault fault = DbFault::None;
    auto run = [&](const QString& sql) {
        if (fault != DbFault::None)
            return;
        const QByteArray text = sql.toUtf8();
        if (!db.exec(text.constData()))
            fault = db.fault();
    };
    // A record is some 70 bytes, and each commit writes every page it
    // touched (the record's, the position row's) to the journal whole: small
    // pages write a third of the bytes of SQLite's default 4096 for each
    // record. Every SQLite reader opens a file of any page size; it is set
    // before the first table and kept in the file.
    run(QStringLiteral("PRAGMA page_size=%1").arg(NewFilePageSize));
    // The journal mode is kept in the file, so every later connection uses WAL.
    run(QStringLiteral("PRAGMA journal_mode=WAL"));
    run(QStringLiteral("PRAGMA synchronous=FULL"));
    run(QStringLiteral("BEGIN IMMEDIATE"));
    for (const QString& s : newFileStatements())
        run(s);
    run(QStringLiteral("COMMIT"));
    db.close(); // the last connection folds the journal into the file (and rolls back a failure)
    if (fault == DbFault::None && exists(tmp + QStringLiteral("-wal")))
        fault = DbFault::Io; // the journal could not be folded in: not complete
    return fault;
}

void removeTemp(const QString& tmp)
{
    for (const char* s : {"", "-wal", "-shm", "-journal"})
        ::unlink(native(tmp + QLatin1String(s)).constData());
}

} // namespace

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat st;
    if (::stat(native(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<QString> currentNameOf(const FileIdentity& id)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::nullopt;
    std::optional<QString> name;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray link = QByteArray("/proc/self/fd/") + e->d_name;
        struct stat st;
        if (::stat(link.constData(), &st) != 0 || st.st_dev != id.device || st.st_ino != id.inode)
            continue;
        char target[4096];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QString candidate = QFile::decodeName(QByteArray(target, int(n)));
        // A file without a name reads "... (deleted)", which names nothing.
        if (identityOf(candidate) == id) {
            name = candidate;
            break;
        }
    }
    ::closedir(dir);
    return name;
}

void releaseJournalFiles(const QString& path, std::optional<FileIdentity> wal,
                         std::optional<FileIdentity> shm)
{
    std::lock_guard lock(creationMutex);
    const QString walPath = path + QStringLiteral("-wal");
    struct stat st;
    if (wal && identityOf(walPath) == wal && ::lstat(native(walPath).constData(), &st) == 0) {
        if (st.st_size > 0) {
            const QString base =
                path + QStringLiteral(".orphan-") + stamp(QDateTime::currentDateTime());
            renameToFreeName(walPath, base, QStringLiteral("-wal"), [](const QString& stem) {
                return exists(stem + QStringLiteral("-wal"));
            });
        } else {
            ::unlink(native(walPath).constData());
        }
    }
    const QString shmPath = path + QStringLiteral("-shm");
    if (shm && identityOf(shmPath) == shm)
        ::unlink(native(shmPath).constData());
}

CreateResult createSampleFile(const QString& path, bool replace)
{
    CreateResult result;
    const QFileInfo target(path);
    int err = 0;
    if (!isOwnPath(path, dataDir(), &err) || !makeFolders(target.absolutePath(), &err)) {
        result.fault = err == ENOTDIR || err == ENOENT ? DbFault::CantOpen : faultOfErrno(err);
        return result;
    }
    std::lock_guard lock(creationMutex);
    if (!replace && exists(path)) {
        result.kind = CreateResult::AlreadyThere;
        return result;
    }
    removeStaleTemps(path);
    const QString tmp =
        path + QStringLiteral(".tmp-%1-%2").arg(::getpid()).arg(tempSerial.fetch_add(1));
    removeTemp(tmp);
    result.fault = buildFile(tmp);
    if (result.fault != DbFault::None) {
        removeTemp(tmp);
        return result;
    }
    syncPath(tmp, O_RDONLY);
    clearJournalFiles(path);
    const bool renamed = replace ? ::rename(native(tmp).constData(), native(path).constData()) == 0
                                 : renameNoReplace(tmp, path);
    if (!renamed) {
        const int e = errno;
        removeTemp(tmp);
        if (e == EEXIST) {
            result.kind = CreateResult::AlreadyThere;
            return result;
        }
        result.fault = faultOfErrno(e);
        return result;
    }
    syncPath(target.absolutePath(), O_RDONLY | O_DIRECTORY);
    result.kind = CreateResult::Created;
    return result;
}

void matchJournalAccess(const QString& path)
{
    struct stat db;
    if (::stat(native(path).constData(), &db) != 0 || ::access(native(path).constData(), W_OK) != 0)
        return;
    for (const char* suffix : {"-wal", "-shm"}) {
        const QByteArray side = native(path + QLatin1String(suffix));
        struct stat st;
        if (::stat(side.constData(), &st) != 0 || st.st_uid != ::geteuid() ||
            ::access(side.constData(), W_OK) == 0)
            continue;
        ::chmod(side.constData(), (st.st_mode | (db.st_mode & 0222)) & 07777);
    }
}

QString damagedName(const QString& path, const QDateTime& now)
{
    return path + QStringLiteral(".damaged-") + stamp(now);
}

std::optional<QString> moveAside(const QString& path, const QDateTime& now)
{
    std::lock_guard lock(creationMutex);
    const QString wal = path + QStringLiteral("-wal"), shm = path + QStringLiteral("-shm");
    auto taken = [](const QString& stem) {
        return exists(stem) || exists(stem + QStringLiteral("-wal")) ||
               exists(stem + QStringLiteral("-shm"));
    };
    // The file itself first, then its journals under the name it got. A stop
    // in between leaves a journal without a file, which the next creation
    // keeps aside before a new file takes the name.
    const auto stem = renameToFreeName(path, damagedName(path, now), QString(), taken);
    if (!stem)
        return std::nullopt;
    if (exists(wal))
        ::rename(native(wal).constData(), native(*stem + QStringLiteral("-wal")).constData());
    if (exists(shm))
        ::rename(native(shm).constData(), native(*stem + QStringLiteral("-shm")).constData());
    syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    return *stem;
}

} // namespace tr
