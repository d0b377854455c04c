// This file declares what the store does with the database file as a file:
// build a new one complete before it appears under its name, move a damaged
// one aside under a dated name, and tell whether the name still leads to the
// file that was opened.
#pragma once

#include <optional>

#include <sys/types.h>

#include <QDateTime>
#include <QString>

#include "samplefile/DbFault.h"

namespace tr {

// The file a name leads to, to notice when it was replaced or moved.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identityOf(const QString& path);
// The name that the file id, open in this process, has now (it was moved or
// its folder renamed); nullopt when no open file of the process is id or the
// file has no name any more.
std::optional<QString> currentNameOf(const FileIdentity& id);
// Takes away from the name path the journal files that are wal and shm (a
// connection that let go of the file it had there knows them): a journal with
// content is kept under a dated name, the index is removed. Journal files that
// are other files (those of a file put in its place) are left alone.
void releaseJournalFiles(const QString& path, std::optional<FileIdentity> wal,
                         std::optional<FileIdentity> shm);

struct CreateResult {
    enum Kind { Created, AlreadyThere, Failed } kind = Failed;
    DbFault fault = DbFault::None; // why it failed
};

// Builds a new sample database (both tables, the index on w_id, the position
// row at 0, WAL journal) under a temporary name in the folder of path, makes
// it durable and renames it to path. Without replace, a file that appeared
// at path in the meantime is kept (AlreadyThere); with replace, the file at
// path is replaced, which the caller allows only for a file with nothing in
// it. Either way the journal files left beside path are taken away first, so
// that the new file cannot pick up another file's journal: a journal with
// content is kept under a dated name, never deleted.
CreateResult createSampleFile(const QString& path, bool replace);

// Moves the file at path, with its journal files, to
// "<path>.damaged-YYYYMMDD-HHMMSS" (local time of now), adding ".2", ".3" ...
// when that name is taken; nothing is overwritten. Gives the new name.
std::optional<QString> moveAside(const QString& path, const QDateTime& now);

// SQLite makes the journal files with the mode of the database file: a file
// that was read-only when they were made leaves them read-only after it has
// been made writable again. Journal files of this user get the write access
// of the database file back, so that a new connection can write.
void matchJournalAccess(const QString& path);

// The name moveAside would give at now, before taking taken names into account.
QString damagedName(const QString& path, const QDateTime& now);

} // namespace tr
