// This file declares where the program keeps its files.
#pragma once

#include <QString>

namespace tr {

// Where the program keeps its data: $XDG_DATA_HOME/tr8420p.
QString dataDir();
// The sample database: fixed at build time or <data dir>/Rdatabj.db.
QString defaultSampleDbPath();

} // namespace tr
