// This file declares what a numbered port reaches, in words for the port
// list: the adapter's name from sysfs and the device's own name, found by
// the link library's rule for port N.
#pragma once

#include <QString>

namespace tr {

struct PortFolders {
    QString dataDir; // holds ports/comN
    QString devDir;  // /dev, or the fallback folder the link library reads
    QString sysDir;  // /sys

    // The program's own: dataDir(), TR8420P_DEVICE_DIR or /dev, /sys.
    static PortFolders system();
};

// What port reaches, e.g. "FT232R USB UART (ttyUSB0)": the <data
// dir>/ports/comN link when it exists, else ttyUSB(N-1), ttyACM(N-1) or
// ttyS(N-1) in devDir, the first that exists. The adapter's name is its USB
// interface string, else its product, else its manufacturer (sysfs: the
// files beside and above /sys/class/tty/<name>/device), else its
// /dev/serial/by-id name; a device outside devDir (a pseudo-terminal) is
// named by its path. Empty when the port reaches nothing, or its link names
// nothing now.
QString portDescription(int port, const PortFolders& folders);
// What the device at path reaches, by the same rule (path may be a link, a
// /dev/serial/by-id name, say). Empty when path names nothing now.
QString deviceDescription(const QString& path, const PortFolders& folders);

} // namespace tr
