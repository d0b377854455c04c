// This file implements the check of the program's own names.
#include "samplefile/OwnPath.h"

#include <cerrno>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tr {

bool isOwnPath(const QString& path, const QString& dataFolder, int* err)
{
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString root = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    struct stat st;
    if (!dataFolder.isEmpty() && file.startsWith(root + u'/')) {
        const QStringList parts = file.mid(root.size() + 1).split(u'/', Qt::SkipEmptyParts);
        QString folder = root;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            folder += u'/' + parts[i];
            if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
                break; // not made yet: it will be made as a real folder
            if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
                *err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
                return false;
            }
        }
    }
    if (::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        *err = ELOOP;
        return false;
    }
    return true;
}

} // namespace tr
