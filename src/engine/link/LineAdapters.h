// This file declares the check that no two lines reach one adapter: each
// line's port, device or gateway resolved to what it opens (a numbered
// port by the link library's rule, a device by its real path, a gateway by
// its addresses), so that two names of one adapter are seen as one.
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "core/ProgramSettings.h"
#include "link/PortNames.h"

namespace tr {

// What a line opens, as names that two lines on one adapter share: the
// device's real path ("/dev/ttyUSB0"), or each address of a gateway with its
// port ("tcp:127.0.0.1:502"). A port that reaches nothing now, or a host
// that does not resolve, is named as it is given.
QStringList adapterNames(const LineSpec& line, const PortFolders& folders);

// Empty when every line reaches an adapter of its own; else one line naming
// two lines that share one, and what they share.
QString linesSharingAnAdapter(const std::vector<LineSpec>& lines, const PortFolders& folders);

} // namespace tr
