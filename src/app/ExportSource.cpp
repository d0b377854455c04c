// This file implements the choice of the database an export reads.
#include "app/ExportSource.h"

#include <QDir>
#include <QFileInfo>

#include "core/MeterIdentity.h"

namespace tr {

namespace {

// Picks a database by looking at which files and folders exist; none is opened here.
// dataFolderOf() settles the folder, and meterDatabase() finds in it either the single database at
// the top or that of one meter under meters/, using metersIn() to decide and to word its errors.
const QString DatabaseName = QStringLiteral("Rdatabj.db");
const QString MetersFolder = QStringLiteral("meters");
const QString DataFolderName = QStringLiteral("tr8420p");

bool keepsRecords(const QString& folder)
{
    return QFileInfo(folder + u'/' + DatabaseName).isFile() ||
           QFileInfo(folder + u'/' + MetersFolder).isDir();
}

QString listed(const QStringList& meters)
{
    return meters.isEmpty() ? QStringLiteral("none") : meters.join(QStringLiteral(", "));
}

} // namespace

QStringList metersIn(const QString& dataFolder)
{
    QStringList ids;
    const QDir meters(dataFolder + u'/' + MetersFolder);
    // A subfolder without a database file is left out, and a missing meters folder gives an empty
    // list.
    for (const QString& id : meters.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (QFileInfo(meters.filePath(id) + u'/' + DatabaseName).isFile())
            ids << id;
    return ids;
}

QString dataFolderOf(const QString& given)
{
    const QString inner = given + u'/' + DataFolderName;
    // The given folder wins when both keep records, and is also returned, unchanged, when neither
    // does.
    if (!keepsRecords(given) && keepsRecords(inner))
        return inner;
    return given;
}

std::optional<QString> meterDatabase(const QString& dataFolder, const QString& id, QString* error)
{
    const QString shown = QDir::toNativeSeparators(dataFolder);
    const QStringList meters = metersIn(dataFolder);
    if (id.isEmpty()) {
        const QString file = dataFolder + u'/' + DatabaseName;
        // A database at the top is taken even when meters/ holds some too; the refusal needs a
        // missing top file and at least one meter.
        if (QFileInfo(file).isFile() || meters.isEmpty())
            return file; // the exporter says what is wrong with a file that is not there
        *error = QStringLiteral("%1 keeps the records of several meters: give --meter with one "
                                "of %2")
                     .arg(shown, listed(meters));
        return std::nullopt;
    }
    const std::optional<MeterIdentity> meter = MeterIdentity::ofId(id, dataFolder);
    if (!meter) {
        *error = QStringLiteral("--meter: '%1' is not a meter id").arg(id);
        return std::nullopt;
    }
    if (QFileInfo(meter->sampleDbPath()).isFile())
        return meter->sampleDbPath();
    // Leaving --meter out is advised only when the top file is the one database there; otherwise
    // the meters found are listed, or "none".
    if (meters.isEmpty() && QFileInfo(dataFolder + u'/' + DatabaseName).isFile())
        *error = QStringLiteral("--meter %1: %2 keeps the records of one meter, not under "
                                "meters/: leave --meter out")
                     .arg(id, shown);
    else
        *error = QStringLiteral("--meter %1: no such meter in %2; the meters there: %3")
                     .arg(id, shown, listed(meters));
    return std::nullopt;
}

} // namespace tr
