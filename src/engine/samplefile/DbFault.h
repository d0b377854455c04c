// This file declares why an attempt on the sample database failed, and the
// one mapping from SQLite's result codes to those reasons.
#pragma once

#include <QString>

namespace tr {

// Why an attempt on the sample database failed.
enum class DbFault {
    None,
    Busy,     // another program holds a lock on the file
    Full,     // the disk has no room
    ReadOnly, // the file or its folder cannot be written
    CantOpen, // the file or its folder cannot be opened or made
    NoFiles,  // the process or the system has no file descriptor left (EMFILE, ENFILE)
    Damaged, // not a database, fails its check, or lacks the columns (and could not be moved aside)
    Io,      // any other failure to read or write
};

// The fault an SQLite result code (primary or extended) stands for; path
// names the file, whose folder tells a full disk from other failures to write;
// systemErrno (sqlite3_system_errno) tells a lack of file descriptors.
DbFault faultOf(int sqliteCode, const QString& path, int systemErrno = 0);

// The fault a failed system call's errno stands for.
DbFault faultOfErrno(int err);

} // namespace tr
