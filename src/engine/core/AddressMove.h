// This file declares the remembered address move: when the parameter editor
// gives the meter a new address, the window follows it, and the state file
// keeps where the meter was and where it went, so that a config file that
// still names the old address does not send the next run back to it.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace tr {

struct AddressMove {
    int32_t port = 0; // the port the meter is on; FirstBoundPort and on: device
    QString device;   // the device's path for such a port, else empty
    int32_t from = 0; // the address the meter had before the first move
    int32_t to = 0;   // the address it has now

    // Whether the move was made on the port (and device) given.
    bool isOn(int32_t onPort, const QString& onDevice) const;
};

// The [moved] section of the state file at statePath; nullopt when there is
// none or it does not hold a whole move.
std::optional<AddressMove> readAddressMove(const QString& statePath);
// The meter on port (device) moved from one address to another: a move that
// continues the one remembered keeps its first address; a move back there
// leaves nothing to remember. False when the state file could not be written.
bool noteAddressMove(const QString& statePath, int32_t port, const QString& device, int32_t from,
                     int32_t to);
// The operator opened port (device) at address: a remembered move that this
// does not continue is forgotten.
bool keepAddressMoveFor(const QString& statePath, int32_t port, const QString& device,
                        int32_t address);

} // namespace tr
