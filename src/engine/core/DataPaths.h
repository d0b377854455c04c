// This file declares where the program keeps its files.
#pragma once

#include <QString>

namespace tr {

// Where the program keeps its data: $XDG_DATA_HOME/tr8420p.
QString dataDir();
// The sample database: fixed at build time or <data dir>/Rdatabj.db.
QString defaultSampleDbPath();
// The config file, read by the window, the headless logger and the
// publisher: $XDG_CONFIG_HOME/tr8420p/tr8420p.conf, or its fallback under
// ~/.config.
QString configFilePath();
// What the window remembers between runs, apart from the config file, which
// it only reads: $XDG_STATE_HOME/tr8420p/state.conf, or under ~/.local/state
// when that is not set or not absolute.
QString stateFilePath();

} // namespace tr
