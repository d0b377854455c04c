// This file declares the lock that lets one program at a time use a data
// folder: an exclusive flock on a lock file in it, held while the object
// lives (and so for the whole run), released by the system when the process
// ends in any way. The holder writes its program's name and process id into
// the lock file ("tr8420p-logger 1234"), so that a program refused can say
// who holds the folder.
#pragma once

#include <sys/types.h>

#include <QString>

namespace tr {

class DataFolderLock {
public:
    enum class Result {
        Held,        // this process holds the folder now
        HeldByOther, // another process holds it
        Failed,      // the lock file cannot be made (the folder is not writable)
        NotAFile,    // the lock's name is a symbolic link, a folder or a device
    };

    explicit DataFolderLock(QString folder);
    // The name a holder in this process writes into the lock file: by
    // default the program's own, set by a front end that runs as another
    // (the window's program running the headless logger names the logger).
    static void setHolderName(const QString& name);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock without waiting.
    Result acquire();
    void release();
    bool isHeld() const { return m_fd >= 0; }

    const QString& folder() const { return m_folder; }
    QString lockPath() const;
    // Why the last acquire() did not hold the folder, in words; for
    // HeldByOther naming the holder ("… is held by tr8420p (pid 5678)").
    QString errorText() const;
    // Who held the folder when the last acquire() gave HeldByOther, as its
    // lock file says: the program's name (empty when it wrote none) and its
    // process id (0 when unknown).
    const QString& holderProgram() const { return m_holderProgram; }
    qint64 holderPid() const { return m_holderPid; }
    // The holder as errorText() names it: "tr8420p (pid 5678)", or
    // "another program" when the lock file names none.
    QString holderText() const;

    // What a check of a held lock found.
    struct Check {
        bool held = true; // false: another program holds the folder now
        QString note;     // what became of the lock or the folder; empty when intact
    };
    // Checks that the lock file and the folder at their names are still the
    // ones held (a lock file deleted by hand, or the folder with it, would
    // let a second program in). A lock file deleted or replaced is made and
    // taken again in the folder now at the name, a deleted folder made
    // again; when another program got there first, held is false until it
    // lets go. A folder that was moved keeps its lock: its files are
    // followed, and the folder at the old name is another one.
    Check verify();
    // The check of the lock this process holds on the folder of path; held
    // and no note when it holds none (tools, tests without a lock).
    static Check verifyFor(const QString& path);

private:
    int take(Result* result);
    QString noteText(int kind) const;

    QString m_folder;
    int m_fd = -1;
    int m_errno = 0;
    dev_t m_folderDevice = 0; // the folder taken, to notice another at its name
    ino_t m_folderInode = 0;
    int m_lastNote = 0;
    QString m_movedTo;
    QString m_holderProgram;
    qint64 m_holderPid = 0;
};

} // namespace tr
