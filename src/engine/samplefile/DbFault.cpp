// This file implements the mapping of SQLite's and the system's errors to faults.
#include "samplefile/DbFault.h"

#include <cerrno>

#include <sqlite3.h>

#include <QFileInfo>
#include <QStorageInfo>

namespace tr {

namespace {

// Below this much room a failure to write is taken for a full disk.
constexpr qint64 NearlyFullBytes = 1 << 20;

} // namespace

DbFault faultOf(int sqliteCode, const QString& path, int systemErrno)
{
    // An extended code keeps its primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778
    // & 0xff gives 10, SQLITE_IOERR.
    const int primary = sqliteCode & 0xff;
    // Tested before the switch, which would otherwise answer CantOpen or Io; with other codes the
    // errno is ignored, so SQLITE_BUSY stays Busy even beside EMFILE.
    if ((systemErrno == EMFILE || systemErrno == ENFILE) &&
        (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR))
        return DbFault::NoFiles;
    switch (primary) {
    case SQLITE_OK: return DbFault::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DbFault::Busy;
    case SQLITE_FULL: return DbFault::Full;
    case SQLITE_READONLY: return DbFault::ReadOnly;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: return DbFault::CantOpen;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return DbFault::Damaged;
    case SQLITE_IOERR: {
        const QStorageInfo disk(QFileInfo(path).absolutePath());
        // A negative count means the room is unknown, which must not pass for a full disk; 1048575
        // free bytes give Full, 1048576 give Io.
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < NearlyFullBytes)
            return DbFault::Full;
        return DbFault::Io;
    }
    default: return DbFault::Io;
    }
}

// Call it only after a failure: an err of 0 also ends in Io, never None.
DbFault faultOfErrno(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DbFault::Full;
    case EROFS:
    // Denied access counts as ReadOnly here, while faultOf() turns SQLITE_PERM into CantOpen.
    case EACCES:
    case EPERM: return DbFault::ReadOnly;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DbFault::CantOpen;
    case EMFILE:
    case ENFILE: return DbFault::NoFiles;
    default: return DbFault::Io;
    }
}

} // namespace tr
