// This file declares the offer a running logger makes to the window of the
// same user: the lines it runs, each with the local socket on which it
// serves that line's meters as a Modbus TCP server would, and each meter's
// sample file, which the window reads but never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "core/ProgramSettings.h"

namespace tr {

struct OfferedMeter {
    int32_t address = 0;  // the meter's address on its line
    QString id;           // the meter's identity (MeterIdentity::id())
    QString sampleDbPath; // its sample file, absolute
};

struct OfferedLine {
    QString label;      // how the logger names the line
    QString socketPath; // the line's local socket, absolute
    LineSpec spec;      // the line as the logger runs it
    std::vector<OfferedMeter> meters;
};

struct AttachOffer {
    QString program;    // the program that offers, "tr8420p-logger"
    qint64 pid = 0;     // its process id
    QString dataFolder; // the data folder it holds, absolute
    std::vector<OfferedLine> lines;
};

// The longest name of a line's socket in the attach folder.
constexpr int MaxSocketNameBytes = 16; // "line-NNNNNN.sock"

// The folder where the logger of dataFolder keeps its sockets and its offer:
// <dataFolder>/logger/, or, when a socket's path there would not fit a local
// socket address, $XDG_RUNTIME_DIR/tr8420p-logger-<hash of the folder>/.
QString attachFolder(const QString& dataFolder);
// The socket of the line with index lineIndex (0 first) in attachFolder().
QString lineSocketPath(const QString& dataFolder, int lineIndex);
QString offerPath(const QString& dataFolder);
// Makes attachFolder() (0700), or checks the one there: a real folder of
// this user's, set to 0700. False with *why when it cannot be had.
bool makeAttachFolder(const QString& dataFolder, QString* why);
// Writes the offer in attachFolder(offer.dataFolder), made if missing (0700):
// a temporary file (0600) renamed into place, so that a reader sees the old
// offer or the new one whole. False with *why when it cannot be written.
bool writeOffer(const AttachOffer& offer, QString* why);
void removeOffer(const QString& dataFolder);
// The offer of the logger of dataFolder; nullopt with *why when it is missing,
// unreadable, malformed, not owned by this user, or readable by group or
// others.
std::optional<AttachOffer> readOffer(const QString& dataFolder, QString* why);

} // namespace tr
