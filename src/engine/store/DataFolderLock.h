// This file declares the lock that lets one program at a time use a data
// folder: an exclusive flock on a lock file in it, held while the object
// lives (and so for the whole run), released by the system when the process
// ends in any way.
#pragma once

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
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock without waiting.
    Result acquire();
    void release();
    bool isHeld() const { return m_fd >= 0; }

    const QString& folder() const { return m_folder; }
    QString lockPath() const;
    // Why the last acquire() did not hold the folder, in words.
    QString errorText() const;

private:
    QString m_folder;
    int m_fd = -1;
    int m_errno = 0;
};

} // namespace tr
