// This file declares how tr8420p-export finds the database it reads from its
// options: a file named with --db, the one meter of a data folder, or one
// meter of a line among those the data folder keeps under meters/.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace tr {

// The meters a data folder keeps under meters/<id>/Rdatabj.db, sorted.
QStringList metersIn(const QString& dataFolder);

// The data folder given: a folder with Rdatabj.db or meters/ itself, or a
// folder that holds such a data folder as tr8420p/ (a service's state
// folder, /var/lib/tr8420p/<instance>).
QString dataFolderOf(const QString& given);

// The database of meter id (empty: the data folder's one meter) in
// dataFolder; nullopt, with one line in *error, when the folder does not
// keep it. The error lists the meters that are there.
std::optional<QString> meterDatabase(const QString& dataFolder, const QString& id, QString* error);

} // namespace tr
